// Fixtures for tests that run once with each group-file format: GroupFileTest with the
// format's manager class, and the format's independent reader and writer at hand.
//
//   class StoreTest : public GroupFormatTest {};
//   TEST_P(StoreTest, ...) { ... format().Parse(Bytes("g")) ... }
//   INSTANTIATE_TEST_SUITE_P(Formats, StoreTest, testing::ValuesIn(AllGroupFileFormats()),
//                            FormatName);
//
// GroupFormatCaseTest<Case> takes a case from a table besides the format, as the tuple
// (format, case); Case has a name member and a PrintTo. Instantiate it over
// testing::Combine(testing::ValuesIn(AllGroupFileFormats()), testing::ValuesIn(table)) with
// FormatAndCaseName, or over one format's own table with CaseName and the format's name
// as the prefix.
#ifndef KIVP_TESTS_SUPPORT_GROUP_FORMAT_FIXTURE_H
#define KIVP_TESTS_SUPPORT_GROUP_FORMAT_FIXTURE_H

#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "group_file_fixture.h"
#include "group_file_format.h"

class GroupFormatTest : public GroupFileTest,
                        public testing::WithParamInterface<const GroupFileFormat*> {
 protected:
  GroupFormatTest() : GroupFileTest(GetParam()->managerClass()) {}
  const GroupFileFormat& format() const { return *GetParam(); }
};

template <typename Case>
class GroupFormatCaseTest
    : public GroupFileTest,
      public testing::WithParamInterface<std::tuple<const GroupFileFormat*, Case>> {
 protected:
  using Param = std::tuple<const GroupFileFormat*, Case>;
  GroupFormatCaseTest() : GroupFileTest(FormatOfTest().managerClass()) {}
  const GroupFileFormat& format() const { return FormatOfTest(); }
  const Case& testCase() const { return std::get<1>(this->GetParam()); }

 private:
  static const GroupFileFormat& FormatOfTest() {
    return *std::get<0>(testing::WithParamInterface<Param>::GetParam());
  }
};

// Test names: "Text", "Binary".
inline std::string FormatName(const testing::TestParamInfo<const GroupFileFormat*>& info) {
  return info.param->name();
}

// Test names: the format's name and the case's, "TextAppending".
template <typename Case>
std::string FormatAndCaseName(
    const testing::TestParamInfo<std::tuple<const GroupFileFormat*, Case>>& info) {
  return std::string(std::get<0>(info.param)->name()) + std::get<1>(info.param).name;
}

// Test names: the case's name alone, for a table of one format.
template <typename Case>
std::string CaseName(const testing::TestParamInfo<std::tuple<const GroupFileFormat*, Case>>& info) {
  return std::get<1>(info.param).name;
}

#endif
