/*
 * Tests the timers mostly against a fake clock, so elapsed times and costs come out as exact
 * numbers. The fixture puts the process-wide timer table, clock and print sink into a known state
 * before each test and restores them after it. A test then claims records, turns them on and off,
 * and checks the record fields or the captured report. The state of a process that has never
 * called kivpfInitTimers is checked in a separately executed copy of the program, because the
 * fixture itself makes that call.
 */
#include "kivp/timers.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "kiv/print.h"

namespace {

// The fake clock: each reading first advances the time by fakeStep microseconds, then
// returns it. Touched only by the test thread.
int64_t fakeNow = 0;
// With 0 the clock stands still and each reading is exactly what setFakeTime set.
int64_t fakeStep = 0;

// The step comes before the reading, so after useFakeClock(7) the first reading is 7 microseconds,
// not 0. A time of 1750000 is returned as 1 second and 750000 microseconds.
KIVPClockReading fakeClock() {
  fakeNow += fakeStep;
  return KIVPClockReading{static_cast<int32_t>(fakeNow / 1000000),
                          static_cast<int32_t>(fakeNow % 1000000)};
}

// The step still applies to the next reading, so tests that need the exact time given here use a
// step of 0.
void setFakeTime(int32_t seconds, int32_t microSeconds) {
  fakeNow = static_cast<int64_t>(seconds) * 1000000 + microSeconds;
}

// Appends, so a report printed in several calls becomes one string; a test that prints twice must
// clear printed_ in between.
void capture(void* context, const char* text, size_t length) {
  static_cast<std::string*>(context)->append(text, length);
}

constexpr char kHeading[] =
    "                       Timer Name  MicroSecs   Times on   Times off\n"
    "                       ----------  ---------   --------   ---------\n";

// Every test starts on an unassigned table, with printed output captured and the real
// clock; whatever it installs is undone afterwards.
class TimersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kivpfInitTimers();
    kivSetPrintSink(capture, &printed_);
  }
  void TearDown() override {
    // The sink holds a pointer to printed_, which goes with the fixture, so it must be taken out
    // before the test object ends.
    kivSetPrintSink(nullptr, nullptr);
    kivpfSetClock(nullptr);
    kivpfInitTimers();
  }
  void useFakeClock(int64_t step) {
    fakeNow = 0;
    fakeStep = step;
    kivpfSetClock(fakeClock);
  }

  std::string printed_;
};

TEST_F(TimersTest, PrintTimerWritesOneFixedWidthLine) {
  struct Case {
    const char* name;
    int32_t elapsed, on, off;
    const char* line;
  };
  // The second case overruns its columns: a 31-character name in a field of 30 and a count of
  // 12345 in a field of 4 are printed whole and push the rest of the line to the right. The third
  // shows that an empty name still takes its 30 columns.
  const Case cases[] = {
      {"Store", 123456, 7, 6,
       "                         Store     123456             7          6\n"},
      {"abcdefghijklmnopqrstuvwxyz01234", -1, 12345, 0,
       "abcdefghijklmnopqrstuvwxyz01234         -1          12345          0\n"},
      {"", 0, 0, 0, "                                        0             0          0\n"},
  };
  for (const Case& c : cases) {
    KIVPTimer timer = {};
    // The longest name here has 31 characters, which with the ending zero just fills the field.
    std::strcpy(timer.name, c.name);
    timer.elapsedMicroSeconds = c.elapsed;
    timer.timesTurnedOn = c.on;
    timer.timesTurnedOff = c.off;
    printed_.clear();
    kivpfPrintTimer(&timer);
    EXPECT_EQ(printed_, c.line);
  }
}

TEST_F(TimersTest, ReportsListOnlyTimersAssignedBeforeThemWithExactCost) {
  // Each reading advances 7 microseconds: "With timer timer" spans 2001 steps, each
  // "Test Timer" pair one step, "Without timer timer" one step; cost (14007 - 7) / 1000.
  useFakeClock(7);
  const std::string costLine =
      "\n\nCost of timer use: 14 MicroSeconds per use (based on 1000 uses)\n";

  // The report lists the table before it measures the cost, so the three timers the measurement
  // claims are not in this first report.
  kivpfPrintTimers();
  EXPECT_EQ(printed_, kHeading + costLine);

  printed_.clear();
  kivpfPrintTimers();
  // These rows are the records left by the first report's measurement: 2001 * 7 = 14007, 1000 * 7
  // = 7000 and 1 * 7 = 7. The second report claims three more, which again come too late to be
  // listed.
  EXPECT_EQ(printed_, kHeading +
                          std::string("              With timer timer      14007             1"
                                      "          1\n"
                                      "                    Test Timer       7000          1000"
                                      "       1000\n"
                                      "           Without timer timer          7             1"
                                      "          1\n") +
                          costLine);
}

// With the real clock the cost differs from run to run, so only the text around it and its being a
// whole number are checked.
TEST_F(TimersTest, ReportWithRealClockHasTheDocumentedShape) {
  kivpfPrintTimers();
  const std::string prefix = std::string(kHeading) + "\n\nCost of timer use: ";
  const std::string suffix = " MicroSeconds per use (based on 1000 uses)\n";
  // Strictly greater, so that at least one character lies between prefix and suffix: the substr
  // calls stay in range and cost[0] exists.
  ASSERT_GT(printed_.size(), prefix.size() + suffix.size()) << printed_;
  EXPECT_EQ(printed_.substr(0, prefix.size()), prefix);
  EXPECT_EQ(printed_.substr(printed_.size() - suffix.size()), suffix);
  std::string cost =
      printed_.substr(prefix.size(), printed_.size() - prefix.size() - suffix.size());
  // A cost may be negative, since the loop without timers can happen to take longer than the one
  // with them. A lone minus sign leaves an empty string, which the next check refuses.
  if (cost[0] == '-') cost.erase(0, 1);
  EXPECT_FALSE(cost.empty());
  EXPECT_EQ(cost.find_first_not_of("0123456789"), std::string::npos) << printed_;
}

TEST_F(TimersTest, TestTimersCountsEveryUseAndNestsTheMeasuredLoop) {
  // Claimed only to learn the address of the first record; after the reset, kivpfTestTimers takes
  // that record and the two behind it.
  KIVPTimer* first = kivpfGetTimer("probe");
  kivpfInitTimers();

  const int32_t cost = kivpfTestTimers();

  const KIVPTimer* with = first;
  const KIVPTimer* test = first + 1;
  const KIVPTimer* without = first + 2;
  EXPECT_STREQ(kivpfGetTimerName(with), "With timer timer");
  EXPECT_STREQ(kivpfGetTimerName(test), "Test Timer");
  EXPECT_STREQ(kivpfGetTimerName(without), "Without timer timer");
  EXPECT_EQ(kivpfGetTimesTurnedOn(with), 1);
  EXPECT_EQ(kivpfGetTimesTurnedOff(with), 1);
  EXPECT_EQ(kivpfGetTimesTurnedOn(test), 1000);
  EXPECT_EQ(kivpfGetTimesTurnedOff(test), 1000);
  EXPECT_EQ(kivpfGetTimesTurnedOn(without), 1);
  EXPECT_EQ(kivpfGetTimesTurnedOff(without), 1);
  // The real clock never runs backwards, and "With timer timer" encloses every stretch of
  // "Test Timer".
  EXPECT_GE(kivpfGetElapsedMicroSec(test), 0);
  EXPECT_GE(kivpfGetElapsedMicroSec(with), kivpfGetElapsedMicroSec(test));
  EXPECT_GE(kivpfGetElapsedMicroSec(without), 0);
  // The same division as in kivpfTestTimers, so both round towards zero: a difference of 1999
  // gives 1, one of -999 gives 0.
  EXPECT_EQ(cost, (kivpfGetElapsedMicroSec(with) - kivpfGetElapsedMicroSec(without)) / 1000);
}

TEST_F(TimersTest, InitUnassignsEveryRecordAndKeepsStartAndStop) {
  useFakeClock(3);
  KIVPTimer* records[kKivpfTimerCount];
  // The loop variable is a reference to the pointer, so the claimed records are kept in the array
  // for the checks below.
  for (KIVPTimer*& timer : records) {
    timer = kivpfGetTimer("busy");
    kivpfTurnOn(timer);
    kivpfTurnOff(timer);
  }
  // A copy, to compare with after the reset. At 3 microseconds a reading, record i starts at 6i +
  // 3 and stops at 6i + 6, so the last of 100 holds 597 and 600, which cannot be mistaken for
  // cleared fields.
  const KIVPTimer last = *records[kKivpfTimerCount - 1];

  kivpfInitTimers();

  for (const KIVPTimer* timer : records) {
    EXPECT_STREQ(kivpfGetTimerName(timer), "Unassigned Timer");
    EXPECT_EQ(kivpfGetElapsedMicroSec(timer), 0);
    EXPECT_EQ(kivpfGetTimesTurnedOn(timer), 0);
    EXPECT_EQ(kivpfGetTimesTurnedOff(timer), 0);
  }
  EXPECT_EQ(records[kKivpfTimerCount - 1]->startSeconds, last.startSeconds);
  EXPECT_EQ(records[kKivpfTimerCount - 1]->startMicroSeconds, last.startMicroSeconds);
  EXPECT_EQ(records[kKivpfTimerCount - 1]->stopSeconds, last.stopSeconds);
  EXPECT_EQ(records[kKivpfTimerCount - 1]->stopMicroSeconds, last.stopMicroSeconds);
  EXPECT_EQ(kivpfGetTimer("again"), records[0]);
}

// A name is only a label: kivpfGetTimer does not look for an earlier record of that name.
TEST_F(TimersTest, SameNameTwiceGivesTwoRecords) {
  KIVPTimer* first = kivpfGetTimer("twice");
  KIVPTimer* second = kivpfGetTimer("twice");
  EXPECT_NE(first, second);
  EXPECT_STREQ(kivpfGetTimerName(first), "twice");
  EXPECT_STREQ(kivpfGetTimerName(second), "twice");
}

TEST_F(TimersTest, GetTimerDoesNotResetCounters) {
  useFakeClock(5);
  KIVPTimer* timer = kivpfGetTimer("old");
  kivpfTurnOn(timer);
  kivpfTurnOff(timer);
  kivpfInitTimers();
  kivpfTurnOn(timer);  // turned on while unassigned, then handed out again
  // Handing out a record writes only its name. The count stays at 1 because the earlier use was
  // wiped by kivpfInitTimers and the later one came after it.
  ASSERT_EQ(kivpfGetTimer("new"), timer);
  EXPECT_EQ(kivpfGetTimesTurnedOn(timer), 1);
  EXPECT_STREQ(kivpfGetTimerName(timer), "new");
}

TEST_F(TimersTest, NameIsCutTo31CharactersAndNeverSpillsIntoTheNextRecord) {
  const std::string longest(31, 'n');
  struct Case {
    std::string given;
    std::string stored;
  };
  const Case cases[] = {
      {"", ""},
      {"x", "x"},
      {longest, longest},
      {longest + "y", longest},
      {std::string(200, 'z'), std::string(31, 'z')},
  };
  for (const Case& c : cases) {
    kivpfInitTimers();
    // This name has 32 characters and is cut to 31, so every usable byte is taken and a shorter
    // name stored later must clear what is left of it.
    KIVPTimer* timer = kivpfGetTimer("first fills the whole name field");
    KIVPTimer* next = kivpfGetTimer("next");
    // A mark in the neighbouring record: kivpfInitTimers keeps start times, so only a write past
    // the first record could change it.
    next->startSeconds = 0x5a5a5a5a;
    kivpfInitTimers();
    ASSERT_EQ(kivpfGetTimer(c.given.c_str()), timer);

    const char* name = kivpfGetTimerName(timer);
    EXPECT_EQ(name, timer->name);  // the field itself, not a copy
    EXPECT_EQ(std::string(name), c.stored);
    // Starts at the ending zero, so even for a 31-character name the last byte of the field is
    // checked.
    for (size_t i = c.stored.size(); i < kKivpfTimerNameSize; ++i) {
      EXPECT_EQ(timer->name[i], '\0') << "byte " << i << " of " << c.given;
    }
    EXPECT_EQ(next->startSeconds, 0x5a5a5a5a);
    EXPECT_STREQ(next->name, "Unassigned Timer");
  }
}

TEST_F(TimersTest, NullNameIsStoredEmpty) {
  EXPECT_STREQ(kivpfGetTimerName(kivpfGetTimer(nullptr)), "");
}

TEST_F(TimersTest, PastTheTableEveryCallGetsTheSharedOverflowRecordWhichIsNeverPrinted) {
  KIVPTimer* table[kKivpfTimerCount];
  for (int32_t i = 0; i < kKivpfTimerCount; ++i) {
    table[i] = kivpfGetTimer(("t" + std::to_string(i)).c_str());
    if (i > 0) {
      // The records lie next to each other in one array, which lets other tests reach them as
      // first + i.
      EXPECT_EQ(table[i], table[i - 1] + 1);
    }
  }
  KIVPTimer* overflow = kivpfGetTimer("one too many");
  ASSERT_NE(overflow, nullptr);
  EXPECT_EQ(kivpfGetTimer("another"), overflow);
  // The overflow record lies outside the table, so the report, which walks the table alone, cannot
  // come upon it.
  EXPECT_TRUE(overflow < table[0] || overflow > table[kKivpfTimerCount - 1]);
  EXPECT_STREQ(kivpfGetTimerName(overflow), "Overflow Timer");
  EXPECT_STREQ(kivpfGetTimerName(table[kKivpfTimerCount - 1]), "t99");

  // The cost is still measured soundly in records of its own.
  useFakeClock(7);
  // One use of the overflow record before the report; its count must still be 1 afterwards, which
  // shows that the cost measurement did not borrow it.
  kivpfTurnOn(overflow);
  kivpfTurnOff(overflow);
  kivpfPrintTimers();
  EXPECT_EQ(printed_.find("Overflow Timer"), std::string::npos);
  // With the table full, the measurement uses records local to kivpfTestTimers, so its timers
  // would not be listed by a later report either.
  EXPECT_EQ(printed_.find("With timer timer"), std::string::npos);
  EXPECT_NE(printed_.find("                           t99 "), std::string::npos);
  EXPECT_NE(printed_.find("Cost of timer use: 14 MicroSeconds"), std::string::npos) << printed_;
  EXPECT_EQ(kivpfGetTimesTurnedOn(overflow), 1);

  kivpfInitTimers();
  EXPECT_EQ(kivpfGetTimesTurnedOn(overflow), 0);
  EXPECT_STREQ(kivpfGetTimerName(overflow), "Overflow Timer");
  EXPECT_EQ(kivpfGetTimer("fresh"), table[0]);
}

TEST_F(TimersTest, TurnOffAddsTheStretchAcrossMinuteAndHourBoundaries) {
  struct Case {
    int32_t onSeconds, onMicro, offSeconds, offMicro;
    int32_t elapsed;
  };
  // In the first case the microseconds go down while the seconds go up: 1 * 1000000 + (10000 -
  // 990000) = 20000. The third gives 2 * 1000000 - 250000 = 1750000, and the last, with no time
  // passed, gives 0 but still counts as a use.
  const Case cases[] = {
      {59, 990000, 60, 10000, 20000},  // 59.99 s past a minute to 0.01 s past the next
      {3599, 999999, 3600, 0, 1},
      {86399, 500000, 86401, 250000, 1750000},
      {12, 300000, 12, 300000, 0},
  };
  useFakeClock(0);
  for (const Case& c : cases) {
    // A new record for each case, so elapsed time and counts start at zero.
    KIVPTimer* timer = kivpfGetTimer("boundary");
    setFakeTime(c.onSeconds, c.onMicro);
    kivpfTurnOn(timer);
    setFakeTime(c.offSeconds, c.offMicro);
    kivpfTurnOff(timer);
    EXPECT_EQ(kivpfGetElapsedMicroSec(timer), c.elapsed) << c.onSeconds << "." << c.onMicro;
    EXPECT_EQ(timer->startSeconds, c.onSeconds);
    EXPECT_EQ(timer->startMicroSeconds, c.onMicro);
    EXPECT_EQ(timer->stopSeconds, c.offSeconds);
    EXPECT_EQ(timer->stopMicroSeconds, c.offMicro);
    EXPECT_EQ(kivpfGetTimesTurnedOn(timer), 1);
    EXPECT_EQ(kivpfGetTimesTurnedOff(timer), 1);
  }
}

TEST_F(TimersTest, StretchesAccumulate) {
  useFakeClock(0);
  KIVPTimer* timer = kivpfGetTimer("twice measured");
  // Each stretch runs from 999000 in one second to 1000 in the next, which is 2000 microseconds;
  // two of them make 4000.
  for (int32_t start : {10, 20}) {
    setFakeTime(start, 999000);
    kivpfTurnOn(timer);
    setFakeTime(start + 1, 1000);
    kivpfTurnOff(timer);
  }
  EXPECT_EQ(kivpfGetElapsedMicroSec(timer), 4000);
  EXPECT_EQ(kivpfGetTimesTurnedOn(timer), 2);
  EXPECT_EQ(kivpfGetTimesTurnedOff(timer), 2);
}

TEST_F(TimersTest, ElapsedAndCountsStopAtTheLimitInsteadOfWrapping) {
  useFakeClock(0);
  KIVPTimer* timer = kivpfGetTimer("long");
  // Only 5 microseconds of room are left and the stretch adds 100000000, so a plain 32-bit sum
  // would overflow.
  timer->elapsedMicroSeconds = INT32_MAX - 5;
  timer->timesTurnedOn = INT32_MAX;
  timer->timesTurnedOff = INT32_MAX;
  setFakeTime(100, 0);
  kivpfTurnOn(timer);
  setFakeTime(200, 0);  // 100 seconds more than the field can hold
  kivpfTurnOff(timer);
  EXPECT_EQ(kivpfGetElapsedMicroSec(timer), INT32_MAX);
  EXPECT_EQ(kivpfGetTimesTurnedOn(timer), INT32_MAX);
  EXPECT_EQ(kivpfGetTimesTurnedOff(timer), INT32_MAX);
}

TEST_F(TimersTest, NullClockRestoresTheRealClock) {
  useFakeClock(0);
  setFakeTime(7, 7);
  KIVPClockReading reading;
  kivpfReadClock(&reading, &kivpgDummyTimeZone);
  EXPECT_EQ(reading.seconds, 7);
  EXPECT_EQ(reading.microSeconds, 7);

  kivpfSetClock(nullptr);
  kivpfReadClock(&reading, &kivpgDummyTimeZone);
  KIVPClockReading later;
  kivpfReadClock(&later, &kivpgDummyTimeZone);
  EXPECT_GE(reading.microSeconds, 0);
  EXPECT_LT(reading.microSeconds, 1000000);
  // Widened to 64 bits before multiplying, since in 32 bits the product would overflow from 2148
  // seconds on. Equal readings pass, as two calls may fall in the same microsecond.
  EXPECT_GE(static_cast<int64_t>(later.seconds) * 1000000 + later.microSeconds,
            static_cast<int64_t>(reading.seconds) * 1000000 + reading.microSeconds);
  EXPECT_EQ(kivpgDummyTimeZone.minutesWest, 0);
  EXPECT_EQ(kivpgDummyTimeZone.daylightSavingTime, 0);
}

// The state of a freshly loaded library can only be seen in a process that has not yet
// touched the timers: the test below runs the disabled one in a new copy of this program.
constexpr char kFreshChildVariable[] = "KIVP_TIMERS_FRESH_CHILD";
// Differs from what the test program itself returns, so a child whose filter matched nothing, or
// which skipped the test, and so ended with 0, does not pass for a success.
constexpr int kFreshChildPassed = 42;

// Does not use the fixture, whose SetUp would call kivpfInitTimers and destroy the very state to
// be seen. The variable keeps it from running when someone merely enables disabled tests.
TEST(TimersFreshProcess, DISABLED_Child) {
  if (std::getenv(kFreshChildVariable) == nullptr) GTEST_SKIP();
  KIVPTimer* first = kivpfGetTimer("first");
  ASSERT_NE(first, nullptr);
  ASSERT_STREQ(kivpfGetTimerName(first), "first");
  ASSERT_EQ(kivpfGetElapsedMicroSec(first), 0);
  ASSERT_EQ(kivpfGetTimesTurnedOn(first), 0);
  ASSERT_EQ(kivpfGetTimesTurnedOff(first), 0);
  ASSERT_EQ(first->startSeconds, 0);
  ASSERT_EQ(first->stopMicroSeconds, 0);
  for (int32_t i = 1; i < kKivpfTimerCount; ++i) {
    ASSERT_EQ(kivpfGetTimer("more"), first + i);
  }
  // The records 1 to 99 were taken in the loop, so this call is the first past the table.
  ASSERT_STREQ(kivpfGetTimerName(kivpfGetTimer("one too many")), "Overflow Timer");
  kivpfInitTimers();
  ASSERT_EQ(kivpfGetTimer("again"), first);
  // Reached only when every ASSERT above held, since a failed one returns from the test; it ends
  // the process before the test framework can set its own exit code.
  std::_Exit(kFreshChildPassed);
}

TEST(TimersFreshProcess, FirstGetTimerWithoutInitReturnsTheFirstRecordWithZeroCounters) {
  pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    setenv(kFreshChildVariable, "1", 1);
    // A fork alone would inherit the timer state earlier tests have left; executing the program
    // again loads it afresh. The call returns only on failure, which the exit code 127 then
    // reports.
    execl("/proc/self/exe", "/proc/self/exe", "--gtest_also_run_disabled_tests",
          "--gtest_filter=TimersFreshProcess.DISABLED_Child", static_cast<char*>(nullptr));
    std::_Exit(127);
  }
  int status = 0;
  pid_t done = 0;
  // WNOHANG gives 0 while the child runs, so the loop polls 3000 times 10 ms. The child's id or an
  // error of -1 ends it early.
  for (int waited = 0; waited < 3000 && done == 0; ++waited) {  // up to 30 seconds
    done = waitpid(child, &status, WNOHANG);
    if (done == 0) usleep(10000);
  }
  if (done == 0) {
    kill(child, SIGKILL);
    // Collects the killed child, so that no zombie stays behind in the test process.
    waitpid(child, &status, 0);
    FAIL() << "the child did not finish";
  }
  // An exit code has a meaning only when the child exited by itself; one ended by a signal fails
  // here.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), kFreshChildPassed);
}

}  // namespace
