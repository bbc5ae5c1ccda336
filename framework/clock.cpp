#include "framework/clock.h"

#include <atomic>
#include <cerrno>
#include <thread>

namespace {

class SystemClock final : public KIVPClock {
 public:
  std::chrono::steady_clock::time_point Now() override { return std::chrono::steady_clock::now(); }
  int WallTime(struct timespec* now) override {
    return clock_gettime(CLOCK_REALTIME, now) == 0 ? 0 : errno;
  }
  void SleepFor(std::chrono::milliseconds pause) override { std::this_thread::sleep_for(pause); }
};

SystemClock systemClock;

// The clock put in use, or null for the real one. Atomic: any thread may read it at the
// start of an operation while a test puts another in place.
std::atomic<KIVPClock*> currentClock{nullptr};

}  // namespace

KIVPClock* kivpClock() {
  KIVPClock* clock = currentClock.load(std::memory_order_acquire);
  return clock != nullptr ? clock : &systemClock;
}

KIVPClock* kivpUseClock(KIVPClock* clock) {
  KIVPClock* previous = currentClock.exchange(clock, std::memory_order_acq_rel);
  return previous != nullptr ? previous : &systemClock;
}
