// Store, restore, existence and deletion through the storage manager on real group files
// of either format, with references between groups (of one format or both), and restores
// in a fresh process.
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <map>
#include <string>
#include <vector>

#include "child_process.h"
#include "group_format_fixture.h"
#include "kivp/errors.h"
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
  const std::string a0 = IdString("a", 0), a1 = IdString("a", 1),
                    b0 = IdString("b", 0, formatOfB.managerClass());
  ChildProcess child([&](const ProcessChannel& channel) {
    if (channel.Receive(seconds(30)) != 'g') return 10;
    Environment ev;
    auto* first = dynamic_cast<TestRecord*>(
        kivpPersistentStorageMgr->kivpRestoreObjectFromIdString(&ev, a0.c_str()));
    if (kivEnvHasException(&ev) || first == nullptr) return 11;
    auto* second = dynamic_cast<TestRecord*>(first->link);
    auto* third = second != nullptr ? dynamic_cast<TestRecord*>(second->link) : nullptr;
    if (second == nullptr || third == nullptr) return 12;
    if (first->number != -1 || first->text != "first" || first->real != 1e-300 ||
        second->number != 2 || second->text != "second" || third->number != INT32_MAX ||
        third->real != 0.125 || third->link != nullptr) {
      return 13;
    }
    for (TestRecord* thing : {first, second, third}) {
      if (!thing->kivpCheckState(&ev, KIVP_STATE_STABLE)) return 14;
    }
    if (FindInMemory(b0) != second || FindInMemory(a1) != third) return 15;
    return 0;
  });
  ASSERT_TRUE(child.started());

  TestRecord* first = Make("a", 0, -1, "first", 1e-300);
  TestRecord* second = Make("b", 0, 2, "second", 0, formatOfB.managerClass());
  TestRecord* third = Make("a", 1, INT32_MAX, "third", 0.125);
  first->link = second;
  second->link = third;
  kivpPersistentStorageMgr->kivpStoreObject(ev_, first);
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

TEST_P(StoreRestoreTest, RestoredPartOfAGroupStoresBackWithoutLosingTheRest) {
  for (int32_t i = 0; i < 3; ++i) Make("g", i, 10 + i, "thing " + std::to_string(i));
  psm()->kivpStoreObject(ev_, FindInMemory(IdString("g", 0)));
  ASSERT_TRUE(NothingRaised(ev_));
  Forget("g");

  for (bool compact : {false, true}) {
    SCOPED_TRACE(compact ? "full rewrite" : "appending");
    TestRecord* one = Restore(IdString("g", 1));
    ASSERT_TRUE(NothingRaised(ev_));
    ASSERT_NE(one, nullptr);
    EXPECT_TRUE(dynamic_cast<TestRecord*>(FindInMemory(IdString("g", 2)))
                    ->kivpCheckState(ev_, KIVP_STATE_UNSTABLE));
    one->number += 100;
    if (compact) one->kivpMarkForCompaction(ev_);
    psm()->kivpStoreObject(ev_, one);
    ASSERT_TRUE(NothingRaised(ev_));
    Forget("g");
  }
  EXPECT_EQ(format().NumbersByOffset(Bytes("g")),
            (std::map<int64_t, int64_t>{{0, 10}, {1, 211}, {2, 12}}));

  for (int32_t i = 0; i < 3; ++i) {
    TestRecord* thing = Restore(IdString("g", i));
    ASSERT_TRUE(NothingRaised(ev_));
    ASSERT_NE(thing, nullptr);
    EXPECT_EQ(thing->number, i == 1 ? 211 : 10 + i);
    EXPECT_EQ(thing->text, "thing " + std::to_string(i));
  }
}

TEST_P(StoreRestoreTest, ExistenceAndDeletionWorkOnTheFile) {
  TestRecord* zero = Make("g", 0, 1);
  Make("g", 1, 2);
  ScopedId zeroId(IdString("g", 0));
  ScopedId oneId(IdString("g", 1));
  EXPECT_FALSE(psm()->kivpObjectExists(ev_, zeroId.get()));  // in memory only
  psm()->kivpStoreObject(ev_, zero);
  ASSERT_TRUE(NothingRaised(ev_));
  EXPECT_TRUE(psm()->kivpObjectExists(ev_, zeroId.get()));

  psm()->kivpDeleteObject(ev_, zeroId.get());
  ASSERT_TRUE(NothingRaised(ev_));
  EXPECT_EQ(FindInMemory(IdString("g", 0)), nullptr);
  EXPECT_FALSE(psm()->kivpObjectExists(ev_, zeroId.get()));
  EXPECT_TRUE(psm()->kivpObjectExists(ev_, oneId.get()));
  std::optional<GroupFileContents> file = format().Parse(Bytes("g"));
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(file->entries[0].flag, 32768);

  // Storing the rest of the group does not bring the deleted object back.
  auto* one = dynamic_cast<TestRecord*>(FindInMemory(IdString("g", 1)));
  one->kivpSetDirty(ev_);
  psm()->kivpStoreObject(ev_, one);
  ASSERT_TRUE(NothingRaised(ev_));
  EXPECT_FALSE(psm()->kivpObjectExists(ev_, zeroId.get()));
  Forget("g");
  EXPECT_EQ(Restore(IdString("g", 0)), nullptr);
  EXPECT_TRUE(Raised(ev_, KIVP_FRAMEWORK_ERROR, KIVP_ERR_OBJECT_NOT_IN_GROUP));
  kivEnvClearException(ev_);
  TestRecord* restored = Restore(IdString("g", 1));
  ASSERT_NE(restored, nullptr);
  EXPECT_EQ(restored->number, 2);
}

// A record that refers to a deleted object of its own group: the restore reports the
// object missing at once instead of waiting for the group file that it holds itself.
TEST_P(StoreRestoreTest, ReferenceToADeletedObjectOfTheSameGroupFailsAtOnce) {
  ScopedEnvironmentVariable retry("KIVP_RETRY", "1");
  TestRecord* zero = Make("g", 0, 1);
  TestRecord* one = Make("g", 1, 2);
  zero->link = one;
  psm()->kivpStoreObject(ev_, zero);
  ASSERT_TRUE(NothingRaised(ev_));
  ScopedId oneId(IdString("g", 1));
  psm()->kivpDeleteObject(ev_, oneId.get());
  ASSERT_TRUE(NothingRaised(ev_));
  Forget("g");

  // The object asked for is the one whose data failed to read, so nothing is handed out.
  EXPECT_EQ(Restore(IdString("g", 0)), nullptr);
  EXPECT_TRUE(Raised(ev_, KIVP_FRAMEWORK_ERROR, KIVP_ERR_OBJECT_NOT_IN_GROUP));
  kivEnvClearException(ev_);
}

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
