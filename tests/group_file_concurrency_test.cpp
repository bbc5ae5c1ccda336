// Threads, and processes, working on one group file at the same time serialise on the
// file's share mode, in either format: every store and restore succeeds and the file keeps
// every object that any of them stored.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "group_format_fixture.h"
#include "kivp/errors.h"
#include "kivp/framework_entry.h"
#include "kivp/storage_manager.h"

namespace {

using std::chrono::seconds;

class GroupFileConcurrencyTest : public GroupFormatTest {
 protected:
  // An open that finds the file held tries again at once, for as long as it takes.
  ScopedEnvironmentVariable retry_{"KIVP_RETRY", "1000000"};
  ScopedEnvironmentVariable pause_{"KIVP_RETRYI", "-1"};
};

// One thread stores its objects of the group over and over, rewriting and appending by
// turns; another restores the objects of the group that only the file held and tests
// their existence; a third stores a group of the other format that refers to another
// group of this one.
TEST_P(GroupFileConcurrencyTest, ThreadsStoringAndRestoringOneGroupAllSucceed) {
  constexpr int32_t kStored = 10;
  constexpr int kRounds = 40;
  const GroupFileFormat& other = OtherGroupFileFormat(format());
  for (int32_t i = 0; i < kStored; ++i) Make("g", 100 + i, 1000 + i, "kept");
  kivpPersistentStorageMgr->kivpStoreObject(ev_, FindInMemory(IdString("g", 100)));
  ASSERT_TRUE(NothingRaised(ev_));
  Forget("g");
  std::vector<TestRecord*> mine;
  for (int32_t i = 0; i < kStored; ++i) mine.push_back(Make("g", i, 0, "mine"));
  std::vector<std::string> keptIds;
  for (int32_t i = 0; i < kStored; ++i) keptIds.push_back(IdString("g", 100 + i));
  TestRecord* referring = Make("t", 0, 0, "other format", 0, other.managerClass());
  referring->link = Make("h", 0, 5, "referred to");

  std::atomic<int> storeFailures{0};
  std::atomic<int> restoreFailures{0};
  std::thread storer([&] {
    Environment ev;
    for (int round = 1; round <= kRounds; ++round) {
      for (TestRecord* thing : mine) {
        thing->number = round;
        if (round % 2 == 0) thing->kivpSetDirty(&ev);
      }
      kivpPersistentStorageMgr->kivpStoreObject(&ev, mine[round % kStored]);
      if (kivEnvHasException(&ev)) ++storeFailures;
      kivEnvClearException(&ev);
    }
  });
  std::thread restorer([&] {
    Environment ev;
    for (int round = 0; round < kRounds; ++round) {
      const std::string& idString = keptIds[round % kStored];
      auto* thing = dynamic_cast<TestRecord*>(
          kivpPersistentStorageMgr->kivpRestoreObjectFromIdString(&ev, idString.c_str()));
      if (kivEnvHasException(&ev) || thing == nullptr || thing->number != 1000 + round % kStored ||
          thing->text != "kept") {
        ++restoreFailures;
      }
      kivEnvClearException(&ev);
      ScopedId id(idString);
      if (!kivpPersistentStorageMgr->kivpObjectExists(&ev, id.get()) || kivEnvHasException(&ev)) {
        ++restoreFailures;
      }
      kivEnvClearException(&ev);
    }
  });
  std::thread otherStorer([&] {
    Environment ev;
    for (int round = 1; round <= kRounds; ++round) {
      referring->number = round;
      kivpPersistentStorageMgr->kivpStoreObject(&ev, referring);
      if (kivEnvHasException(&ev)) ++storeFailures;
      kivEnvClearException(&ev);
    }
  });
  storer.join();
  restorer.join();
  otherStorer.join();
  EXPECT_EQ(storeFailures.load(), 0);
  EXPECT_EQ(restoreFailures.load(), 0);

  std::map<int64_t, int64_t> expected;
  for (int32_t i = 0; i < kStored; ++i) {
    expected[i] = kRounds;
    expected[100 + i] = 1000 + i;
  }
  EXPECT_EQ(format().NumbersByOffset(Bytes("g")), expected);
  EXPECT_EQ(format().NumbersByOffset(Bytes("h")), (std::map<int64_t, int64_t>{{0, 5}}));
  EXPECT_EQ(other.NumbersByOffset(Bytes("t")), (std::map<int64_t, int64_t>{{0, kRounds}}));
}

// Two processes store their own objects of one group, over and over, at the same time.
TEST_P(GroupFileConcurrencyTest, ProcessesStoringOneGroupConcurrentlyBothSucceed) {
  constexpr int32_t kEach = 8;
  constexpr int kRounds = 25;
  auto body = [&](int32_t first) {
    return [&, first](const ProcessChannel& channel) {
      Environment ev;
      std::vector<TestRecord*> things;
      for (int32_t i = 0; i < kEach; ++i) {
        things.push_back(NewTestRecord(&ev, IdString("g", first + i)));
        if (things.back() == nullptr) return 10;
      }
      if (channel.Receive(seconds(30)) != 'g') return 11;
      for (int round = 1; round <= kRounds; ++round) {
        for (TestRecord* thing : things) {
          thing->number = first + round;
          if (round % 3 == 0) thing->kivpSetDirty(&ev);
        }
        kivpPersistentStorageMgr->kivpStoreObject(&ev, things[0]);
        if (kivEnvHasException(&ev)) return 12;
      }
      return 0;
    };
  };
  ChildProcess one(body(0));
  ChildProcess other(body(100));
  ASSERT_TRUE(one.started());
  ASSERT_TRUE(other.started());
  ASSERT_TRUE(one.channel().Send('g'));
  ASSERT_TRUE(other.channel().Send('g'));
  EXPECT_EQ(one.Wait(seconds(120)), 0);
  EXPECT_EQ(other.Wait(seconds(120)), 0);

  std::map<int64_t, int64_t> expected;
  for (int32_t i = 0; i < kEach; ++i) {
    expected[i] = kRounds;
    expected[100 + i] = 100 + kRounds;
  }
  EXPECT_EQ(format().NumbersByOffset(Bytes("g")), expected);
  for (int32_t offset : {0, 107}) {
    auto* thing = dynamic_cast<TestRecord*>(kivpPersistentStorageMgr->kivpRestoreObjectFromIdString(
        ev_, IdString("g", offset).c_str()));
    ASSERT_TRUE(NothingRaised(ev_));
    ASSERT_NE(thing, nullptr);
    EXPECT_EQ(thing->number, expected[offset]);
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, GroupFileConcurrencyTest,
                         testing::ValuesIn(AllGroupFileFormats()), FormatName);

}  // namespace
