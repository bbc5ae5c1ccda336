// The store-safety rules of group files hold for binary files: objects the file lists but
// memory does not hold stay listed, unread objects keep their records in a full rewrite
// and follow them into a file another writer rewrote, and stores forced to the disk write
// the same file.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "binary_group_file.h"
#include "binary_group_fixture.h"
#include "kivp/errors.h"

namespace {

using BinaryGroupMendTest = BinaryGroupFileTest;

struct StoreKind {
  const char* name;
  bool fullRewrite;
  const char* sync;  // KIVP_SYNC
};

class BinaryStoreKeepsWhatMemoryLacksTest : public BinaryGroupFileTest,
                                            public testing::WithParamInterface<StoreKind> {};

// Objects destroyed in memory (not deleted) stay listed with their records.
TEST_P(BinaryStoreKeepsWhatMemoryLacksTest, ObjectsListedInTheFileButNotInMemoryStayListed) {
  ScopedEnvironmentVariable sync("KIVP_SYNC", GetParam().sync);
  GroupThing* zero = MakeIn("g", 0, 10);
  MakeIn("g", 1, 11);
  MakeIn("g", 2, 12);
  Store(zero);
  ASSERT_TRUE(NothingRaised(ev_));
  kivDestroyObject(FindInMemory(IdOf("g", 1)));
  kivDestroyObject(FindInMemory(IdOf("g", 2)));
  zero->number = 100;
  if (GetParam().fullRewrite) zero->kivpSetDirty(ev_);
  Store(zero);
  ASSERT_TRUE(NothingRaised(ev_));
  EXPECT_EQ(BinaryNumbersByOffset(Bytes("g")),
            (std::map<int64_t, int64_t>{{0, 100}, {1, 11}, {2, 12}}));
  EXPECT_EQ(DirectoryNames(), std::vector<std::string>{"g"});

  Forget("g");
  auto* two = dynamic_cast<GroupThing*>(Load("g", 2, true));
  ASSERT_TRUE(NothingRaised(ev_));
  ASSERT_NE(two, nullptr);
  EXPECT_EQ(two->number, 12);
}

INSTANTIATE_TEST_SUITE_P(Kinds, BinaryStoreKeepsWhatMemoryLacksTest,
                         testing::Values(StoreKind{"Appending", false, "0"},
                                         StoreKind{"FullRewrite", true, "0"},
                                         StoreKind{"AppendingForcedToTheDisk", false, "1"},
                                         StoreKind{"FullRewriteForcedToTheDisk", true, "1"}),
                         [](const testing::TestParamInfo<StoreKind>& info) {
                           return info.param.name;
                         });

// A full rewrite (here forced by the compaction mark) copies the records of objects that
// were never read instead of encoding their unset attributes.
TEST_F(BinaryGroupMendTest, FullRewriteKeepsTheStoredDataOfUnreadObjects) {
  for (int32_t i = 0; i < 4; ++i) MakeIn("g", i, 100 + i, "text " + std::to_string(i), i * 0.5);
  Store(FindInMemory(IdOf("g", 0)));
  ASSERT_TRUE(NothingRaised(ev_));
  Forget("g");

  auto* two = dynamic_cast<GroupThing*>(Load("g", 2, true));
  ASSERT_NE(two, nullptr);
  ASSERT_TRUE(NothingRaised(ev_));
  two->number = 222;
  two->kivpMarkForCompaction(ev_);
  Store(two);
  ASSERT_TRUE(NothingRaised(ev_));
  EXPECT_EQ(BinaryNumbersByOffset(Bytes("g")),
            (std::map<int64_t, int64_t>{{0, 100}, {1, 101}, {2, 222}, {3, 103}}));

  auto* three = dynamic_cast<GroupThing*>(FindInMemory(IdOf("g", 3)));
  ASSERT_NE(three, nullptr);
  EXPECT_TRUE(three->kivpCheckState(ev_, KIVP_STATE_UNSTABLE));
  LoadData(three);
  ASSERT_TRUE(NothingRaised(ev_));
  EXPECT_EQ(three->number, 103);
  EXPECT_EQ(three->text, "text 3");
  EXPECT_EQ(three->real, 1.5);
}

// Another writer compacted the file (records moved, the order changed) after this
// process read the group: the unread objects read their own records all the same.
TEST_F(BinaryGroupMendTest, UnreadObjectsFollowTheirRecordsIntoAFileRewrittenByAnotherWriter) {
  ASSERT_TRUE(WriteFileBytes(GroupName("g"),
                             BuildBinaryGroupFile("KIVPBinary",
                                                  {BinaryGroupThingRecordBytes(1, "one", 0),
                                                   BinaryGroupThingRecordBytes(2, "two", 0)},
                                                  {0, 1}, 1)));
  ASSERT_NE(Load("g", 0, false), nullptr);
  ASSERT_TRUE(NothingRaised(ev_));
  ASSERT_TRUE(WriteFileBytes(GroupName("g"),
                             BuildBinaryGroupFile("KIVPBinary",
                                                  {BinaryGroupThingRecordBytes(2, "two", 0),
                                                   BinaryGroupThingRecordBytes(1, "one", 0),
                                                   BinaryGroupThingRecordBytes(3, "three", 0)},
                                                  {1, 0, 2}, 2)));
  auto* zero = dynamic_cast<GroupThing*>(FindInMemory(IdOf("g", 0)));
  auto* one = dynamic_cast<GroupThing*>(FindInMemory(IdOf("g", 1)));
  LoadData(zero);
  LoadData(one);
  ASSERT_TRUE(NothingRaised(ev_));
  EXPECT_EQ(zero->text, "one");
  EXPECT_EQ(one->text, "two");
}

TEST_F(BinaryGroupMendTest, EmptyFileLeftByAnOpenIsAValidEmptyBinaryGroup) {
  {
    ManagedGroup manager(ev_, kBinaryManager, GroupName("g"));
    ScopedId id(IdOf("g", 0));
    EXPECT_FALSE(manager->kivpObjectInGroup(ev_, id.get()));
    EXPECT_EQ(manager->kivpReadGroup(ev_, id.get()), nullptr);
    ASSERT_TRUE(NothingRaised(ev_));
  }
  EXPECT_EQ(Bytes("g"), "");
  Store(MakeIn("g", 0, 5));
  ASSERT_TRUE(NothingRaised(ev_));
  EXPECT_EQ(BinaryNumbersByOffset(Bytes("g")), (std::map<int64_t, int64_t>{{0, 5}}));
}

}  // namespace
