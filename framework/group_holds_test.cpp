#include "framework/group_holds.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <ostream>
#include <thread>

#include "framework/framework_mutex.h"
#include "scoped_environment_variable.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using std::chrono::steady_clock;

constexpr KIVPHoldMode kShared = KIVPHoldMode::kShared;
constexpr KIVPHoldMode kExclusive = KIVPHoldMode::kExclusive;

struct HoldCase {
  const char* name;
  KIVPHoldMode held;
  const char* heldKey;
  KIVPHoldMode asked;
  int result;  // of the second hold, taken without waiting
};

void PrintTo(const HoldCase& holdCase, std::ostream* out) { *out << holdCase.name; }

class GroupHoldTest : public testing::TestWithParam<HoldCase> {};

// Readers share a group, a writer keeps out everyone, and other groups are not touched.
TEST_P(GroupHoldTest, SecondHoldIsAdmittedOrRefusedAtOnce) {
  const HoldCase& holdCase = GetParam();
  KIVPGroupHold first;
  ASSERT_EQ(first.Take(holdCase.heldKey, holdCase.held, false), 0);
  KIVPGroupHold second;
  EXPECT_EQ(second.Take("/d/g", holdCase.asked, false), holdCase.result);
  EXPECT_EQ(second.held(), holdCase.result == 0);
  first.Release();
  EXPECT_EQ(second.Take("/d/g", holdCase.asked, false), 0);
}

const HoldCase kHoldCases[] = {
    {"ReadersShare", kShared, "/d/g", kShared, 0},
    {"ReaderKeepsWriterOut", kShared, "/d/g", kExclusive, EACCES},
    {"WriterKeepsReaderOut", kExclusive, "/d/g", kShared, EACCES},
    {"WriterKeepsWriterOut", kExclusive, "/d/g", kExclusive, EACCES},
    {"OtherGroupsAreFree", kExclusive, "/d/h", kExclusive, 0},
};

INSTANTIATE_TEST_SUITE_P(Cases, GroupHoldTest, testing::ValuesIn(kHoldCases),
                         [](const testing::TestParamInfo<HoldCase>& info) {
                           return std::string(info.param.name);
                         });

// A hold of key taken by another thread, for the lifetime of the object.
class HeldByAnotherThread {
 public:
  HeldByAnotherThread(const char* key, KIVPHoldMode mode)
      : thread_([this, key, mode] {
          KIVPGroupHold hold;
          taken_.set_value(hold.Take(key, mode, false));
          release_.get_future().wait();
        }) {
    result_ = taken_.get_future().get();
  }
  HeldByAnotherThread(const HeldByAnotherThread&) = delete;
  HeldByAnotherThread& operator=(const HeldByAnotherThread&) = delete;
  ~HeldByAnotherThread() {
    release_.set_value();
    thread_.join();
  }
  int result() const { return result_; }

 private:
  std::promise<int> taken_;
  std::promise<void> release_;
  std::thread thread_;
  int result_ = -1;
};

// A waiting hold ends after the time an open would wait for a file held elsewhere:
// KIVP_RETRY pauses of a millisecond here.
TEST(GroupHoldWaitTest, WaitForAnotherThreadGivesUpAfterTheOpensWholeWait) {
  ScopedEnvironmentVariable retry("KIVP_RETRY", "200");
  ScopedEnvironmentVariable pause("KIVP_RETRYI", "-1");
  HeldByAnotherThread holder("/d/g", kExclusive);
  ASSERT_EQ(holder.result(), 0);
  KIVPGroupHold waiter;
  auto start = steady_clock::now();
  EXPECT_EQ(waiter.Take("/d/g", kShared, true), EACCES);
  EXPECT_GE(steady_clock::now() - start, milliseconds(200));
  EXPECT_FALSE(waiter.held());
}

// With KIVP_RETRY 0 an open tries once, and so does a hold.
TEST(GroupHoldWaitTest, NoRetriesMeansNoWaitForAnotherThread) {
  ScopedEnvironmentVariable retry("KIVP_RETRY", "0");
  ScopedEnvironmentVariable pause("KIVP_RETRYI", "100");
  HeldByAnotherThread holder("/d/g", kExclusive);
  ASSERT_EQ(holder.result(), 0);
  KIVPGroupHold waiter;
  auto start = steady_clock::now();
  EXPECT_EQ(waiter.Take("/d/g", kExclusive, true), EACCES);
  EXPECT_LT(steady_clock::now() - start, seconds(10));
}

// What only the thread's own hold keeps out is refused at once, however long a wait may be.
TEST(GroupHoldWaitTest, HoldNeverWaitsForItsOwnThread) {
  ScopedEnvironmentVariable retry("KIVP_RETRY", "600");
  ScopedEnvironmentVariable pause("KIVP_RETRYI", "100");
  for (KIVPHoldMode held : {kShared, kExclusive}) {
    KIVPGroupHold own;
    ASSERT_EQ(own.Take("/d/g", held, false), 0);
    KIVPGroupHold again;
    auto start = steady_clock::now();
    EXPECT_EQ(again.Take("/d/g", kExclusive, true), EACCES);
    EXPECT_LT(steady_clock::now() - start, seconds(10));
  }
}

// A thread that waits for a group while it holds the framework mutex gives the mutex up:
// the holder needs it before it lets go, and the waiter then holds the group and the mutex.
TEST(GroupHoldWaitTest, ThreadWaitingForAGroupLetsTheHolderTakeTheFrameworkMutex) {
  ScopedEnvironmentVariable retry("KIVP_RETRY", "60000");
  ScopedEnvironmentVariable pause("KIVP_RETRYI", "-1");
  KIVPGroupHold holder;
  ASSERT_EQ(holder.Take("/d/g", kExclusive, false), 0);
  std::promise<void> waiting;
  std::future<int> taken = std::async(std::launch::async, [&] {
    KIVPFrameworkLock lock;
    waiting.set_value();
    KIVPGroupHold waiter;
    int result = waiter.Take("/d/g", kExclusive, true);
    return result == 0 && kivMutexHeldByCaller(kivpFrameworkMutex()) ? 0 : -1;
  });
  waiting.get_future().wait();
  std::this_thread::sleep_for(milliseconds(50));
  {
    KIVPFrameworkLock lock;  // not to be had while the waiter keeps it
    holder.Release();
  }
  ASSERT_EQ(taken.wait_for(seconds(30)), std::future_status::ready);
  EXPECT_EQ(taken.get(), 0);
}

}  // namespace
