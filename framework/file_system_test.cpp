#include "framework/file_system.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "kivp/system_services.h"
#include "scoped_environment_variable.h"
#include "temporary_directory.h"
#include "text_medium.h"

namespace {

class FileSystemTest : public testing::Test {
 protected:
  void TearDown() override {
    kivpClearIoFaults();
    kivpSetOpenProbe(nullptr);
  }

  TemporaryDirectory dir_;
  ScopedEnvironmentVariable retry_{"KIVP_RETRY", "0"};
};

struct SyncSettingCase {
  const char* value;  // null: unset
  bool enabled;
};

TEST_F(FileSystemTest, SyncSettingForcesUnlessItIsZero) {
  const SyncSettingCase cases[] = {
      {nullptr, true}, {"", true},  {"1", true},   {"0", false},
      {" 0", false},   {"2", true}, {"no", false},  // no digits read as 0
  };
  for (const SyncSettingCase& c : cases) {
    SCOPED_TRACE(c.value != nullptr ? c.value : "(unset)");
    ScopedEnvironmentVariable sync("KIVP_SYNC", c.value);
    EXPECT_EQ(kivpSyncEnabled(), c.enabled);
  }
}

TEST_F(FileSystemTest, SyncOfABadDescriptorFailsOnlyWhenForcing) {
  {
    ScopedEnvironmentVariable sync("KIVP_SYNC", "1");
    EXPECT_EQ(kivpSyncFileDescriptor(-1), EBADF);
  }
  ScopedEnvironmentVariable sync("KIVP_SYNC", "0");
  EXPECT_EQ(kivpSyncFileDescriptor(-1), 0);
}

TEST_F(FileSystemTest, SystemPathTurnsBackslashesIntoSeparators) {
  EXPECT_EQ(kivpSystemPath(".\\p0000000"), "./p0000000");
  EXPECT_EQ(kivpSystemPath("a\\b/c"), "a/b/c");
  EXPECT_EQ(kivpSystemPath(nullptr), "");
}

TEST_F(FileSystemTest, ReplaceFileMovesTheNewFileOverTheOld) {
  for (const char* sync : {"0", "1"}) {
    SCOPED_TRACE(sync);
    ScopedEnvironmentVariable setting("KIVP_SYNC", sync);
    ASSERT_TRUE(WriteFileBytes(dir_.File("old"), "old"));
    ASSERT_TRUE(WriteFileBytes(dir_.File("new"), "new"));
    std::string from = dir_.path() + "\\new";
    EXPECT_EQ(kivpReplaceFile(from.c_str(), dir_.File("old").c_str()), 0);
    EXPECT_EQ(ReadFileBytes(dir_.File("old")), "new");
    EXPECT_NE(access(dir_.File("new").c_str(), F_OK), 0);
  }
}

TEST_F(FileSystemTest, FailedReplaceLeavesTheOldFile) {
  ASSERT_TRUE(WriteFileBytes(dir_.File("old"), "old"));
  EXPECT_EQ(kivpReplaceFile(dir_.File("missing").c_str(), dir_.File("old").c_str()), ENOENT);
  EXPECT_EQ(kivpReplaceFile(nullptr, dir_.File("old").c_str()), EINVAL);
  ASSERT_TRUE(WriteFileBytes(dir_.File("new"), "new"));
  kivpInjectIoFault(KIVPIoOperation::kRename, 1, ENOSPC);
  EXPECT_EQ(kivpReplaceFile(dir_.File("new").c_str(), dir_.File("old").c_str()), ENOSPC);
  EXPECT_EQ(ReadFileBytes(dir_.File("old")), "old");
  EXPECT_EQ(kivpReplaceFile(dir_.File("new").c_str(), dir_.File("old").c_str()), 0);
  EXPECT_EQ(ReadFileBytes(dir_.File("old")), "new");
}

TEST_F(FileSystemTest, PlacingANewFileNeverReplacesOne) {
  ASSERT_TRUE(WriteFileBytes(dir_.File("first"), "first"));
  EXPECT_EQ(kivpPlaceNewFile(dir_.File("first").c_str(), dir_.File("g").c_str()), 0);
  EXPECT_EQ(ReadFileBytes(dir_.File("g")), "first");
  EXPECT_NE(access(dir_.File("first").c_str(), F_OK), 0);
  ASSERT_TRUE(WriteFileBytes(dir_.File("second"), "second"));
  EXPECT_EQ(kivpPlaceNewFile(dir_.File("second").c_str(), dir_.File("g").c_str()), EEXIST);
  EXPECT_EQ(ReadFileBytes(dir_.File("g")), "first");
  kivpInjectIoFault(KIVPIoOperation::kRename, 1, EIO);
  EXPECT_EQ(kivpPlaceNewFile(dir_.File("second").c_str(), dir_.File("other").c_str()), EIO);
  EXPECT_NE(access(dir_.File("other").c_str(), F_OK), 0);
}

TEST_F(FileSystemTest, PermissionChangeReportsItsFailure) {
  ASSERT_TRUE(WriteFileBytes(dir_.File("g"), "g"));
  EXPECT_EQ(kivpSetFilePermissions(dir_.File("g").c_str(), 0600), 0);
  struct stat status;
  ASSERT_EQ(stat(dir_.File("g").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0600u);
  EXPECT_EQ(kivpSetFilePermissions(dir_.File("missing").c_str(), 0600), ENOENT);
  kivpInjectIoFault(KIVPIoOperation::kPermissions, 1, EPERM);
  EXPECT_EQ(kivpSetFilePermissions(dir_.File("g").c_str(), 0644), EPERM);
  ASSERT_EQ(stat(dir_.File("g").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0600u);
}

TEST_F(FileSystemTest, InjectedFaultsHitTheNthOperationOfTheirKindOnly) {
  kivpInjectIoFault(KIVPIoOperation::kWrite, 3, EIO, 1);
  kivpInjectIoFault(KIVPIoOperation::kFlush, 0, ENOSPC);  // below 1 counts as 1
  std::vector<int> writes;
  for (int i = 0; i < 6; ++i) writes.push_back(kivpTakeIoFault(KIVPIoOperation::kWrite));
  EXPECT_EQ(writes, (std::vector<int>{0, 0, EIO, EIO, 0, 0}));
  EXPECT_EQ(kivpTakeIoFault(KIVPIoOperation::kRename), 0);
  EXPECT_EQ(kivpTakeIoFault(KIVPIoOperation::kFlush), ENOSPC);
  EXPECT_EQ(kivpTakeIoFault(KIVPIoOperation::kFlush), 0);

  kivpInjectIoFault(KIVPIoOperation::kRename, 1, EIO);
  kivpInjectIoFault(KIVPIoOperation::kRename, 1, 0);  // disarms
  EXPECT_EQ(kivpTakeIoFault(KIVPIoOperation::kRename), 0);
  kivpInjectIoFault(KIVPIoOperation::kWrite, 1, EIO);
  kivpClearIoFaults();
  EXPECT_EQ(kivpTakeIoFault(KIVPIoOperation::kWrite), 0);
}

TEST_F(FileSystemTest, RegularFileIsHandedOutInBlockingModeWithItsLock) {
  std::string path = dir_.File("g");
  int fd = kivpOpenRegularFile(path.c_str(), KIVP_OPEN_READWRITE | KIVP_OPEN_CREATE,
                               KIVP_SHARE_DENY_WRITE, KIVP_PERMISSION_READ | KIVP_PERMISSION_WRITE);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
  EXPECT_EQ(kivpOpenRegularFile(path.c_str(), KIVP_OPEN_READWRITE, KIVP_SHARE_DENY_WRITE, 0), -1);
  EXPECT_EQ(errno, EACCES);
  close(fd);
}

// FIFOs, which could block an open, are tried in a child process by the media's tests.
TEST_F(FileSystemTest, AnythingButARegularFileIsRefused) {
  struct Case {
    std::string path;
    int error;
  };
  const Case cases[] = {{dir_.path(), EISDIR}, {"/dev/null", EINVAL}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    errno = 0;
    EXPECT_EQ(kivpOpenRegularFile(c.path.c_str(), KIVP_OPEN_READ, KIVP_SHARE_DENY_NONE, 0), -1);
    EXPECT_EQ(errno, c.error);
  }
  errno = 0;
  EXPECT_EQ(kivpOpenRegularFile(nullptr, KIVP_OPEN_READ, KIVP_SHARE_DENY_NONE, 0), -1);
  EXPECT_EQ(errno, EINVAL);
}

TEST_F(FileSystemTest, OpenEndsOnTheFileThePathNamesOnceItWasReplaced) {
  std::string path = dir_.File("g");
  ASSERT_TRUE(WriteFileBytes(path, "old"));
  int probes = 0;
  kivpSetOpenProbe([&](const std::string& systemPath) {
    if (probes++ > 0) return;
    WriteFileBytes(dir_.File("new"), "new");
    std::rename(dir_.File("new").c_str(), systemPath.c_str());
  });
  int fd = kivpOpenRegularFile(path.c_str(), KIVP_OPEN_READ, KIVP_SHARE_DENY_WRITE, 0);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(probes, 2);
  struct stat opened, named;
  ASSERT_EQ(fstat(fd, &opened), 0);
  ASSERT_EQ(stat(path.c_str(), &named), 0);
  EXPECT_EQ(opened.st_ino, named.st_ino);
  close(fd);
}

TEST_F(FileSystemTest, OpenOfAFileRemovedMeanwhileCreatesItAgainOrFails) {
  std::string path = dir_.File("g");
  int probes = 0;
  kivpSetOpenProbe([&](const std::string& systemPath) {
    if (probes++ == 0) unlink(systemPath.c_str());
  });
  ASSERT_TRUE(WriteFileBytes(path, "old"));
  int fd = kivpOpenRegularFile(path.c_str(), KIVP_OPEN_READWRITE | KIVP_OPEN_CREATE,
                               KIVP_SHARE_DENY_WRITE, KIVP_PERMISSION_READ | KIVP_PERMISSION_WRITE);
  ASSERT_GE(fd, 0);
  close(fd);
  EXPECT_EQ(ReadFileBytes(path), "");

  kivpSetOpenProbe([](const std::string& systemPath) { unlink(systemPath.c_str()); });
  ASSERT_TRUE(WriteFileBytes(path, "old"));
  errno = 0;
  EXPECT_EQ(kivpOpenRegularFile(path.c_str(), KIVP_OPEN_READ, KIVP_SHARE_DENY_WRITE, 0), -1);
  EXPECT_EQ(errno, ENOENT);
}

}  // namespace
