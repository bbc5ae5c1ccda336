/*
 * Answers time queries from a stored steady and a stored wall time, holding one mutex in each
 * method so that a reader never sees one moved without the other.
 */
#include "fake_clock.h"

std::chrono::steady_clock::time_point FakeClock::Now() {
  std::lock_guard<std::mutex> lock(mutex_);
  return steady_;
}

int FakeClock::WallTime(struct timespec* now) {
  std::lock_guard<std::mutex> lock(mutex_);
  // With wall_ at 1'500'000'000 ns this gives 1 second and 500'000'000 ns.
  now->tv_sec = static_cast<time_t>(wall_.count() / 1'000'000'000);
  now->tv_nsec = static_cast<long>(wall_.count() % 1'000'000'000);
  return 0;
}

void FakeClock::SleepFor(std::chrono::milliseconds pause) {
  std::lock_guard<std::mutex> lock(mutex_);
  steady_ += pause;
  wall_ += pause;
  ++sleeps_;
  slept_ += pause;
}

void FakeClock::Advance(std::chrono::nanoseconds step) {
  std::lock_guard<std::mutex> lock(mutex_);
  steady_ += step;
  wall_ += step;
}

// The steady time stays put, as when a system's clock is set.
void FakeClock::SetWallTime(time_t seconds) {
  std::lock_guard<std::mutex> lock(mutex_);
  wall_ = std::chrono::seconds(seconds);
}

int FakeClock::Sleeps() {
  std::lock_guard<std::mutex> lock(mutex_);
  return sleeps_;
}

std::chrono::milliseconds FakeClock::Slept() {
  std::lock_guard<std::mutex> lock(mutex_);
  return slept_;
}
