// A clock for tests: time moves only when a test moves it or something sleeps on it, and
// every sleep is counted. Safe to use from several threads.
#ifndef KIVP_TESTS_SUPPORT_FAKE_CLOCK_H
#define KIVP_TESTS_SUPPORT_FAKE_CLOCK_H

#include <chrono>
#include <mutex>

#include "framework/clock.h"

class FakeClock final : public KIVPClock {
 public:
  std::chrono::steady_clock::time_point Now() override;
  int WallTime(struct timespec* now) override;
  // Moves both times forward by pause, at once.
  void SleepFor(std::chrono::milliseconds pause) override;

  // Moves both times forward by step.
  void Advance(std::chrono::nanoseconds step);
  // Sets the wall time to seconds after the epoch.
  void SetWallTime(time_t seconds);
  // How many sleeps there were, and how long they lasted together.
  int Sleeps();
  std::chrono::milliseconds Slept();

 private:
  std::mutex mutex_;  // guards every member below
  std::chrono::steady_clock::time_point steady_{};
  std::chrono::nanoseconds wall_{std::chrono::seconds(1'700'000'000)};
  int sleeps_ = 0;
  std::chrono::milliseconds slept_{};
};

// Puts a clock in use for a scope (kivpUseClock) and the one before back at its end.
class ScopedClock {
 public:
  explicit ScopedClock(KIVPClock* clock) : previous_(kivpUseClock(clock)) {}
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;
  ~ScopedClock() { kivpUseClock(previous_); }

 private:
  KIVPClock* previous_;
};

#endif
