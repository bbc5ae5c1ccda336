#include <mutex>
#include <set>

#include "kiv/thread.h"

namespace {

// The numbers in use are handed back when their thread ends; the smallest free number is
// handed out first, so numbers stay small in a long-running process.
class ThreadNumbers {
 public:
  long acquire() {
    std::lock_guard<std::mutex> hold(lock_);
    if (!free_.empty()) {
      long number = *free_.begin();
      free_.erase(free_.begin());
      return number;
    }
    return next_++;
  }
  void release(long number) {
    std::lock_guard<std::mutex> hold(lock_);
    free_.insert(number);
  }

 private:
  std::mutex lock_;  // guards free_ and next_
  std::set<long> free_;
  long next_ = 0;
};

ThreadNumbers& numbers() {
  static ThreadNumbers* instance = new ThreadNumbers;  // never destroyed: threads end late
  return *instance;
}

struct ThreadNumberHolder {
  long number = -1;
  ~ThreadNumberHolder() {
    if (number >= 0) numbers().release(number);
  }
};

thread_local ThreadNumberHolder holder;

}  // namespace

long kivCurrentThreadId() {
  if (holder.number < 0) holder.number = numbers().acquire();
  return holder.number;
}
