/*
 * Checks the recorded first use, the thread number and the critical section against the mutex and
 * thread calls beneath them. HeldDepth is the shared probe: the tests compare nesting depths
 * before, inside and after a scope. The framework mutex is common to all the tests, so each one
 * has to leave it at depth 0.
 */
#include "kivp/system_services.h"

#include <gtest/gtest.h>

#include <thread>

#include "framework/framework_mutex.h"
#include "kiv/thread.h"

namespace {

// How deep the calling thread holds the framework mutex, leaving it as it was.
long HeldDepth() {
  long depth = kivMutexReleaseAll(kivpFrameworkMutex());
  kivMutexRequestDepth(kivpFrameworkMutex(), depth);
  return depth;
}

TEST(SysDepInitTest, LaterCallsReturnOneAndKeepTheSameMutex) {
  kivMutex before = kivpFrameworkMutex();
  ASSERT_NE(before, nullptr);
  int32_t first = kivpSysDepInit();
  // Either value is right, since something else in the process may have made the first call.
  EXPECT_TRUE(first == 0 || first == 1);
  EXPECT_EQ(kivpSysDepInit(), 1);
  EXPECT_EQ(kivpSysDepInit(), 1);
  EXPECT_EQ(kivpFrameworkMutex(), before);
}

TEST(ThreadIdTest, IsTheRuntimesNumberAndDiffersBetweenLiveThreads) {
  int32_t mine = kivpGetThreadId();
  EXPECT_EQ(mine, kivCurrentThreadId());
  EXPECT_EQ(kivpGetThreadId(), mine);
  // The start value -1 would fail the last check if the thread never stored its number.
  int32_t theirs = -1;
  std::thread other([&theirs] { theirs = kivpGetThreadId(); });
  other.join();
  EXPECT_NE(theirs, mine);
  EXPECT_GE(theirs, 0);
}

TEST(CriticalSectionTest, NestsOnTheFrameworkMutex) {
  EXPECT_EQ(HeldDepth(), 0);
  kivpStartCriticalSection();
  kivpStartCriticalSection();
  EXPECT_EQ(HeldDepth(), 2);
  {
    KIVPFrameworkLock lock;
    EXPECT_EQ(HeldDepth(), 3);
  }
  kivpEndCriticalSection();
  EXPECT_EQ(HeldDepth(), 1);
  kivpEndCriticalSection();
  EXPECT_EQ(HeldDepth(), 0);
}

TEST(FrameworkReleaseTest, GivesTheMutexUpForTheScopeAndTakesItBackAtTheSameDepth) {
  KIVPFrameworkLock outer;
  KIVPFrameworkLock inner;
  {
    KIVPFrameworkRelease release;
    EXPECT_EQ(HeldDepth(), 0);
    bool taken = false;
    std::thread other([&taken] {
      KIVPFrameworkLock lock;
      taken = true;
    });
    // If the mutex were still held, this join would hang.
    other.join();
    EXPECT_TRUE(taken);
  }
  EXPECT_EQ(HeldDepth(), 2);
}

TEST(FrameworkReleaseTest, DoesNothingForAThreadThatDoesNotHoldTheMutex) {
  { KIVPFrameworkRelease release; }
  EXPECT_EQ(HeldDepth(), 0);
}

}  // namespace
