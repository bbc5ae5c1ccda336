// The scanner against the library's own tables of group files: every file the library's
// reader refuses as damaged or foreign is reported damaged, and files by another writer
// that the reader accepts are reported clean. The tables' instantiations in the library's
// damage tests apply these tests to each of their rows.
#include <gtest/gtest.h>

#include "group_file_cases.h"
#include "group_file_scanner.h"
#include "kivp/errors.h"

namespace {

bool RefusedAsDamagedOrForeign(int32_t code) {
  return code == KIVP_ERR_DAMAGED_GROUP_FILE || code == KIVP_ERR_WRONG_GROUP_FILE;
}

}  // namespace

TEST_P(DamagedGroupFileTest, VerifyReportsWhatTheReaderRefuses) {
  const std::string base = format().Build(
      {format().ThingRecord(1, "a", 0.5), format().ThingRecord(2, "bb", 1)}, {0, 1}, 1);
  ASSERT_FALSE(kivp_tool::ScanGroupFile(base).damaged());
  std::string damaged = base;
  testCase().change(static_cast<size_t>(format().Parse(base)->tocOffset), &damaged);
  // A record of a class the program lacks is no damage of the file.
  if (testCase().tableCode == 0 && !RefusedAsDamagedOrForeign(testCase().readCode)) return;
  kivp_tool::ScannedGroup scanned = kivp_tool::ScanGroupFile(damaged);
  EXPECT_TRUE(scanned.damaged());
}

TEST_P(FileByAnotherWriterTest, VerifyFindsNothing) {
  kivp_tool::ScannedGroup scanned = kivp_tool::ScanGroupFile(testCase().bytes);
  for (const kivp_tool::Finding& finding : scanned.findings) {
    ADD_FAILURE() << finding.offset << ": " << finding.rule << ": " << finding.message;
  }
  EXPECT_EQ(scanned.LiveCount(), 2u);
}

// These records are of another encoder/decoder, whose data only it can read: verify
// reports a damage that reaches into the record's head (class, versions, encoder/decoder
// name) and otherwise shows the data as stored.
TEST_P(DamagedRecordTest, VerifyReportsADamagedRecordHead) {
  const std::string& record = testCase().record;
  std::string bytes = format().Build({record, format().ThingRecord(2, "z", 0)}, {0, 1}, 1);
  const GroupFileLayout& layout = format().layout();
  size_t lengthField = static_cast<size_t>(
      format().EntryPosition(format().Parse(bytes)->tocOffset, 0) + layout.lengthField);
  bytes.replace(lengthField, static_cast<size_t>(layout.fieldWidth),
                format().Field(static_cast<int64_t>(record.size()) - testCase().shortened));
  kivp_tool::ScannedGroup scanned = kivp_tool::ScanGroupFile(bytes);
  ASSERT_TRUE(scanned.tableRead);
  const kivp_tool::ScannedRecord* first = kivp_tool::FindRecord(scanned, 0);
  ASSERT_NE(first, nullptr);
  if (first->sound) {
    EXPECT_FALSE(first->decoded);
    EXPECT_EQ(first->encoderDecoder, "TestRecordCodec");
  } else {
    EXPECT_TRUE(scanned.damaged());
  }
}
