// Store and restore through the storage manager on real group files of either format: the
// bytes of references between groups (of one format or both) and their restore in a fresh
// process, hand-written files, a file named through a variable. What every group manager
// shares (existence, deletion, a part of a group stored back) is in the manager suite.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "child_process.h"
#include "group_format_fixture.h"
#include "kivp/framework_entry.h"
#include "kivp/storage_manager.h"
#include "scoped_environment_variable.h"

namespace {

using std::chrono::seconds;

class StoreRestoreTest : public GroupFormatTest {
 protected:
  KIVPPersistentStorageMgr* psm() { return kivpPersistentStorageMgr; }
  TestRecord* Restore(const std::string& idString) {
    return dynamic_cast<TestRecord*>(psm()->kivpRestoreObjectFromIdString(ev_, idString.c_str()));
  }
};

// The format of group "a" and, as the case, that of group "b".
class GraphAcrossGroupsTest : public GroupFormatCaseTest<const GroupFileFormat*> {};

// The graph a0 -> b0 -> a1 -> (none), a0 and a1 in group "a", b0 in group "b", made and
// stored by the parent; the child, forked before any of it existed, restores a0.
TEST_P(GraphAcrossGroupsTest, GraphStoredHereRestoresInAFreshProcess) {
  const GroupFileFormat& formatOfB = *testCase();
  const std::string a1 = IdString("a", 1), b0 = IdString("b", 0, formatOfB.managerClass());
  ChildProcess child([&](const ProcessChannel& channel) {
    if (channel.Receive(seconds(30)) != 'g') return 10;
    return CheckRestoredGraph(formatOfB.managerClass());
  });
  ASSERT_TRUE(child.started());

  kivpPersistentStorageMgr->kivpStoreObject(ev_, MakeGraph(formatOfB.managerClass()));
  ASSERT_TRUE(NothingRaised(ev_));

  // Group a holds a0, with a reference to b0, and a1, in a's format only.
  const std::string bytesOfA = Bytes("a");
  std::optional<GroupFileContents> fileOfA = format().Parse(bytesOfA);
  ASSERT_TRUE(fileOfA.has_value());
  EXPECT_EQ(fileOfA->managerClass, format().managerClass());
  EXPECT_FALSE(OtherGroupFileFormat(format()).Parse(bytesOfA).has_value());
  ASSERT_EQ(fileOfA->entries.size(), 2u);
  std::optional<ParsedTestRecord> record = format().ParseThing(bytesOfA, fileOfA->entries[0]);
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->linkTag, 'P');
  EXPECT_EQ(record->link, b0);
  // A persistent reference is 'P' and the id string as a string of the format.
  const GroupFileEntry& entry = fileOfA->entries[0];
  const std::string reference = "P" + format().String(b0);
  EXPECT_EQ(bytesOfA.substr(static_cast<size_t>(entry.start + entry.len) - reference.size(),
                            reference.size()),
            reference);
  // Group b holds b0 with a reference to a1.
  const std::string bytesOfB = Bytes("b");
  std::optional<GroupFileContents> fileOfB = formatOfB.Parse(bytesOfB);
  ASSERT_TRUE(fileOfB.has_value());
  ASSERT_EQ(fileOfB->entries.size(), 1u);
  record = formatOfB.ParseThing(bytesOfB, fileOfB->entries[0]);
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->linkTag, 'P');
  EXPECT_EQ(record->link, a1);

  ASSERT_TRUE(child.channel().Send('g'));
  EXPECT_EQ(child.Wait(seconds(60)), 0);
}

INSTANTIATE_TEST_SUITE_P(Formats, GraphAcrossGroupsTest,
                         testing::Combine(testing::ValuesIn(AllGroupFileFormats()),
                                          testing::ValuesIn(AllGroupFileFormats())),
                         [](const testing::TestParamInfo<GraphAcrossGroupsTest::ParamType>& info) {
                           return std::string(std::get<0>(info.param)->name()) + "ReferringTo" +
                                  std::get<1>(info.param)->name();
                         });

// Two group files written by hand, whose records refer to each other.
TEST_P(StoreRestoreTest, HandWrittenFilesWithReferencesRestore) {
  std::string x1 = IdString("x", 1), y0 = IdString("y", 0);
  ASSERT_TRUE(
      WriteFileBytes(GroupName("x"), format().Build({format().ThingRecord(5, "x one", 1.25, y0),
                                                     format().ThingRecord(6, "x two", 0)},
                                                    {1, 2}, 2)));
  ASSERT_TRUE(WriteFileBytes(GroupName("y"),
                             format().Build({format().ThingRecord(7, "y zero", 0, x1)}, {0}, 0)));
  TestRecord* one = Restore(x1);
  ASSERT_TRUE(NothingRaised(ev_));
  ASSERT_NE(one, nullptr);
  EXPECT_EQ(one->text, "x one");
  EXPECT_EQ(one->real, 1.25);
  auto* zero = dynamic_cast<TestRecord*>(one->link);
  ASSERT_NE(zero, nullptr);
  EXPECT_EQ(zero->text, "y zero");
  EXPECT_EQ(zero->link, one);
  EXPECT_TRUE(zero->kivpCheckState(ev_, KIVP_STATE_STABLE));
  auto* two = dynamic_cast<TestRecord*>(FindInMemory(IdString("x", 2)));
  ASSERT_NE(two, nullptr);
  EXPECT_TRUE(two->kivpCheckState(ev_, KIVP_STATE_UNSTABLE));
}

TEST_P(StoreRestoreTest, GroupFileNamedThroughAVariableIsStoredAndRestored) {
  ScopedEnvironmentVariable directory("KIVP_STORE_TEST_DIR", dir_.path().c_str());
  std::string idString = std::string(format().managerClass()) + ":\"KIVP_STORE_TEST_DIR\"\\v:0";
  TestRecord* thing = NewTestRecord(ev_, idString, 9, "through a variable");
  ASSERT_NE(thing, nullptr);
  psm()->kivpStoreObject(ev_, thing);
  ASSERT_TRUE(NothingRaised(ev_));
  EXPECT_TRUE(format().Parse(ReadFileBytes(dir_.File("v"))).has_value());
  kivDestroyObject(thing);
  TestRecord* restored = Restore(idString);
  ASSERT_TRUE(NothingRaised(ev_));
  ASSERT_NE(restored, nullptr);
  EXPECT_EQ(restored->text, "through a variable");
  kivDestroyObject(restored);
}

INSTANTIATE_TEST_SUITE_P(Formats, StoreRestoreTest, testing::ValuesIn(AllGroupFileFormats()),
                         FormatName);

}  // namespace
