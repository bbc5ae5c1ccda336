// A store never loses what the file holds: objects the file lists but memory does not
// hold, unread objects in a full rewrite, the last assigned offset, an empty file left by
// an open, and record positions after another writer rewrote the file.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "group_file_fixture.h"
#include "kivp/errors.h"
#include "kivp/io_group.h"
#include "text_group_file.h"

namespace {

using AsciiGroupMendTest = GroupFileTest;

// The live entries of a file by offset, with the number each record holds.
std::map<int64_t, int64_t> NumbersByOffset(const std::string& bytes) {
  std::map<int64_t, int64_t> numbers;
  std::optional<TextGroupFile> file = ParseTextGroupFile(bytes);
  if (!file) return numbers;
  for (const TextGroupEntry& entry : file->entries) {
    if (entry.deleted()) continue;
    std::optional<GroupThingRecord> record = ParseGroupThingRecord(bytes, entry);
    numbers[entry.num] = record ? record->number : -999;
  }
  return numbers;
}

struct StoreKind {
  const char* name;
  bool fullRewrite;
};

class StoreKeepsWhatMemoryLacksTest : public GroupFileTest,
                                      public testing::WithParamInterface<StoreKind> {};

// Objects destroyed in memory (not deleted) stay listed with their records.
TEST_P(StoreKeepsWhatMemoryLacksTest, ObjectsListedInTheFileButNotInMemoryStayListed) {
  GroupThing* zero = Make("g", 0, 10);
  Make("g", 1, 11);
  Make("g", 2, 12);
  WriteGroup(zero);
  ASSERT_TRUE(NothingRaised(ev_));
  kivDestroyObject(FindInMemory(IdString("g", 1)));
  kivDestroyObject(FindInMemory(IdString("g", 2)));
  zero->number = 100;
  if (GetParam().fullRewrite) zero->kivpSetDirty(ev_);
  WriteGroup(zero);
  ASSERT_TRUE(NothingRaised(ev_));
  EXPECT_EQ(NumbersByOffset(Bytes("g")), (std::map<int64_t, int64_t>{{0, 100}, {1, 11}, {2, 12}}));

  Forget("g");
  auto* two = dynamic_cast<GroupThing*>(ReadGroup("g", 2, true));
  ASSERT_TRUE(NothingRaised(ev_));
  ASSERT_NE(two, nullptr);
  EXPECT_EQ(two->number, 12);
}

INSTANTIATE_TEST_SUITE_P(Kinds, StoreKeepsWhatMemoryLacksTest,
                         testing::Values(StoreKind{"Appending", false},
                                         StoreKind{"FullRewrite", true}),
                         [](const testing::TestParamInfo<StoreKind>& info) {
                           return info.param.name;
                         });

TEST_F(AsciiGroupMendTest, ObjectGivenAnIdInAGroupNeverReadJoinsTheObjectsListed) {
  // A file by another writer: offsets 0 and 1, last assigned offset 4.
  ASSERT_TRUE(WriteFileBytes(GroupName("g"), BuildTextGroupFile("KIVPAscii",
                                                                {GroupThingRecordBytes(1, "a", 0),
                                                                 GroupThingRecordBytes(2, "b", 0)},
                                                                {0, 1}, 4)));
  GroupThing* seven = Make("g", 7, 70);
  WriteGroup(seven);
  ASSERT_TRUE(NothingRaised(ev_));
  std::string bytes = Bytes("g");
  EXPECT_EQ(NumbersByOffset(bytes), (std::map<int64_t, int64_t>{{0, 1}, {1, 2}, {7, 70}}));
  EXPECT_EQ(ParseTextGroupFile(bytes)->lastAssigned, 7);

  // An object at an offset below the file's last assigned offset does not lower it.
  Forget("g");
  ASSERT_TRUE(WriteFileBytes(
      GroupName("g"), BuildTextGroupFile("KIVPAscii", {GroupThingRecordBytes(1, "a", 0)}, {0}, 4)));
  WriteGroup(Make("g", 2, 20));
  ASSERT_TRUE(NothingRaised(ev_));
  EXPECT_EQ(ParseTextGroupFile(Bytes("g"))->lastAssigned, 4);
}

TEST_F(AsciiGroupMendTest, StoreRaisesTheGroupsLastOffsetToTheFiles) {
  ASSERT_TRUE(WriteFileBytes(
      GroupName("g"), BuildTextGroupFile("KIVPAscii", {GroupThingRecordBytes(1, "a", 0)}, {0}, 9)));
  GroupThing* one = Make("g", 1, 10);
  EXPECT_EQ(one->kivpGetIOGroup(ev_)->kivpGetLastOffset(ev_), 1);
  WriteGroup(one);
  ASSERT_TRUE(NothingRaised(ev_));
  EXPECT_EQ(ParseTextGroupFile(Bytes("g"))->lastAssigned, 9);
  EXPECT_EQ(one->kivpGetIOGroup(ev_)->kivpGetLastOffset(ev_), 9);

  // A new object near it gets an offset the file has not handed out.
  auto* near = kivCreateInstanceOf<GroupThing>(GroupThingNewClass(1, 0));
  near->kivpInitNearObject(ev_, one);
  ASSERT_TRUE(NothingRaised(ev_));
  EXPECT_EQ(near->kivpGetPersistentId(ev_)->kivpGetGroupOffset(ev_), 10);
}

TEST_F(AsciiGroupMendTest, ReadGroupNeverLowersTheLastOffsetBelowAnOffsetInMemory) {
  ASSERT_TRUE(WriteFileBytes(GroupName("g"), BuildTextGroupFile("KIVPAscii",
                                                                {GroupThingRecordBytes(1, "a", 0),
                                                                 GroupThingRecordBytes(2, "b", 0)},
                                                                {0, 1}, 5)));
  GroupThing* twenty = Make("g", 20, 0);
  ASSERT_NE(ReadGroup("g", 0, false), nullptr);
  ASSERT_TRUE(NothingRaised(ev_));
  EXPECT_EQ(ObjectsInMemory(GroupName("g")).size(), 3u);
  EXPECT_EQ(twenty->kivpGetIOGroup(ev_)->kivpGetLastOffset(ev_), 20);
}

TEST_F(AsciiGroupMendTest, ReadGroupRaisesTheLastOffsetToTheFilesWhenNothingIsMade) {
  ASSERT_TRUE(WriteFileBytes(
      GroupName("g"), BuildTextGroupFile("KIVPAscii", {GroupThingRecordBytes(1, "a", 0)}, {0}, 8)));
  GroupThing* zero = Make("g", 0, 1);
  EXPECT_EQ(ReadGroup("g", 0, false), zero);
  EXPECT_EQ(zero->kivpGetIOGroup(ev_)->kivpGetLastOffset(ev_), 8);
}

// A full rewrite (here forced by the compaction mark) copies the records of objects that
// were never read instead of encoding their unset attributes.
TEST_F(AsciiGroupMendTest, FullRewriteKeepsTheStoredDataOfUnreadObjects) {
  for (int32_t i = 0; i < 4; ++i) Make("g", i, 100 + i, "text " + std::to_string(i), i * 0.5);
  WriteGroup(FindInMemory(IdString("g", 0)));
  ASSERT_TRUE(NothingRaised(ev_));
  Forget("g");

  auto* two = dynamic_cast<GroupThing*>(ReadGroup("g", 2, true));
  ASSERT_NE(two, nullptr);
  ASSERT_TRUE(NothingRaised(ev_));
  two->number = 222;
  two->kivpMarkForCompaction(ev_);
  WriteGroup(two);
  ASSERT_TRUE(NothingRaised(ev_));
  EXPECT_EQ(NumbersByOffset(Bytes("g")),
            (std::map<int64_t, int64_t>{{0, 100}, {1, 101}, {2, 222}, {3, 103}}));

  // The unread objects still read from the new file, through their new positions.
  auto* three = dynamic_cast<GroupThing*>(FindInMemory(IdString("g", 3)));
  ASSERT_NE(three, nullptr);
  EXPECT_TRUE(three->kivpCheckState(ev_, KIVP_STATE_UNSTABLE));
  ReadData(three);
  ASSERT_TRUE(NothingRaised(ev_));
  EXPECT_EQ(three->number, 103);
  EXPECT_EQ(three->text, "text 3");
  EXPECT_EQ(three->real, 1.5);
}

TEST_F(AsciiGroupMendTest, EmptyFileLeftByAnOpenIsAValidEmptyGroup) {
  {
    OpenGroup manager(ev_, GroupName("g"));
    ASSERT_TRUE(NothingRaised(ev_));
  }
  ASSERT_EQ(DirectoryNames(), std::vector<std::string>{"g"});
  ASSERT_EQ(Bytes("g"), "");
  {
    OpenGroup manager(ev_, GroupName("g"));
    ScopedId id(IdString("g", 0));
    EXPECT_FALSE(manager->kivpObjectInGroup(ev_, id.get()));
    EXPECT_EQ(manager->kivpReadGroup(ev_, id.get()), nullptr);
    ASSERT_TRUE(NothingRaised(ev_));
    manager->kivpDeleteObjectFromGroup(ev_, id.get());
    EXPECT_TRUE(Raised(ev_, KIVP_FRAMEWORK_ERROR, KIVP_ERR_OBJECT_NOT_IN_GROUP));
    kivEnvClearException(ev_);
  }
  EXPECT_EQ(Bytes("g"), "");
  WriteGroup(Make("g", 0, 5));
  ASSERT_TRUE(NothingRaised(ev_));
  EXPECT_EQ(NumbersByOffset(Bytes("g")), (std::map<int64_t, int64_t>{{0, 5}}));
}

// Another writer compacted the file (records moved, the order changed) after this
// process read the group: the unread objects read their own records all the same.
TEST_F(AsciiGroupMendTest, UnreadObjectsFollowTheirRecordsIntoAFileRewrittenByAnotherWriter) {
  ASSERT_TRUE(WriteFileBytes(
      GroupName("g"),
      BuildTextGroupFile("KIVPAscii",
                         {GroupThingRecordBytes(1, "one", 0), GroupThingRecordBytes(2, "two", 0)},
                         {0, 1}, 1)));
  ASSERT_NE(ReadGroup("g", 0, false), nullptr);
  ASSERT_TRUE(NothingRaised(ev_));
  ASSERT_TRUE(WriteFileBytes(
      GroupName("g"),
      BuildTextGroupFile("KIVPAscii",
                         {GroupThingRecordBytes(2, "two", 0), GroupThingRecordBytes(1, "one", 0),
                          GroupThingRecordBytes(3, "three", 0)},
                         {1, 0, 2}, 2)));
  auto* zero = dynamic_cast<GroupThing*>(FindInMemory(IdString("g", 0)));
  auto* one = dynamic_cast<GroupThing*>(FindInMemory(IdString("g", 1)));
  ReadData(zero);
  ReadData(one);
  ASSERT_TRUE(NothingRaised(ev_));
  EXPECT_EQ(zero->text, "one");
  EXPECT_EQ(one->text, "two");
}

TEST_F(AsciiGroupMendTest, StoreForcedToTheDiskWritesTheSameFile) {
  ScopedEnvironmentVariable sync("KIVP_SYNC", "1");
  Make("g", 0, 1);
  WriteGroup(Make("g", 1, 2));
  ASSERT_TRUE(NothingRaised(ev_));
  GroupThing* one = dynamic_cast<GroupThing*>(FindInMemory(IdString("g", 1)));
  one->number = 3;
  WriteGroup(one);  // appending
  ASSERT_TRUE(NothingRaised(ev_));
  EXPECT_EQ(NumbersByOffset(Bytes("g")), (std::map<int64_t, int64_t>{{0, 1}, {1, 3}}));
}

}  // namespace
