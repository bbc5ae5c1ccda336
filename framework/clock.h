// Internal: the clock every wait and every time read of the library goes through, so that
// tests can put a clock of their own in its place (tests/support/fake_clock.h).
//
// The real clock is the default; kivpUseClock puts another in its place for the operations
// that begin afterwards (each operation takes the clock in use once, at its start).
#ifndef KIVP_FRAMEWORK_CLOCK_H
#define KIVP_FRAMEWORK_CLOCK_H

#include <time.h>

#include <chrono>

#include "framework/back_end_api.h"

class KIVPClock {
 public:
  virtual ~KIVPClock() = default;
  // A time that only goes forward, for measuring waits and setting their ends.
  virtual std::chrono::steady_clock::time_point Now() = 0;
  // The wall-clock time (CLOCK_REALTIME), the one file systems stamp changes with; 0 or an
  // errno value.
  virtual int WallTime(struct timespec* now) = 0;
  // Lets pause pass before it returns.
  virtual void SleepFor(std::chrono::milliseconds pause) = 0;
};

// The clock in use: the real one unless kivpUseClock put another in its place.
KIVP_BACK_END_API KIVPClock* kivpClock();
// Puts clock in use (null: the real one again) and returns the one in use before. The
// caller keeps clock alive while it is in use.
KIVPClock* kivpUseClock(KIVPClock* clock);

#endif
