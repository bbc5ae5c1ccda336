// Threads, and processes, working on one binary group file at the same time serialise on
// the file's share mode as they do on text files: every store and restore succeeds and
// the file keeps every object that any of them stored.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "binary_group_file.h"
#include "binary_group_fixture.h"
#include "child_process.h"
#include "kivp/errors.h"
#include "kivp/framework_entry.h"
#include "kivp/storage_mgr.h"

namespace {

using std::chrono::seconds;

class BinaryGroupFileConcurrencyTest : public BinaryGroupFileTest {
 protected:
  // An open that finds the file held tries again at once, for as long as it takes.
  ScopedEnvironmentVariable retry_{"KIVP_RETRY", "1000000"};
  ScopedEnvironmentVariable pause_{"KIVP_RETRYI", "-1"};
};

// One thread stores its objects of a binary group over and over, rewriting and appending
// by turns, while another restores objects of the group that only the file held, and a
// third stores a text group that refers to another binary group.
TEST_F(BinaryGroupFileConcurrencyTest, ThreadsStoringAndRestoringOneBinaryGroupAllSucceed) {
  constexpr int32_t kStored = 10;
  constexpr int kRounds = 40;
  for (int32_t i = 0; i < kStored; ++i) MakeIn("g", 100 + i, 1000 + i, "kept");
  kivpPersistentStorageMgr->kivpStoreObject(ev_, FindInMemory(IdOf("g", 100)));
  ASSERT_TRUE(NothingRaised(ev_));
  Forget("g");
  std::vector<GroupThing*> mine;
  for (int32_t i = 0; i < kStored; ++i) mine.push_back(MakeIn("g", i, 0, "mine"));
  std::vector<std::string> keptIds;
  for (int32_t i = 0; i < kStored; ++i) keptIds.push_back(IdOf("g", 100 + i));
  GroupThing* text = MakeIn("t", 0, 0, "text", 0, kTextManager);
  text->link = MakeIn("h", 0, 5, "referred to");

  std::atomic<int> failures{0};
  std::thread storer([&] {
    Environment ev;
    for (int round = 1; round <= kRounds; ++round) {
      for (GroupThing* thing : mine) {
        thing->number = round;
        if (round % 2 == 0) thing->kivpSetDirty(&ev);
      }
      kivpPersistentStorageMgr->kivpStoreObject(&ev, mine[round % kStored]);
      if (kivEnvHasException(&ev)) ++failures;
      kivEnvClearException(&ev);
    }
  });
  std::thread restorer([&] {
    Environment ev;
    for (int round = 0; round < kRounds; ++round) {
      const std::string& idString = keptIds[round % kStored];
      auto* thing = dynamic_cast<GroupThing*>(
          kivpPersistentStorageMgr->kivpRestoreObjectFromIdString(&ev, idString.c_str()));
      if (kivEnvHasException(&ev) || thing == nullptr || thing->number != 1000 + round % kStored ||
          thing->text != "kept") {
        ++failures;
      }
      kivEnvClearException(&ev);
      ScopedId id(idString);
      if (!kivpPersistentStorageMgr->kivpObjectExists(&ev, id.get()) || kivEnvHasException(&ev)) {
        ++failures;
      }
      kivEnvClearException(&ev);
    }
  });
  std::thread textStorer([&] {
    Environment ev;
    for (int round = 1; round <= kRounds; ++round) {
      text->number = round;
      kivpPersistentStorageMgr->kivpStoreObject(&ev, text);
      if (kivEnvHasException(&ev)) ++failures;
      kivEnvClearException(&ev);
    }
  });
  storer.join();
  restorer.join();
  textStorer.join();
  EXPECT_EQ(failures.load(), 0);

  std::map<int64_t, int64_t> expected;
  for (int32_t i = 0; i < kStored; ++i) {
    expected[i] = kRounds;
    expected[100 + i] = 1000 + i;
  }
  EXPECT_EQ(BinaryNumbersByOffset(Bytes("g")), expected);
  EXPECT_EQ(BinaryNumbersByOffset(Bytes("h")), (std::map<int64_t, int64_t>{{0, 5}}));
  std::optional<TextGroupFile> textFile = ParseTextGroupFile(Bytes("t"));
  ASSERT_TRUE(textFile.has_value());
  EXPECT_EQ(ParseGroupThingRecord(Bytes("t"), textFile->entries[0])->number, kRounds);
}

// Two processes store their own objects of one binary group, over and over, at once.
TEST_F(BinaryGroupFileConcurrencyTest, ProcessesStoringOneBinaryGroupConcurrentlyBothSucceed) {
  constexpr int32_t kEach = 8;
  constexpr int kRounds = 25;
  auto body = [&](int32_t first) {
    return [&, first](const ProcessChannel& channel) {
      Environment ev;
      std::vector<GroupThing*> things;
      for (int32_t i = 0; i < kEach; ++i) {
        things.push_back(NewGroupThing(&ev, IdOf("g", first + i)));
        if (things.back() == nullptr) return 10;
      }
      if (channel.Receive(seconds(30)) != 'g') return 11;
      for (int round = 1; round <= kRounds; ++round) {
        for (GroupThing* thing : things) {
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
  EXPECT_EQ(BinaryNumbersByOffset(Bytes("g")), expected);
  for (int32_t offset : {0, 107}) {
    auto* thing = dynamic_cast<GroupThing*>(
        kivpPersistentStorageMgr->kivpRestoreObjectFromIdString(ev_, IdOf("g", offset).c_str()));
    ASSERT_TRUE(NothingRaised(ev_));
    ASSERT_NE(thing, nullptr);
    EXPECT_EQ(thing->number, expected[offset]);
  }
}

}  // namespace
