// New objects placed near one object while their group is stored: in this process one
// thread places while another stores (moving placed objects whose offsets were used
// meanwhile), and a real second process places and stores in the same group all along.
// Every object placed ends up stored once, under an offset of its own.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>

#include "child_process.h"
#include "group_format_fixture.h"
#include "kivp/errors.h"
#include "kivp/framework_entry.h"
#include "kivp/storage_manager.h"

namespace {

using std::chrono::seconds;

constexpr int kRounds = 30;
constexpr int32_t kPlacedHere = 1000;   // numbers of the objects this process places
constexpr int32_t kPlacedThere = 3000;  // and the other process

class NearPlacementConcurrencyTest : public GroupFormatTest {
 protected:
  // An open that finds the file held tries again at once, for as long as it takes.
  ScopedEnvironmentVariable retry_{"KIVP_RETRY", "1000000"};
  ScopedEnvironmentVariable pause_{"KIVP_RETRYI", "-1"};

  static TestRecord* Restore(Environment* ev, const std::string& idString) {
    return dynamic_cast<TestRecord*>(
        kivpPersistentStorageMgr->kivpRestoreObjectFromIdString(ev, idString.c_str()));
  }

  // A new object near near, its number set before it joins the group: a store on another
  // thread may write it from then on.
  static TestRecord* PlaceNear(Environment* ev, KIVPPersistentObject* near, int32_t number) {
    auto* made = kivCreateInstanceOf<TestRecord>(TestRecordNewClass(1, 0));
    made->number = number;
    made->kivpInitNearObject(ev, near);
    return made;
  }
};

TEST_P(NearPlacementConcurrencyTest, ConcurrentPlacementsAndStoresOfOneGroupLoseNothing) {
  Make("g", 0, 10, "near");
  kivpPersistentStorageMgr->kivpStoreObject(ev_, FindInMemory(IdString("g", 0)));
  ASSERT_TRUE(NothingRaised(ev_));
  Forget("g");
  const std::string nearId = IdString("g", 0);

  ChildProcess other([&](const ProcessChannel& channel) {
    Environment ev;
    TestRecord* near = Restore(&ev, nearId);
    if (kivEnvHasException(&ev) || near == nullptr) return 20;
    if (channel.Receive(seconds(30)) != 'g') return 21;
    for (int round = 0; round < kRounds; ++round) {
      kivpPersistentStorageMgr->kivpStoreObject(&ev, PlaceNear(&ev, near, kPlacedThere + round));
      if (kivEnvHasException(&ev)) return 22;
    }
    return 0;
  });
  ASSERT_TRUE(other.started());
  TestRecord* near = Restore(ev_, nearId);
  ASSERT_TRUE(NothingRaised(ev_));
  ASSERT_NE(near, nullptr);
  ASSERT_TRUE(other.channel().Send('g'));

  int failures = 0;
  std::thread placer([&] {
    Environment ev;
    for (int round = 0; round < kRounds; ++round) {
      PlaceNear(&ev, near, kPlacedHere + round);
      if (kivEnvHasException(&ev)) ++failures;
      kivEnvClearException(&ev);
      std::this_thread::yield();
    }
  });
  int storeFailures = 0;
  std::thread storer([&] {
    Environment ev;
    for (int round = 0; round < kRounds; ++round) {
      kivpPersistentStorageMgr->kivpStoreObject(&ev, near);
      if (kivEnvHasException(&ev)) ++storeFailures;
      kivEnvClearException(&ev);
    }
  });
  placer.join();
  storer.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(storeFailures, 0);
  EXPECT_EQ(other.Wait(seconds(120)), 0);
  kivpPersistentStorageMgr->kivpStoreObject(ev_, near);  // what the storer did not meet
  ASSERT_TRUE(NothingRaised(ev_));

  std::map<int64_t, int> timesStored;
  for (const auto& [offset, number] : format().NumbersByOffset(Bytes("g"))) ++timesStored[number];
  std::map<int64_t, int> expected = {{10, 1}};
  for (int round = 0; round < kRounds; ++round) {
    expected[kPlacedHere + round] = 1;
    expected[kPlacedThere + round] = 1;
  }
  EXPECT_EQ(timesStored, expected);
}

INSTANTIATE_TEST_SUITE_P(Formats, NearPlacementConcurrencyTest,
                         testing::ValuesIn(AllGroupFileFormats()), FormatName);

}  // namespace
