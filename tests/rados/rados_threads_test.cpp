// Threads of one process storing one group of the pool at once: the writer lock keeps
// their stores apart as it keeps processes apart, so every thread's change is kept.
#include <gtest/gtest.h>

#include <barrier>
#include <string>
#include <thread>
#include <vector>

#include "kivp/framework_entry.h"
#include "kivp/storage_manager.h"
#include "rados_fixture.h"

namespace {

constexpr int kThreads = 4;
constexpr int kRounds = 10;

class RadosThreadsTest : public RadosTest {};

// Each round, every thread changes its own object, then all store the group at once (they
// read the objects while storing and change nothing then).
TEST_F(RadosThreadsTest, ConcurrentStoresOfOneGroupFromSeveralThreadsKeepEveryChange) {
  ScopedEnvironmentVariable retry("KIVP_RETRY", "60");
  ScopedEnvironmentVariable pause("KIVP_RETRYI", "0");
  std::vector<TestRecord*> own;
  for (int t = 0; t < kThreads; ++t) own.push_back(Make("g", t, 0));
  kivpPersistentStorageMgr->kivpStoreObject(ev_, own[0]);
  ASSERT_TRUE(NothingRaised(ev_));

  std::barrier changed(kThreads);
  std::barrier stored(kThreads);
  std::vector<int> failures(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      Environment ev;
      for (int round = 1; round <= kRounds; ++round) {
        own[t]->number = round;
        own[t]->kivpSetDirty(&ev);
        changed.arrive_and_wait();
        kivpPersistentStorageMgr->kivpStoreObject(&ev, own[t]);
        if (kivEnvHasException(&ev)) {
          ++failures[t];
          kivEnvClearException(&ev);
        }
        stored.arrive_and_wait();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;

  Forget("g");
  for (int t = 0; t < kThreads; ++t) {
    auto* restored = dynamic_cast<TestRecord*>(
        kivpPersistentStorageMgr->kivpRestoreObjectFromIdString(ev_, IdString("g", t).c_str()));
    ASSERT_NE(restored, nullptr);
    EXPECT_EQ(restored->number, kRounds) << "thread " << t;
  }
}

}  // namespace
