#include "framework/file_open.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <ostream>
#include <string>
#include <thread>

#include "child_process.h"
#include "framework/framework_mutex.h"
#include "kivp/system_services.h"
#include "scoped_environment_variable.h"
#include "temporary_directory.h"
#include "unprivileged_user.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr int32_t kReadWrite = KIVP_PERMISSION_READ | KIVP_PERMISSION_WRITE;
constexpr milliseconds kChildWait{10000};

struct OpenResult {
  int32_t fd;
  int error;
  KIVPFileOpenProbe probe;
};

OpenResult Open(const std::string& path, int32_t flags, int32_t share) {
  OpenResult result{};
  result.fd = kivpFileOpenProbed(path.c_str(), flags, share, kReadWrite, &result.probe);
  result.error = errno;
  return result;
}

class FileOpenTest : public testing::Test {
 protected:
  // Sets the retry settings for the rest of the test (restored afterwards).
  void SetRetries(const char* retry, const char* interval) {
    retry_.emplace("KIVP_RETRY", retry);
    interval_.emplace("KIVP_RETRYI", interval);
  }

  // A file of the test directory with some content.
  std::string ExistingFile(const char* name = "group") {
    std::string path = dir_.File(name);
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, "data", 4), 4);
    close(fd);
    return path;
  }

  TemporaryDirectory dir_;
  std::optional<ScopedEnvironmentVariable> retry_;
  std::optional<ScopedEnvironmentVariable> interval_;
};

TEST_F(FileOpenTest, MissingFileWithoutCreateFailsAtOnce) {
  SetRetries("5", "10");
  OpenResult opened = Open(dir_.File("missing"), KIVP_OPEN_READWRITE, KIVP_SHARE_DENY_WRITE);
  EXPECT_EQ(opened.fd, -1);
  EXPECT_EQ(opened.error, ENOENT);
  EXPECT_EQ(opened.probe.attempts, 1);
  EXPECT_EQ(opened.probe.pauses, 0);
}

TEST_F(FileOpenTest, BackslashIsADirectorySeparator) {
  ASSERT_TRUE(std::filesystem::create_directory(dir_.File("sub")));
  std::string path = dir_.path() + "\\sub\\p0000000";
  int32_t fd = kivpFileOpen(path.c_str(), KIVP_OPEN_READWRITE | KIVP_OPEN_CREATE,
                            KIVP_SHARE_DENY_NONE, kReadWrite);
  ASSERT_GE(fd, 0);
  close(fd);
  EXPECT_TRUE(std::filesystem::exists(dir_.File("sub/p0000000")));
}

TEST_F(FileOpenTest, HandleIsNotInheritedByExecutedPrograms) {
  int32_t fd = kivpFileOpen(ExistingFile().c_str(), KIVP_OPEN_READ, KIVP_SHARE_DENY_NONE, 0);
  ASSERT_GE(fd, 0);
  EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  close(fd);
}

TEST_F(FileOpenTest, NonBlockingOpenOfAFifoDoesNotWaitForTheOtherEnd) {
  std::string path = dir_.File("fifo");
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  int32_t fd =
      kivpFileOpen(path.c_str(), KIVP_OPEN_READ | KIVP_OPEN_NONBLOCK, KIVP_SHARE_DENY_NONE, 0);
  ASSERT_GE(fd, 0);
  EXPECT_NE(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
  close(fd);
}

TEST_F(FileOpenTest, CreatedFileGetsThePermissionLessTheMask) {
  struct Case {
    int32_t permission;
    mode_t mode;
  } cases[] = {{kReadWrite, 0644}, {KIVP_PERMISSION_READ, 0444}, {0, 0}};
  mode_t oldMask = umask(022);
  int n = 0;
  for (const Case& c : cases) {
    std::string path = dir_.File("created" + std::to_string(n++));
    int32_t fd = kivpFileOpen(path.c_str(), KIVP_OPEN_WRITE | KIVP_OPEN_CREATE,
                              KIVP_SHARE_DENY_NONE, c.permission);
    EXPECT_GE(fd, 0);
    struct stat status {};
    EXPECT_EQ(fstat(fd, &status), 0);
    EXPECT_EQ(status.st_mode & 0777, c.mode) << c.permission;
    close(fd);
  }
  umask(oldMask);
}

TEST_F(FileOpenTest, ExclusiveCreationFailsWhenTheFileExists) {
  SetRetries("5", "10");
  std::string path = dir_.File("fresh");
  OpenResult first = Open(path, KIVP_OPEN_READWRITE | KIVP_OPEN_EXCLUSIVE, KIVP_SHARE_DENY_NONE);
  ASSERT_GE(first.fd, 0);
  close(first.fd);
  OpenResult second = Open(path, KIVP_OPEN_READWRITE | KIVP_OPEN_EXCLUSIVE, KIVP_SHARE_DENY_NONE);
  EXPECT_EQ(second.fd, -1);
  EXPECT_EQ(second.error, EEXIST);
  EXPECT_EQ(second.probe.attempts, 1);
}

TEST_F(FileOpenTest, ArgumentsOutOfRangeFailWithInvalidArgument) {
  struct Case {
    const char* label;
    int32_t flags;
    int32_t share;
    int32_t permission;
  } cases[] = {
      {"unknown flag", KIVP_OPEN_READ | 0x8000, KIVP_SHARE_DENY_NONE, 0},
      {"two access modes", KIVP_OPEN_WRITE | KIVP_OPEN_READWRITE, KIVP_SHARE_DENY_NONE, 0},
      {"share mode", KIVP_OPEN_READ, 3, 0},
      {"negative share mode", KIVP_OPEN_READ, -1, 0},
      {"permission", KIVP_OPEN_READ, KIVP_SHARE_DENY_NONE, 0x10},
      {"truncate read-only", KIVP_OPEN_READ | KIVP_OPEN_TRUNCATE, KIVP_SHARE_DENY_NONE, 0},
  };
  std::string path = ExistingFile();
  for (const Case& c : cases) {
    KIVPFileOpenProbe probe;
    errno = 0;
    EXPECT_EQ(kivpFileOpenProbed(path.c_str(), c.flags, c.share, c.permission, &probe), -1)
        << c.label;
    EXPECT_EQ(errno, EINVAL) << c.label;
    EXPECT_EQ(probe.attempts, 0) << c.label;
  }
  errno = 0;
  EXPECT_EQ(kivpFileOpen(nullptr, KIVP_OPEN_READ, KIVP_SHARE_DENY_NONE, 0), -1);
  EXPECT_EQ(errno, EINVAL);
}

struct ShareCase {
  const char* label;
  int32_t firstAccess;
  int32_t firstShare;
  int32_t secondAccess;
  int32_t secondShare;
  bool admitted;
};

void PrintTo(const ShareCase& c, std::ostream* os) { *os << c.label; }

class ShareModeTest : public FileOpenTest, public testing::WithParamInterface<ShareCase> {};

TEST_P(ShareModeTest, SecondOpenInTheSameProcessMeetsTheFirstOnesShareMode) {
  SetRetries("0", "-1");
  const ShareCase& c = GetParam();
  std::string path = ExistingFile();
  OpenResult first = Open(path, c.firstAccess, c.firstShare);
  ASSERT_GE(first.fd, 0);
  OpenResult second = Open(path, c.secondAccess, c.secondShare);
  if (c.admitted) {
    EXPECT_GE(second.fd, 0);
  } else {
    EXPECT_EQ(second.fd, -1);
    EXPECT_EQ(second.error, EACCES);
  }
  if (second.fd >= 0) close(second.fd);
  close(first.fd);
  OpenResult afterClose = Open(path, c.secondAccess, c.secondShare);
  EXPECT_GE(afterClose.fd, 0) << "the share mode must end with the handle";
  if (afterClose.fd >= 0) close(afterClose.fd);
}

constexpr int32_t R = KIVP_OPEN_READ;
constexpr int32_t W = KIVP_OPEN_WRITE;
constexpr int32_t RW = KIVP_OPEN_READWRITE;
constexpr int32_t kNone = KIVP_SHARE_DENY_NONE;
constexpr int32_t kWrite = KIVP_SHARE_DENY_WRITE;
constexpr int32_t kAll = KIVP_SHARE_DENY_READ_WRITE;

INSTANTIATE_TEST_SUITE_P(
    Modes, ShareModeTest,
    testing::Values(ShareCase{"WriterDenyingWritesExcludesReaderDenyingWrites", RW, kWrite, R,
                              kWrite, false},
                    ShareCase{"WriterDenyingWritesExcludesWriter", RW, kWrite, W, kWrite, false},
                    ShareCase{"ReadersDenyingWritesShare", R, kWrite, R, kWrite, true},
                    ShareCase{"ReaderDenyingWritesExcludesWriter", R, kWrite, RW, kWrite, false},
                    ShareCase{"DenyAllExcludesReader", RW, kAll, R, kWrite, false},
                    ShareCase{"ReadOnlyDenyAllExcludesReader", R, kAll, R, kWrite, false},
                    ShareCase{"DenyAllExcludesDenyAll", RW, kAll, RW, kAll, false},
                    ShareCase{"DenyNoneOpenerIsNeverRefused", RW, kAll, R, kNone, true},
                    ShareCase{"DenyNoneTakesNoLock", RW, kNone, RW, kAll, true}),
    [](const testing::TestParamInfo<ShareCase>& info) { return std::string(info.param.label); });

TEST_F(FileOpenTest, RefusedTruncatingOpenLeavesTheFileAlone) {
  SetRetries("0", "-1");
  std::string path = ExistingFile();
  OpenResult holder = Open(path, RW, kWrite);
  ASSERT_GE(holder.fd, 0);
  OpenResult truncating = Open(path, RW | KIVP_OPEN_TRUNCATE, kWrite);
  EXPECT_EQ(truncating.fd, -1);
  EXPECT_EQ(truncating.error, EACCES);
  EXPECT_EQ(std::filesystem::file_size(path), 4u);
  close(holder.fd);
  truncating = Open(path, RW | KIVP_OPEN_TRUNCATE, kWrite);
  ASSERT_GE(truncating.fd, 0);
  EXPECT_EQ(std::filesystem::file_size(path), 0u);
  close(truncating.fd);
}

struct RetryCase {
  const char* retry;
  const char* interval;
  int32_t attempts;
};

void PrintTo(const RetryCase& c, std::ostream* os) {
  *os << "retry " << testing::PrintToString(std::string(c.retry)) << " interval "
      << testing::PrintToString(std::string(c.interval)) << " makes " << c.attempts << " attempts";
}

class RetryCountTest : public FileOpenTest, public testing::WithParamInterface<RetryCase> {};

// Every interval here gives no pause, so the cases run at once.
TEST_P(RetryCountTest, HeldFileIsTriedOneTimeMoreThanTheRetrySetting) {
  SetRetries(GetParam().retry, GetParam().interval);
  std::string path = ExistingFile();
  OpenResult holder = Open(path, RW, kAll);
  ASSERT_GE(holder.fd, 0);
  OpenResult waiting = Open(path, RW, kAll);
  EXPECT_EQ(waiting.fd, -1);
  EXPECT_EQ(waiting.error, EACCES);
  EXPECT_EQ(waiting.probe.attempts, GetParam().attempts);
  EXPECT_EQ(waiting.probe.pauses, GetParam().attempts - 1);
  close(holder.fd);
}

INSTANTIATE_TEST_SUITE_P(Settings, RetryCountTest,
                         testing::Values(RetryCase{"0", "-1", 1}, RetryCase{"3", "-1", 4},
                                         RetryCase{"-4", "-1", 1}, RetryCase{"2", "-9", 3},
                                         RetryCase{"2x", "-1 second", 3},
                                         RetryCase{"no", "-1", 1}));

TEST_F(FileOpenTest, IntervalBelowMinusOneGivesNoPause) {
  SetRetries("2", "-100");
  std::string path = ExistingFile();
  OpenResult holder = Open(path, RW, kAll);
  ASSERT_GE(holder.fd, 0);
  auto start = std::chrono::steady_clock::now();
  OpenResult waiting = Open(path, RW, kAll);
  EXPECT_LT(std::chrono::steady_clock::now() - start, seconds(1));
  EXPECT_EQ(waiting.probe.attempts, 3);
  close(holder.fd);
}

// The waiting thread holds the framework mutex twice while it waits for the file; the
// holding thread can only let the file go under the mutex, which it gets between attempts.
class MutexDuringRetriesTest : public FileOpenTest {
 protected:
  struct Outcome {
    OpenResult waiting;
    long depthAfterOpen = -1;
  };

  Outcome WaitWhileHolderLetsGoUnderTheMutex() {
    std::string path = ExistingFile();
    OpenResult holder = Open(path, RW, kAll);
    EXPECT_GE(holder.fd, 0);
    std::promise<void> waiterHoldsMutex;
    Outcome outcome;
    std::thread waiter([&] {
      KIVPFrameworkLock outer;
      KIVPFrameworkLock inner;
      waiterHoldsMutex.set_value();
      outcome.waiting = Open(path, RW, kAll);
      outcome.depthAfterOpen = kivMutexReleaseAll(kivpFrameworkMutex());
      kivMutexRequestDepth(kivpFrameworkMutex(), outcome.depthAfterOpen);
    });
    waiterHoldsMutex.get_future().wait();
    {
      KIVPFrameworkLock lock;
      close(holder.fd);
    }
    waiter.join();
    if (outcome.waiting.fd >= 0) close(outcome.waiting.fd);
    return outcome;
  }
};

TEST_F(MutexDuringRetriesTest, PauseLetsOtherThreadsTakeTheFrameworkMutex) {
  SetRetries("5", "0");
  Outcome outcome = WaitWhileHolderLetsGoUnderTheMutex();
  EXPECT_GE(outcome.waiting.fd, 0);
  EXPECT_GE(outcome.waiting.probe.attempts, 2);
  EXPECT_EQ(outcome.depthAfterOpen, 2);
}

TEST_F(MutexDuringRetriesTest, RetriesWithoutPauseStillLetOtherThreadsTakeTheFrameworkMutex) {
  SetRetries("200000", "-1");
  Outcome outcome = WaitWhileHolderLetsGoUnderTheMutex();
  EXPECT_GE(outcome.waiting.fd, 0);
  EXPECT_GE(outcome.waiting.probe.attempts, 2);
  EXPECT_EQ(outcome.depthAfterOpen, 2);
}

// A child process holds the file with a share mode that excludes the parent's open until
// the parent asks it to let go.
class OtherProcessTest : public FileOpenTest {
 protected:
  static constexpr char kHeld = 'h';
  static constexpr char kLetGo = 'g';
  static constexpr char kLetGoDone = 'd';

  void StartHolder(const std::string& path) {
    child_.emplace([path](const ProcessChannel& parent) {
      int32_t fd = kivpFileOpen(path.c_str(), KIVP_OPEN_READWRITE, KIVP_SHARE_DENY_READ_WRITE, 0);
      if (fd < 0) return 2;
      parent.Send(kHeld);
      std::optional<char> order = parent.Receive(kChildWait);
      close(fd);
      parent.Send(kLetGoDone);
      return order == kLetGo ? 0 : 3;
    });
    ASSERT_TRUE(child_->started());
    ASSERT_EQ(child_->channel().Receive(kChildWait), kHeld);
  }

  void LetGo() {
    child_->channel().Send(kLetGo);
    EXPECT_EQ(child_->channel().Receive(kChildWait), kLetGoDone);
  }

  std::optional<ChildProcess> child_;
};

TEST_F(OtherProcessTest, OpenSucceedsAsSoonAsTheOtherProcessLetsGo) {
  SetRetries("5", "0");
  std::string path = ExistingFile();
  StartHolder(path);
  OpenResult opened{};
  opened.probe.beforePause = [this, &opened] {
    if (opened.probe.pauses == 0) LetGo();
  };
  opened.fd = kivpFileOpenProbed(path.c_str(), RW, kWrite, 0, &opened.probe);
  EXPECT_GE(opened.fd, 0);
  EXPECT_EQ(opened.probe.attempts, 2);
  EXPECT_EQ(opened.probe.pauses, 1);
  EXPECT_EQ(child_->Wait(kChildWait), 0);
  if (opened.fd >= 0) close(opened.fd);
}

// Two retries one second apart: the open tries every few milliseconds for those 2 s.
TEST_F(OtherProcessTest, GivesUpWithAccessDeniedOnceTheTimeOfTheRetriesHasPassed) {
  SetRetries("2", "0");
  std::string path = ExistingFile();
  StartHolder(path);
  auto start = std::chrono::steady_clock::now();
  OpenResult opened = Open(path, RW, kWrite);
  auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(opened.fd, -1);
  EXPECT_EQ(opened.error, EACCES);
  EXPECT_GT(opened.probe.attempts, 3);
  EXPECT_EQ(opened.probe.pauses, opened.probe.attempts - 1);
  EXPECT_GE(waited, seconds(2));
  EXPECT_LT(waited, seconds(10));
  LetGo();
  EXPECT_EQ(child_->Wait(kChildWait), 0);
}

// With one-second pauses an open used to find the file again only at the next whole
// second; it now goes on within a few milliseconds of the other process letting go.
TEST_F(OtherProcessTest, OpenReturnsSoonAfterTheOtherProcessLetsGo) {
  SetRetries("20", "0");
  std::string path = ExistingFile();
  StartHolder(path);
  auto start = std::chrono::steady_clock::now();
  std::optional<std::chrono::steady_clock::time_point> letGo;
  OpenResult opened{};
  opened.probe.beforePause = [&] {
    if (!letGo && std::chrono::steady_clock::now() - start >= milliseconds(100)) {
      LetGo();
      letGo = std::chrono::steady_clock::now();
    }
  };
  opened.fd = kivpFileOpenProbed(path.c_str(), RW, kWrite, 0, &opened.probe);
  auto opening = std::chrono::steady_clock::now();
  ASSERT_GE(opened.fd, 0);
  ASSERT_TRUE(letGo.has_value());
  EXPECT_LT(opening - *letGo, milliseconds(500));
  EXPECT_EQ(child_->Wait(kChildWait), 0);
  close(opened.fd);
}

// A file whose permission bits refuse the access is no file held by another opener: the
// open fails at once, however long the settings would wait. Permission bits do not hold
// for root, so the open is made by a child that runs as an unprivileged user.
TEST_F(FileOpenTest, FileThatRefusesTheAccessFailsAtOnceWithoutWaiting) {
  SetRetries("5", "10");
  std::string path = ExistingFile();
  ASSERT_EQ(chmod(path.c_str(), 0444), 0);
  ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
  ChildProcess child([&](const ProcessChannel&) {
    if (!BecomeUnprivilegedIn(dir_.path())) return kNoUnprivilegedAccess;
    OpenResult opened = Open(path, RW, kWrite);
    if (opened.fd != -1 || opened.error != EACCES) return 3;
    if (opened.probe.attempts != 1) return 4;
    OpenResult reading = Open(path, R, kWrite);
    return reading.fd >= 0 ? 0 : 5;
  });
  ASSERT_TRUE(child.started());
  int result = child.Wait(kChildWait);
  if (result == kNoUnprivilegedAccess)
    GTEST_SKIP() << "no unprivileged user reaches " << dir_.path();
  EXPECT_EQ(result, 0);
}

TEST_F(OtherProcessTest, ReaderDenyingNothingIsNotHeldUp) {
  SetRetries("5", "10");
  std::string path = ExistingFile();
  StartHolder(path);
  OpenResult opened = Open(path, R, kNone);
  EXPECT_GE(opened.fd, 0);
  EXPECT_EQ(opened.probe.attempts, 1);
  if (opened.fd >= 0) close(opened.fd);
  LetGo();
  EXPECT_EQ(child_->Wait(kChildWait), 0);
}

}  // namespace
