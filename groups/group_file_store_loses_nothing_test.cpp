// A store never loses what the file holds, in either format: objects the file lists but
// memory does not hold, unread objects in a full rewrite, the last assigned offset, a
// group file that is never empty, and record positions after another writer rewrote the
// file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "fault_injecting_file_system.h"
#include "framework/file_system.h"
#include "group_format_fixture.h"
#include "kivp/errors.h"
#include "kivp/framework_entry.h"
#include "kivp/io_group.h"
#include "kivp/storage_manager.h"

namespace {

struct StoreKind {
  const char* name;
  bool fullRewrite;
  const char* sync;  // KIVP_SYNC
};

void PrintTo(const StoreKind& kind, std::ostream* os) { *os << kind.name; }

class StoreKeepsWhatMemoryLacksTest : public GroupFormatCaseTest<StoreKind> {};

// Objects destroyed in memory (not deleted) stay listed with their records.
TEST_P(StoreKeepsWhatMemoryLacksTest, ObjectsListedInTheFileButNotInMemoryStayListed) {
  ScopedEnvironmentVariable sync("KIVP_SYNC", testCase().sync);
  TestRecord* zero = Make("g", 0, 10);
  Make("g", 1, 11);
  Make("g", 2, 12);
  WriteGroup(zero);
  ASSERT_TRUE(NothingRaised(ev_));
  kivDestroyObject(FindInMemory(IdString("g", 1)));
  kivDestroyObject(FindInMemory(IdString("g", 2)));
  zero->number = 100;
  if (testCase().fullRewrite) zero->kivpSetDirty(ev_);
  WriteGroup(zero);
  ASSERT_TRUE(NothingRaised(ev_));
  EXPECT_EQ(format().NumbersByOffset(Bytes("g")),
            (std::map<int64_t, int64_t>{{0, 100}, {1, 11}, {2, 12}}));
  EXPECT_EQ(DirectoryNames(), std::vector<std::string>{"g"});

  Forget("g");
  auto* two = dynamic_cast<TestRecord*>(ReadGroup("g", 2, true));
  ASSERT_TRUE(NothingRaised(ev_));
  ASSERT_NE(two, nullptr);
  EXPECT_EQ(two->number, 12);
}

const StoreKind kStoreKinds[] = {
    {"Appending", false, "0"},
    {"FullRewrite", true, "0"},
    {"AppendingForcedToTheDisk", false, "1"},
    {"FullRewriteForcedToTheDisk", true, "1"},
};

INSTANTIATE_TEST_SUITE_P(Kinds, StoreKeepsWhatMemoryLacksTest,
                         testing::Combine(testing::ValuesIn(AllGroupFileFormats()),
                                          testing::ValuesIn(kStoreKinds)),
                         FormatAndCaseName<StoreKind>);

class StoreLosesNothingTest : public GroupFormatTest {};

TEST_P(StoreLosesNothingTest, ObjectGivenAnIdInAGroupNeverReadJoinsTheObjectsListed) {
  // A file by another writer: offsets 0 and 1, last assigned offset 4.
  ASSERT_TRUE(WriteFileBytes(GroupName("g"), format().Build({format().ThingRecord(1, "a", 0),
                                                             format().ThingRecord(2, "b", 0)},
                                                            {0, 1}, 4)));
  TestRecord* seven = Make("g", 7, 70);
  WriteGroup(seven);
  ASSERT_TRUE(NothingRaised(ev_));
  std::string bytes = Bytes("g");
  EXPECT_EQ(format().NumbersByOffset(bytes), (std::map<int64_t, int64_t>{{0, 1}, {1, 2}, {7, 70}}));
  EXPECT_EQ(format().Parse(bytes)->lastAssigned, 7);

  // An object at an offset below the file's last assigned offset does not lower it.
  Forget("g");
  ASSERT_TRUE(
      WriteFileBytes(GroupName("g"), format().Build({format().ThingRecord(1, "a", 0)}, {0}, 4)));
  WriteGroup(Make("g", 2, 20));
  ASSERT_TRUE(NothingRaised(ev_));
  EXPECT_EQ(format().Parse(Bytes("g"))->lastAssigned, 4);
}

TEST_P(StoreLosesNothingTest, StoreRaisesTheGroupsLastOffsetToTheFiles) {
  ASSERT_TRUE(
      WriteFileBytes(GroupName("g"), format().Build({format().ThingRecord(1, "a", 0)}, {0}, 9)));
  TestRecord* one = Make("g", 1, 10);
  EXPECT_EQ(one->kivpGetIOGroup(ev_)->kivpGetLastOffset(ev_), 1);
  WriteGroup(one);
  ASSERT_TRUE(NothingRaised(ev_));
  EXPECT_EQ(format().Parse(Bytes("g"))->lastAssigned, 9);
  EXPECT_EQ(one->kivpGetIOGroup(ev_)->kivpGetLastOffset(ev_), 9);

  // A new object near it gets an offset the file has not handed out.
  auto* near = kivCreateInstanceOf<TestRecord>(TestRecordNewClass(1, 0));
  near->kivpInitNearObject(ev_, one);
  ASSERT_TRUE(NothingRaised(ev_));
  EXPECT_EQ(near->kivpGetPersistentId(ev_)->kivpGetGroupOffset(ev_), 10);
}

TEST_P(StoreLosesNothingTest, ReadGroupNeverLowersTheLastOffsetBelowAnOffsetInMemory) {
  ASSERT_TRUE(WriteFileBytes(GroupName("g"), format().Build({format().ThingRecord(1, "a", 0),
                                                             format().ThingRecord(2, "b", 0)},
                                                            {0, 1}, 5)));
  TestRecord* twenty = Make("g", 20, 0);
  ASSERT_NE(ReadGroup("g", 0, false), nullptr);
  ASSERT_TRUE(NothingRaised(ev_));
  EXPECT_EQ(ObjectsInMemory(GroupName("g")).size(), 3u);
  EXPECT_EQ(twenty->kivpGetIOGroup(ev_)->kivpGetLastOffset(ev_), 20);
}

TEST_P(StoreLosesNothingTest, ReadGroupLiftsTheLastOffsetToTheFilesWhenNothingIsMade) {
  ASSERT_TRUE(
      WriteFileBytes(GroupName("g"), format().Build({format().ThingRecord(1, "a", 0)}, {0}, 8)));
  TestRecord* zero = Make("g", 0, 1);
  EXPECT_EQ(ReadGroup("g", 0, false), zero);
  EXPECT_EQ(zero->kivpGetIOGroup(ev_)->kivpGetLastOffset(ev_), 8);
}

// A full rewrite (here forced by the compaction mark) copies the records of objects that
// were never read instead of encoding their unset attributes.
TEST_P(StoreLosesNothingTest, FullRewriteKeepsTheStoredDataOfUnreadObjects) {
  for (int32_t i = 0; i < 4; ++i) Make("g", i, 100 + i, "text " + std::to_string(i), i * 0.5);
  WriteGroup(FindInMemory(IdString("g", 0)));
  ASSERT_TRUE(NothingRaised(ev_));
  Forget("g");

  auto* two = dynamic_cast<TestRecord*>(ReadGroup("g", 2, true));
  ASSERT_NE(two, nullptr);
  ASSERT_TRUE(NothingRaised(ev_));
  two->number = 222;
  two->kivpMarkForCompaction(ev_);
  WriteGroup(two);
  ASSERT_TRUE(NothingRaised(ev_));
  EXPECT_EQ(format().NumbersByOffset(Bytes("g")),
            (std::map<int64_t, int64_t>{{0, 100}, {1, 101}, {2, 222}, {3, 103}}));

  // The unread objects still read from the new file, through their new positions.
  auto* three = dynamic_cast<TestRecord*>(FindInMemory(IdString("g", 3)));
  ASSERT_NE(three, nullptr);
  EXPECT_TRUE(three->kivpCheckState(ev_, KIVP_STATE_UNSTABLE));
  ReadData(three);
  ASSERT_TRUE(NothingRaised(ev_));
  EXPECT_EQ(three->number, 103);
  EXPECT_EQ(three->text, "text 3");
  EXPECT_EQ(three->real, 1.5);
}

// Opening a group creates no file, and a first store puts the whole file in place at
// once, so a crash can never leave an empty group file behind.
TEST_P(StoreLosesNothingTest, NoGroupFileIsEverEmpty) {
  std::vector<std::string> seen;
  FaultInjectingFileSystem probing;
  ScopedFileSystem inUse(&probing);
  probing.SetOpenProbe([&](const std::string& path) {
    struct stat status;
    if (path == GroupName("g") && stat(path.c_str(), &status) == 0 && status.st_size == 0) {
      seen.push_back(path);
    }
  });
  {
    ManagedGroup manager(ev_, manager_, GroupName("g"));
    ASSERT_TRUE(NothingRaised(ev_));
    ScopedId id(IdString("g", 0));
    EXPECT_FALSE(manager->kivpObjectInGroup(ev_, id.get()));
    EXPECT_TRUE(Raised(ev_, KIVP_SYSTEM_ERROR, ENOENT));
    kivEnvClearException(ev_);
  }
  EXPECT_TRUE(DirectoryNames().empty());
  WriteGroup(Make("g", 0, 5));
  ASSERT_TRUE(NothingRaised(ev_));
  EXPECT_EQ(format().NumbersByOffset(Bytes("g")), (std::map<int64_t, int64_t>{{0, 5}}));
  EXPECT_EQ(DirectoryNames(), std::vector<std::string>{"g"});
  probing.SetOpenProbe({});
  EXPECT_TRUE(seen.empty());
}

// An empty group file lost what it held (no store leaves one): every operation reads its
// header at the end of the file, (1, 0), and a store does not take it for a new group.
TEST_P(StoreLosesNothingTest, EmptyGroupFileReadsAsTheEndOfTheFile) {
  ASSERT_TRUE(WriteFileBytes(GroupName("g"), ""));
  {
    ManagedGroup manager(ev_, manager_, GroupName("g"));
    ScopedId id(IdString("g", 0));
    EXPECT_FALSE(manager->kivpObjectInGroup(ev_, id.get()));
    EXPECT_TRUE(Raised(ev_, KIVP_SYSTEM_ERROR, 0));
    kivEnvClearException(ev_);
    EXPECT_EQ(manager->kivpReadGroup(ev_, id.get()), nullptr);
    EXPECT_TRUE(Raised(ev_, KIVP_SYSTEM_ERROR, 0));
    kivEnvClearException(ev_);
    manager->kivpDeleteObjectFromGroup(ev_, id.get());
    EXPECT_TRUE(Raised(ev_, KIVP_SYSTEM_ERROR, 0));
    kivEnvClearException(ev_);
  }
  ScopedId id(IdString("g", 0));
  EXPECT_EQ(kivpPersistentStorageMgr->kivpRestoreObject(ev_, id.get()), nullptr);
  EXPECT_TRUE(Raised(ev_, KIVP_SYSTEM_ERROR, 0));
  kivEnvClearException(ev_);
  WriteGroup(Make("g", 0, 5));
  EXPECT_TRUE(Raised(ev_, KIVP_SYSTEM_ERROR, 0));
  kivEnvClearException(ev_);
  EXPECT_EQ(Bytes("g"), "");
}

// Another writer made the group's file between this store's open and its placing of the
// first version: the store goes to that file and keeps what it holds.
TEST_P(StoreLosesNothingTest, FirstStoreMeetingAFileMadeMeanwhileStoresIntoIt) {
  TestRecord* mine = Make("g", 1, 7);
  ManagedGroup manager(ev_, manager_, GroupName("g"));
  ASSERT_TRUE(NothingRaised(ev_));
  ASSERT_TRUE(WriteFileBytes(GroupName("g"),
                             format().Build({format().ThingRecord(3, "theirs", 0)}, {0}, 0)));
  manager->kivpWriteGroup(ev_, mine);
  ASSERT_TRUE(NothingRaised(ev_));
  EXPECT_EQ(format().NumbersByOffset(Bytes("g")), (std::map<int64_t, int64_t>{{0, 3}, {1, 7}}));
  EXPECT_EQ(DirectoryNames(), std::vector<std::string>{"g"});
}

// Another writer compacted the file (records moved, the order changed) after this
// process read the group: the unread objects read their own records all the same.
// A first store that was killed left its first version behind, half written: the next
// first store of the group makes it anew, so nothing of it reaches the group's file.
TEST_P(StoreLosesNothingTest, FirstStoreMakesAnewTheFirstVersionAKilledStoreLeft) {
  const std::string leftOver = std::string(200, 'x');
  ASSERT_TRUE(WriteFileBytes(GroupName("g") + ".kivp-tmp.0.0", leftOver));
  WriteGroup(Make("g", 0, 5));
  ASSERT_TRUE(NothingRaised(ev_));
  EXPECT_EQ(format().NumbersByOffset(Bytes("g")), (std::map<int64_t, int64_t>{{0, 5}}));
  EXPECT_EQ(Bytes("g").find('x'), std::string::npos);
  EXPECT_EQ(DirectoryNames(), std::vector<std::string>{"g"});
}

// A first store that fails leaves no first version behind, and the group without a file.
TEST_P(StoreLosesNothingTest, FailedFirstStoreLeavesNoFile) {
  TestRecord* thing = Make("g", 0, 5);
  thing->kivpSetEncoderDecoderName(ev_, "NoSuchEncoderDecoder");
  WriteGroup(thing);
  EXPECT_TRUE(Raised(ev_, KIVP_FRAMEWORK_ERROR, KIVP_ERR_NO_ENCODER_DECODER));
  kivEnvClearException(ev_);
  EXPECT_TRUE(DirectoryNames().empty());
}

TEST_P(StoreLosesNothingTest, UnreadObjectsFollowTheirRecordsIntoAFileRewrittenByAnotherWriter) {
  ASSERT_TRUE(WriteFileBytes(GroupName("g"), format().Build({format().ThingRecord(1, "one", 0),
                                                             format().ThingRecord(2, "two", 0)},
                                                            {0, 1}, 1)));
  ASSERT_NE(ReadGroup("g", 0, false), nullptr);
  ASSERT_TRUE(NothingRaised(ev_));
  ASSERT_TRUE(WriteFileBytes(GroupName("g"), format().Build({format().ThingRecord(2, "two", 0),
                                                             format().ThingRecord(1, "one", 0),
                                                             format().ThingRecord(3, "three", 0)},
                                                            {1, 0, 2}, 2)));
  auto* zero = dynamic_cast<TestRecord*>(FindInMemory(IdString("g", 0)));
  auto* one = dynamic_cast<TestRecord*>(FindInMemory(IdString("g", 1)));
  ReadData(zero);
  ReadData(one);
  ASSERT_TRUE(NothingRaised(ev_));
  EXPECT_EQ(zero->text, "one");
  EXPECT_EQ(one->text, "two");
}

TEST_P(StoreLosesNothingTest, StoreForcedToTheDiskWritesTheSameFile) {
  ScopedEnvironmentVariable sync("KIVP_SYNC", "1");
  Make("g", 0, 1);
  WriteGroup(Make("g", 1, 2));
  ASSERT_TRUE(NothingRaised(ev_));
  TestRecord* one = dynamic_cast<TestRecord*>(FindInMemory(IdString("g", 1)));
  one->number = 3;
  WriteGroup(one);  // appending
  ASSERT_TRUE(NothingRaised(ev_));
  EXPECT_EQ(format().NumbersByOffset(Bytes("g")), (std::map<int64_t, int64_t>{{0, 1}, {1, 3}}));
}

INSTANTIATE_TEST_SUITE_P(Formats, StoreLosesNothingTest, testing::ValuesIn(AllGroupFileFormats()),
                         FormatName);

}  // namespace
