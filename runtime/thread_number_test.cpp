#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <latch>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "kiv/thread.h"

namespace {

// A thread that takes its number on start and stays alive until it is ended, so that a
// test controls exactly which threads hold numbers at a time. Every other thread that
// these tests start has ended before the next starts, so the smallest free numbers are
// predictable.
class NumberedThread {
 public:
  NumberedThread() {
    std::future<long> numbered = numberGiven_.get_future();
    std::future<void> ending = endAsked_.get_future();
    thread_ = std::thread([this, ending = std::move(ending)]() mutable {
      long first = kivCurrentThreadId();
      numberGiven_.set_value(first);
      ending.wait();
      stable_ = kivCurrentThreadId() == first;
    });
    number_ = numbered.get();
  }
  NumberedThread(const NumberedThread&) = delete;
  NumberedThread& operator=(const NumberedThread&) = delete;
  ~NumberedThread() { end(); }

  long number() const { return number_; }

  // Ends the thread and waits until it has handed its number back. Returns whether the
  // thread saw the same number throughout.
  bool end() {
    if (thread_.joinable()) {
      endAsked_.set_value();
      thread_.join();
    }
    return stable_;
  }

 private:
  std::promise<long> numberGiven_;
  std::promise<void> endAsked_;
  std::thread thread_;
  long number_ = -1;
  bool stable_ = false;
};

using Threads = std::vector<std::unique_ptr<NumberedThread>>;

Threads startThreads(int count) {
  Threads threads;
  for (int i = 0; i < count; ++i) threads.push_back(std::make_unique<NumberedThread>());
  return threads;
}

std::vector<long> numbersOf(const Threads& threads) {
  std::vector<long> numbers;
  for (const auto& t : threads) numbers.push_back(t->number());
  return numbers;
}

// The count smallest numbers that the main thread does not hold.
std::vector<long> smallestFreeNumbers(int count) {
  long mine = kivCurrentThreadId();
  std::vector<long> numbers;
  for (long n = 0; static_cast<int>(numbers.size()) < count; ++n) {
    if (n != mine) numbers.push_back(n);
  }
  return numbers;
}

TEST(ThreadNumberTest, NumberStaysTheSameWithinAThread) {
  long first = kivCurrentThreadId();
  EXPECT_GE(first, 0);
  EXPECT_EQ(kivCurrentThreadId(), first);
  NumberedThread other;
  EXPECT_NE(other.number(), first);
  EXPECT_TRUE(other.end());
}

TEST(ThreadNumberTest, LiveThreadsNeverShareANumber) {
  Threads threads = startThreads(16);
  std::vector<long> numbers = numbersOf(threads);
  numbers.push_back(kivCurrentThreadId());
  std::set<long> distinct(numbers.begin(), numbers.end());
  EXPECT_EQ(distinct.size(), numbers.size());
  for (auto& t : threads) EXPECT_TRUE(t->end());
}

TEST(ThreadNumberTest, EndedThreadsNumberIsHandedBackAndReusedSmallestFirst) {
  std::vector<long> expected = smallestFreeNumbers(3);
  Threads threads = startThreads(3);
  ASSERT_EQ(numbersOf(threads), expected);

  // Ending the middle thread frees its number; the next thread gets it, not a new one.
  threads[1]->end();
  NumberedThread afterMiddle;
  EXPECT_EQ(afterMiddle.number(), expected[1]);

  // With two numbers free, the smaller one goes first.
  threads[0]->end();
  afterMiddle.end();
  NumberedThread first;
  NumberedThread second;
  EXPECT_EQ(first.number(), expected[0]);
  EXPECT_EQ(second.number(), expected[1]);
}

TEST(ThreadNumberTest, MoreThan257LiveThreadsAllGetDistinctNumbers) {
  constexpr int kCount = 300;
  std::vector<long> expected = smallestFreeNumbers(kCount);
  for (int round = 0; round < 2; ++round) {
    Threads threads = startThreads(kCount);
    std::vector<long> numbers = numbersOf(threads);
    std::sort(numbers.begin(), numbers.end());
    // Distinct, and the smallest there are: the second round reuses what the first
    // handed back.
    EXPECT_EQ(numbers, expected) << "round " << round;
    EXPECT_GT(numbers.back(), 256);
    for (auto& t : threads) EXPECT_TRUE(t->end());
  }
}

// Threads that ask for their first number at the same moment race for the free ones.
TEST(ThreadNumberTest, ThreadsAskingTogetherGetDistinctNumbers) {
  constexpr int kCount = 32;
  const long mainNumber = kivCurrentThreadId();  // taken first: it stays in use throughout
  std::latch start(kCount);
  std::latch numbered(kCount);
  std::vector<long> numbers(kCount, -1);
  std::vector<std::thread> threads;
  for (int i = 0; i < kCount; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      numbers[i] = kivCurrentThreadId();
      numbered.arrive_and_wait();  // all alive until every one has its number
    });
  }
  for (auto& t : threads) t.join();
  numbers.push_back(mainNumber);
  std::set<long> distinct(numbers.begin(), numbers.end());
  EXPECT_EQ(distinct.size(), numbers.size());
  EXPECT_EQ(*distinct.rbegin(), kCount);  // the smallest free numbers, 0 to kCount
}

}  // namespace
