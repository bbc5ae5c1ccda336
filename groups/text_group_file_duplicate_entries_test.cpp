// A TOC that lists one group offset live twice (a damaged file, or one by another
// writer): whatever the manager makes of it, deleting the object may not leave it
// findable. Found by the text and binary group file fuzzers
// (fuzz/regressions/*_group_file/duplicate_live_entries).
#include <gtest/gtest.h>

#include "group_file_fixture.h"
#include "text_group_file.h"

namespace {

class DuplicateEntryTest : public GroupFileTest {
 protected:
  void WriteTwiceListed() {
    ASSERT_TRUE(WriteFileBytes(GroupName("g"), BuildTextGroupFile("KIVPAscii",
                                                                  {TestRecordBytes(1, "first", 0),
                                                                   TestRecordBytes(2, "second", 0)},
                                                                  {3, 3}, 3)));
  }
};

TEST_F(DuplicateEntryTest, DeletingAnOffsetListedTwiceLeavesItFindableNowhere) {
  WriteTwiceListed();
  ScopedId id(IdString("g", 3));
  OpenGroup manager(ev_, GroupName("g"));
  ASSERT_FALSE(kivEnvHasException(ev_));
  manager->kivpDeleteObjectFromGroup(ev_, id.get());
  bool deleteRaised = kivEnvHasException(ev_);
  kivEnvClearException(ev_);
  bool found = manager->kivpObjectInGroup(ev_, id.get());
  bool findRaised = kivEnvHasException(ev_);
  kivEnvClearException(ev_);
  // Either the file is refused as damaged, or the delete reaches every live entry.
  EXPECT_TRUE(deleteRaised || !found || findRaised)
      << "the delete succeeded and the object is still listed";
  if (!deleteRaised) {
    std::optional<TextGroupFile> file = ParseTextGroupFile(Bytes("g"));
    ASSERT_TRUE(file.has_value());
    for (const TextGroupEntry& entry : file->entries) {
      EXPECT_TRUE(entry.deleted()) << "entry at " << entry.start << " is still live";
    }
  }
}

}  // namespace
