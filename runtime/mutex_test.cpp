#include "kiv/mutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr auto kPatience = 10s;

// Mutexes live as long as the process (there is no destroy operation); keeping every
// handle here keeps them reachable for the leak check. Only the test's main thread
// touches the list.
std::vector<kivMutex>& madeMutexes() {
  static std::vector<kivMutex>* made = new std::vector<kivMutex>;
  return *made;
}

kivMutex newMutex() {
  kivMutex mutex = nullptr;
  EXPECT_EQ(kivMutexCreate(&mutex), 0);
  madeMutexes().push_back(mutex);
  return mutex;
}

// Runs body on a thread of its own and waits for it at most kPatience. A body that hangs
// (a broken mutex) is left behind detached, so that the test fails instead of hanging;
// bodies therefore capture only handles and shared state, never the test's locals.
bool completesInTime(std::function<void()> body) {
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  std::thread worker([body = std::move(body), done] {
    body();
    done->set_value();
  });
  if (finished.wait_for(kPatience) == std::future_status::ready) {
    worker.join();
    return true;
  }
  worker.detach();
  return false;
}

bool waitFor(const std::atomic<bool>& flag) {
  auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (!flag.load()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

TEST(MutexTest, OwnerMayRequestAgainAndEachRequestNeedsOneRelease) {
  kivMutex mutex = newMutex();
  auto results = std::make_shared<std::vector<long>>();
  ASSERT_TRUE(completesInTime([mutex, results] {
    for (int i = 0; i < 3; ++i) results->push_back(kivMutexRequest(mutex));
    for (int i = 0; i < 4; ++i) results->push_back(kivMutexRelease(mutex));
  }));
  EXPECT_EQ(*results, (std::vector<long>{0, 0, 0, 0, 0, 0, 1}));
}

TEST(MutexTest, ReleaseByAThreadThatDoesNotHoldItIsRefused) {
  kivMutex mutex = newMutex();
  kivMutexRequest(mutex);
  kivMutexRequest(mutex);
  auto refused = std::make_shared<std::vector<long>>();
  ASSERT_TRUE(completesInTime([mutex, refused] {
    refused->push_back(kivMutexRelease(mutex));
    refused->push_back(kivMutexReleaseAll(mutex));
    refused->push_back(kivMutexHeldByCaller(mutex) ? 1 : 0);
  }));
  EXPECT_EQ((*refused)[2], 0);  // held, but not by that thread
  EXPECT_TRUE(kivMutexHeldByCaller(mutex));
  EXPECT_NE((*refused)[0], 0);
  EXPECT_EQ((*refused)[1], 0);  // nothing held, nothing given up
  // The owner's depth is untouched.
  EXPECT_EQ(kivMutexRelease(mutex), 0);
  EXPECT_EQ(kivMutexRelease(mutex), 0);
  EXPECT_NE(kivMutexRelease(mutex), 0);
  EXPECT_FALSE(kivMutexHeldByCaller(mutex));
}

TEST(MutexTest, ReleaseOfAMutexNobodyHoldsIsRefused) {
  kivMutex mutex = newMutex();
  EXPECT_NE(kivMutexRelease(mutex), 0);
  EXPECT_EQ(kivMutexReleaseAll(mutex), 0);
  kivMutexRequestDepth(mutex, 0);  // takes nothing
  EXPECT_NE(kivMutexRelease(mutex), 0);
}

TEST(MutexTest, ReleaseAllGivesItUpSoAnotherThreadGetsIt) {
  kivMutex mutex = newMutex();
  for (int i = 0; i < 3; ++i) kivMutexRequest(mutex);
  EXPECT_EQ(kivMutexReleaseAll(mutex), 3);
  EXPECT_NE(kivMutexRelease(mutex), 0);  // no longer held

  bool taken = completesInTime([mutex] {
    kivMutexRequest(mutex);
    kivMutexRelease(mutex);
  });
  EXPECT_TRUE(taken) << "another thread could not get the mutex after ReleaseAll";
}

TEST(MutexTest, RequestDepthRestoresTheDepthThatReleaseAllGaveUp) {
  kivMutex mutex = newMutex();
  for (int i = 0; i < 3; ++i) kivMutexRequest(mutex);
  long depth = kivMutexReleaseAll(mutex);
  ASSERT_EQ(depth, 3);
  kivMutexRequestDepth(mutex, depth);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(kivMutexRelease(mutex), 0) << "release " << i;
  EXPECT_NE(kivMutexRelease(mutex), 0);
}

TEST(MutexTest, RequestDepthAddsToTheOwnersDepth) {
  kivMutex mutex = newMutex();
  kivMutexRequest(mutex);
  kivMutexRequestDepth(mutex, 2);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(kivMutexRelease(mutex), 0) << "release " << i;
  EXPECT_NE(kivMutexRelease(mutex), 0);
}

TEST(MutexTest, RequestDepthWaitsForTheThreadThatTookIt) {
  kivMutex mutex = newMutex();
  kivMutexRequest(mutex);
  kivMutexRequest(mutex);
  long depth = kivMutexReleaseAll(mutex);

  struct Shared {
    std::atomic<bool> held{false};
    int written = 0;  // guarded by the mutex under test
  };
  auto shared = std::make_shared<Shared>();
  std::thread taker([mutex, shared] {
    kivMutexRequest(mutex);
    shared->held = true;
    std::this_thread::sleep_for(50ms);
    shared->written = 1;
    kivMutexRelease(mutex);
  });
  if (!waitFor(shared->held)) {
    taker.detach();
    FAIL() << "the mutex given up with ReleaseAll stayed out of reach";
  }
  kivMutexRequestDepth(mutex, depth);
  EXPECT_EQ(shared->written, 1);
  taker.join();
  EXPECT_EQ(kivMutexRelease(mutex), 0);
  EXPECT_EQ(kivMutexRelease(mutex), 0);
  EXPECT_NE(kivMutexRelease(mutex), 0);
}

TEST(MutexTest, OnlyOneThreadAtATimeIsInside) {
  kivMutex mutex = newMutex();
  constexpr int kThreads = 4;
  constexpr int kRounds = 2000;
  struct Shared {
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    long counter = 0;  // guarded by the mutex under test
  };
  auto shared = std::make_shared<Shared>();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([mutex, shared] {
      for (int i = 0; i < kRounds; ++i) {
        kivMutexRequest(mutex);
        kivMutexRequest(mutex);
        if (++shared->inside != 1) ++shared->overlaps;
        long seen = shared->counter;
        if (i % 64 == 0) std::this_thread::yield();
        shared->counter = seen + 1;
        --shared->inside;
        kivMutexRelease(mutex);
        // Given up in the middle of a round: the thread must still release only its own.
        if (i % 3 == 0) kivMutexRequestDepth(mutex, kivMutexReleaseAll(mutex));
        kivMutexRelease(mutex);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(shared->overlaps, 0);
  EXPECT_EQ(shared->counter, static_cast<long>(kThreads) * kRounds);
}

TEST(MutexTest, ScopedLockReleasesOnScopeExit) {
  kivMutex mutex = newMutex();
  {
    KIVMutexLock hold(mutex);
    KIVMutexLock again(mutex);
  }
  EXPECT_NE(kivMutexRelease(mutex), 0);
  EXPECT_TRUE(completesInTime([mutex] { KIVMutexLock hold(mutex); }));
}

}  // namespace
