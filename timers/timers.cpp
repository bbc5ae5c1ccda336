#include "kivp/timers.h"

#include <time.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "kiv/print.h"

const KIVPTimeZone kivpgDummyTimeZone = {0, 0};

namespace {

constexpr int kTestRepetitions = 1000;
constexpr char kUnassignedName[] = "Unassigned Timer";
constexpr char kOverflowName[] = "Overflow Timer";

// The timer table, the number of assigned timers (also the index of the next record to
// hand out) and the overflow record. No lock guards them: the timer functions are not
// thread-safe and do not take the framework mutex. All three are constant-initialised,
// so they are ready before any code of the process runs.
KIVPTimer timerTable[kKivpfTimerCount] = {};
int32_t assignedTimers = 0;
KIVPTimer overflowTimer = {0, 0, 0, 0, 0, 0, 0, "Overflow Timer"};

// The clock installed for tests; null means the real clock. Atomic, so replacing it
// races with no reader.
std::atomic<KIVPClockFunction> installedClock{nullptr};

// Copies at most the first 31 characters of name and zero-fills the rest of the field.
void setName(KIVPTimer* timer, const char* name) {
  std::memset(timer->name, 0, sizeof timer->name);
  if (name != nullptr) {
    std::memcpy(timer->name, name, strnlen(name, sizeof timer->name - 1));
  }
}

void clearCounters(KIVPTimer* timer) {
  timer->elapsedMicroSeconds = 0;
  timer->timesTurnedOn = 0;
  timer->timesTurnedOff = 0;
}

// The formatting work that kivpfTestTimers repeats. The barriers keep the compiler from
// folding the constant formatting away or dropping the unused result, so that both
// measured loops really do the work.
[[gnu::noinline]] void formatSixNumbers() {
  int numbers[6] = {100, 200, 300, 400, 500, 600};
  asm volatile("" : : "r"(numbers) : "memory");
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%d %d %d %d %d %d", numbers[0], numbers[1], numbers[2],
                numbers[3], numbers[4], numbers[5]);
  asm volatile("" : : "r"(buffer) : "memory");
}

// A table record for name, or (when the table is full) the caller's own record, so that
// the cost measurement never shares the overflow record between its timers.
KIVPTimer* claimForTest(const char* name, KIVPTimer* ownRecord) {
  KIVPTimer* timer = kivpfGetTimer(name);
  if (timer != &overflowTimer) return timer;
  *ownRecord = KIVPTimer{};
  setName(ownRecord, name);
  return ownRecord;
}

}  // namespace

void kivpfReadClock(KIVPClockReading* reading, const KIVPTimeZone* /*zone*/) {
  KIVPClockFunction clock = installedClock.load(std::memory_order_acquire);
  if (clock != nullptr) {
    *reading = clock();
    return;
  }
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  // Seconds since boot fit 32 bits for decades; only differences matter.
  reading->seconds = static_cast<int32_t>(now.tv_sec);
  reading->microSeconds = static_cast<int32_t>(now.tv_nsec / 1000);
}

void kivpfSetClock(KIVPClockFunction clock) {
  installedClock.store(clock, std::memory_order_release);
}

void kivpfInitTimers() {
  assignedTimers = 0;
  for (KIVPTimer& timer : timerTable) {
    clearCounters(&timer);
    setName(&timer, kUnassignedName);
  }
  clearCounters(&overflowTimer);
  setName(&overflowTimer, kOverflowName);
}

KIVPTimer* kivpfGetTimer(const char* name) {
  if (assignedTimers >= kKivpfTimerCount) return &overflowTimer;
  KIVPTimer* timer = &timerTable[assignedTimers];
  setName(timer, name);
  ++assignedTimers;
  return timer;
}

void kivpfPrintTimer(const KIVPTimer* timer) {
  kivPrint("%30s %10d          %4d       %4d\n", timer->name, timer->elapsedMicroSeconds,
           timer->timesTurnedOn, timer->timesTurnedOff);
}

void kivpfPrintTimers() {
  kivPrint("                       Timer Name  MicroSecs   Times on   Times off\n");
  kivPrint("                       ----------  ---------   --------   ---------\n");
  const int32_t listed = assignedTimers;
  for (int32_t i = 0; i < listed; ++i) kivpfPrintTimer(&timerTable[i]);
  const int32_t cost = kivpfTestTimers();
  kivPrint("\n\nCost of timer use: %d MicroSeconds per use (based on %d uses)\n", cost,
           kTestRepetitions);
}

int32_t kivpfTestTimers() {
  KIVPTimer ownWith, ownTest, ownWithout;

  KIVPTimer* with = claimForTest("With timer timer", &ownWith);
  kivpfTurnOn(with);
  KIVPTimer* test = claimForTest("Test Timer", &ownTest);
  for (int i = 0; i < kTestRepetitions; ++i) {
    kivpfTurnOn(test);
    formatSixNumbers();
    kivpfTurnOff(test);
  }
  kivpfTurnOff(with);

  KIVPTimer* without = claimForTest("Without timer timer", &ownWithout);
  kivpfTurnOn(without);
  for (int i = 0; i < kTestRepetitions; ++i) formatSixNumbers();
  kivpfTurnOff(without);

  const int64_t difference =
      static_cast<int64_t>(with->elapsedMicroSeconds) - without->elapsedMicroSeconds;
  return static_cast<int32_t>(difference / kTestRepetitions);
}

int32_t kivpfGetElapsedMicroSec(const KIVPTimer* timer) { return timer->elapsedMicroSeconds; }

int32_t kivpfGetTimesTurnedOn(const KIVPTimer* timer) { return timer->timesTurnedOn; }

int32_t kivpfGetTimesTurnedOff(const KIVPTimer* timer) { return timer->timesTurnedOff; }

const char* kivpfGetTimerName(const KIVPTimer* timer) { return timer->name; }
