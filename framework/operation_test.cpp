// The context of one operation: the settings it reads once, the file system and clock in
// use when it begins, and the waits for held files that follow them.
#include "framework/operation.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <string>

#include "fake_clock.h"
#include "framework/file_open.h"
#include "kivp/system_services.h"
#include "memory_file_system.h"
#include "scoped_environment_variable.h"
#include "temporary_directory.h"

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

// A wait for a file that another opener holds follows the operation's settings and sleeps
// on its clock; an operation that asks for no wait makes one attempt.
TEST(OperationTest, AnOpenWaitsForAHeldFileAsItsOperationSays) {
  TemporaryDirectory directory;
  std::string path = directory.File("held");
  int32_t holder =
      kivpFileOpen(path.c_str(), KIVP_OPEN_READWRITE | KIVP_OPEN_CREATE, KIVP_SHARE_DENY_READ_WRITE,
                   KIVP_PERMISSION_READ | KIVP_PERMISSION_WRITE);
  ASSERT_NE(holder, -1);
  struct Case {
    const char* name;
    bool waits;
    int32_t attempts;
    std::chrono::milliseconds slept;
  };
  const Case cases[] = {
      {"waits", true, 0, std::chrono::milliseconds(2000)},
      {"without waiting", false, 1, std::chrono::milliseconds(0)},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.name);
    ScopedEnvironmentVariable retries("KIVP_RETRY", "2");
    ScopedEnvironmentVariable pause("KIVP_RETRYI", "0");
    FakeClock clock;
    KIVPOperation operation(kivpFileSystem(), &clock);
    std::optional<KIVPOpenWithoutWaiting> once;
    if (!each.waits) once.emplace(&operation);
    KIVPOpenOptions options;
    options.operation = &operation;
    KIVPFileOpenProbe probe;
    EXPECT_EQ(kivpFileOpenProbed(path.c_str(), KIVP_OPEN_READ, KIVP_SHARE_DENY_WRITE, 0, &probe,
                                 AT_FDCWD, &options),
              -1);
    EXPECT_EQ(errno, EACCES);
    if (each.waits) {
      // The attempts go on until the wait the settings allow has passed on the clock.
      EXPECT_GT(probe.attempts, 2);
      EXPECT_GE(clock.Slept(), each.slept);
    } else {
      EXPECT_EQ(probe.attempts, each.attempts);
      EXPECT_EQ(clock.Sleeps(), 0);
    }
  }
  close(holder);
}

}  // namespace
