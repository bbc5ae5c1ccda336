// Named stopwatch timers for measuring stretches of code in microseconds.
//
// The library holds one fixed table of kKivpfTimerCount records. A caller claims a record
// by name with kivpfGetTimer, turns it on and off around the code it measures
// (kivpfTurnOn / kivpfTurnOff below) and prints the table with kivpfPrintTimers, a report
// that ends with the measured cost of using a timer. All output goes through kivPrint.
//
// Nothing here is thread-safe: no lock protects the table, the number of assigned timers
// or a record. Callers that share timers between threads must serialise them themselves.
#ifndef KIVP_TIMERS_H
#define KIVP_TIMERS_H

#include <cstddef>
#include <cstdint>

#include "kiv/export.h"

// Number of records in the timer table.
inline constexpr int32_t kKivpfTimerCount = 100;
// Size of a record's name field: at most 31 characters and the terminating zero.
inline constexpr size_t kKivpfTimerNameSize = 32;

// A timer record. Callers receive records by address and may read and update the fields;
// the order and widths of the fields are part of the exported interface.
struct KIVPTimer {
  int32_t startSeconds;            // clock seconds when last turned on
  int32_t startMicroSeconds;       // clock microseconds when last turned on
  int32_t stopSeconds;             // clock seconds when last turned off
  int32_t stopMicroSeconds;        // clock microseconds when last turned off
  int32_t elapsedMicroSeconds;     // total of every on-to-off stretch
  int32_t timesTurnedOn;           // how often it was turned on
  int32_t timesTurnedOff;          // how often it was turned off
  char name[kKivpfTimerNameSize];  // zero-terminated
};

static_assert(offsetof(KIVPTimer, startSeconds) == 0);
static_assert(offsetof(KIVPTimer, startMicroSeconds) == 4);
static_assert(offsetof(KIVPTimer, stopSeconds) == 8);
static_assert(offsetof(KIVPTimer, stopMicroSeconds) == 12);
static_assert(offsetof(KIVPTimer, elapsedMicroSeconds) == 16);
static_assert(offsetof(KIVPTimer, timesTurnedOn) == 20);
static_assert(offsetof(KIVPTimer, timesTurnedOff) == 24);
static_assert(offsetof(KIVPTimer, name) == 28);
static_assert(sizeof(KIVPTimer) == 60);

// A time-zone record of two 32-bit words, passed to every clock reading and ignored by it.
struct KIVPTimeZone {
  int32_t minutesWest;         // unused
  int32_t daylightSavingTime;  // unused
};
static_assert(sizeof(KIVPTimeZone) == 8);

// The zero-filled time zone passed to every clock reading. Never changes.
KIV_EXPORT extern const KIVPTimeZone kivpgDummyTimeZone;

// One clock reading. The seconds keep counting across minute and hour boundaries, so the
// difference of two readings is the time between them; microSeconds is 0 to 999999.
struct KIVPClockReading {
  int32_t seconds;       // seconds since the clock's start of counting
  int32_t microSeconds;  // 0 to 999999
};

// Reads the clock into *reading. zone is not used (pass &kivpgDummyTimeZone). The real
// clock is the system's monotonic clock with microsecond resolution; its epoch is
// unspecified, so only differences of readings mean anything.
KIV_EXPORT void kivpfReadClock(KIVPClockReading* reading, const KIVPTimeZone* zone);

// A replacement clock for tests: returns one reading per call, with microSeconds below
// one million.
using KIVPClockFunction = KIVPClockReading (*)();
// Makes kivpfReadClock return what clock returns; null restores the real clock. The
// installed function is held atomically, but timers being turned on or off while it is
// replaced may mix readings of the two clocks.
KIV_EXPORT void kivpfSetClock(KIVPClockFunction clock);

// Unassigns every timer: the next kivpfGetTimer hands out the first record again. Every
// record of the table gets zero elapsed microseconds and zero on/off counts and the name
// "Unassigned Timer"; start and stop fields are left as they are. The overflow record's
// counters are zeroed too. Records handed out earlier keep pointing into the table.
KIV_EXPORT void kivpfInitTimers();

// Assigns the next record of the table to name and returns it. There is no search: the
// same name asked for twice gets two records. The record's counters are not reset (the
// table starts zero-filled when the library is loaded, and kivpfInitTimers zeroes them).
// A name longer than 31 characters is cut to its first 31; a null name is stored as "".
// Once all kKivpfTimerCount records are assigned, every further call returns the one
// shared overflow record, named "Overflow Timer" (its name is not changed), which
// kivpfPrintTimers never prints. Never returns null.
KIV_EXPORT KIVPTimer* kivpfGetTimer(const char* name);

// Prints one report line for timer: name, elapsed microseconds, times turned on and
// times turned off, formatted "%30s %10d          %4d       %4d\n".
KIV_EXPORT void kivpfPrintTimer(const KIVPTimer* timer);

// Prints the report: two heading lines, every assigned timer in table order, then a
// blank line and the cost line from kivpfTestTimers. Assigns three records (see below).
KIV_EXPORT void kivpfPrintTimers();

// Measures the cost of one turn-on and turn-off pair in microseconds: the difference
// between 1000 measured and 1000 unmeasured repetitions of the same formatting work,
// divided by 1000 (truncated toward zero; may be negative through clock noise). Assigns
// the records "With timer timer", "Test Timer" and "Without timer timer"; when the
// table has no room for one of them, that one is measured in a record of its own that is
// not in the table, so the result stays sound.
KIV_EXPORT int32_t kivpfTestTimers();

// The record's fields; timer must point to a valid record:
KIV_EXPORT int32_t kivpfGetElapsedMicroSec(const KIVPTimer* timer);
KIV_EXPORT int32_t kivpfGetTimesTurnedOn(const KIVPTimer* timer);
KIV_EXPORT int32_t kivpfGetTimesTurnedOff(const KIVPTimer* timer);
// The address of the record's name field (not a copy); valid as long as the record.
KIV_EXPORT const char* kivpfGetTimerName(const KIVPTimer* timer);

// Adds delta to *field, saturating at the limits of int32_t instead of overflowing.
inline void kivpfAddSaturated(int32_t* field, int64_t delta) {
  int64_t sum = static_cast<int64_t>(*field) + delta;
  if (sum > INT32_MAX) sum = INT32_MAX;
  if (sum < INT32_MIN) sum = INT32_MIN;
  *field = static_cast<int32_t>(sum);
}

// Turns timer on: counts the turn-on, then reads the clock into the start fields.
inline void kivpfTurnOn(KIVPTimer* timer) {
  kivpfAddSaturated(&timer->timesTurnedOn, 1);
  KIVPClockReading now;
  kivpfReadClock(&now, &kivpgDummyTimeZone);
  timer->startSeconds = now.seconds;
  timer->startMicroSeconds = now.microSeconds;
}

// Turns timer off: reads the clock into the stop fields, adds the time since the last
// turn-on to the elapsed microseconds and counts the turn-off. The elapsed total and the
// counts stop at INT32_MAX (about 35 minutes of measured time) instead of wrapping.
inline void kivpfTurnOff(KIVPTimer* timer) {
  KIVPClockReading now;
  kivpfReadClock(&now, &kivpgDummyTimeZone);
  timer->stopSeconds = now.seconds;
  timer->stopMicroSeconds = now.microSeconds;
  int64_t stretch = (static_cast<int64_t>(timer->stopSeconds) - timer->startSeconds) * 1000000 +
                    (static_cast<int64_t>(timer->stopMicroSeconds) - timer->startMicroSeconds);
  kivpfAddSaturated(&timer->elapsedMicroSeconds, stretch);
  kivpfAddSaturated(&timer->timesTurnedOff, 1);
}

#endif
