// The context of one operation: the settings it reads once, and the file system and clock
// in use when it begins.
#include "framework/operation.h"

#include <gtest/gtest.h>

#include "fake_clock.h"
#include "memory_file_system.h"
#include "scoped_environment_variable.h"

namespace {

TEST(OperationTest, SettingsAreReadOnceWhenTheOperationBegins) {
  struct Case {
    const char* sync;
    const char* retries;
    const char* pause;
    const char* compact;
    const char* conflicts;
    KIVPOperationSettings expected;
  };
  const Case cases[] = {
      {"0", "2", "0", "0.25", "1", {false, 2, 1, std::chrono::milliseconds(2000), 0.25, true}},
      {"1", "0", "-1", "0", "0", {true, 0, 0, std::chrono::milliseconds(0), 0, false}},
      {"", "", "", "", "", {true, 20, 4, std::chrono::milliseconds(80000), 0.5, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sync);
    ScopedEnvironmentVariable sync("KIVP_SYNC", c.sync);
    ScopedEnvironmentVariable retries("KIVP_RETRY", c.retries);
    ScopedEnvironmentVariable pause("KIVP_RETRYI", c.pause);
    ScopedEnvironmentVariable compact("KIVP_COMPACT", c.compact);
    ScopedEnvironmentVariable conflicts("KIVP_CONFLICTS", c.conflicts);
    KIVPOperation operation;
    // A change during the operation is seen by the next one only.
    ScopedEnvironmentVariable changed("KIVP_SYNC", c.expected.sync ? "0" : "1");
    const KIVPOperationSettings& read = operation.Settings();
    EXPECT_EQ(read.sync, c.expected.sync);
    EXPECT_EQ(read.openRetries, c.expected.openRetries);
    EXPECT_EQ(read.openRetryPauseSeconds, c.expected.openRetryPauseSeconds);
    EXPECT_EQ(read.openWaitLimit, c.expected.openWaitLimit);
    EXPECT_EQ(read.compactionFraction, c.expected.compactionFraction);
    EXPECT_EQ(read.conflictsRefused, c.expected.conflictsRefused);
    EXPECT_NE(KIVPOperation().Settings().sync, c.expected.sync);
  }
}

TEST(OperationTest, TheFileSystemAndClockAreThoseInUseWhenItBegins) {
  MemoryFileSystem fileSystem;
  FakeClock clock;
  KIVPFileSystem* previous = kivpUseFileSystem(&fileSystem);
  KIVPOperation during;
  {
    ScopedClock faked(&clock);
    KIVPOperation faking;
    EXPECT_EQ(faking.Clock(), &clock);
    EXPECT_EQ(faking.FileSystem(), &fileSystem);
    EXPECT_NE(during.Clock(), &clock);
  }
  kivpUseFileSystem(previous);
  EXPECT_EQ(during.FileSystem(), &fileSystem);
  EXPECT_EQ(KIVPOperation().FileSystem(), previous);
  EXPECT_EQ(KIVPOperation().NameSpace(), nullptr);
  EXPECT_EQ(KIVPOperation().References(), nullptr);
}

}  // namespace
