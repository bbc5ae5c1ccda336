/*
 * Exercises path conversion, file replacement and regular-file opening against real files in a
 * temporary directory, with a fault layer in between. The layer is also the file system in use, so
 * kivpReplaceFile, which takes no file system argument, meets its faults too. A test can make a
 * chosen operation fail, or set a probe that changes the directory in the middle of an open.
 * Results are judged by return value, errno and what the directory holds afterwards.
 */
#include "framework/file_system.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "fault_injecting_file_system.h"
#include "kivp/system_services.h"
#include "scoped_environment_variable.h"
#include "temporary_directory.h"
#include "text_medium.h"

namespace {

class FileSystemTest : public testing::Test {
 protected:
  // Opens path on the real file system under the fault layer.
  int OpenRegular(const char* path, int32_t openFlags, int32_t shareMode, int32_t permission) {
    return kivpOpenRegularFile(&faults_, path, openFlags, shareMode, permission);
  }

  TemporaryDirectory dir_;
  ScopedEnvironmentVariable retry_{"KIVP_RETRY", "0"};
  // Must be declared before inUse_, which is given its address: members are destroyed in reverse
  // order, so the layer outlives its use.
  FaultInjectingFileSystem faults_;
  ScopedFileSystem inUse_{&faults_};
};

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
    // The source is spelled with a backslash, so the replace succeeds only if it converts the path
    // itself.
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
  // Only the first rename fails. The identical call at the end succeeds, which also shows that the
  // failed replace left the new file where it was.
  faults_.InjectFault(FileOperation::kRename, 1, ENOSPC);
  EXPECT_EQ(kivpReplaceFile(dir_.File("new").c_str(), dir_.File("old").c_str()), ENOSPC);
  EXPECT_EQ(ReadFileBytes(dir_.File("old")), "old");
  EXPECT_EQ(kivpReplaceFile(dir_.File("new").c_str(), dir_.File("old").c_str()), 0);
  EXPECT_EQ(ReadFileBytes(dir_.File("old")), "new");
}

TEST_F(FileSystemTest, RegularFileIsHandedOutInBlockingModeWithItsLock) {
  std::string path = dir_.File("g");
  int fd = OpenRegular(path.c_str(), KIVP_OPEN_READWRITE | KIVP_OPEN_CREATE, KIVP_SHARE_DENY_WRITE,
                       KIVP_PERMISSION_READ | KIVP_PERMISSION_WRITE);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
  // The first descriptor is still open here, and its deny-write share mode refuses a second
  // read-write open even within one process.
  EXPECT_EQ(OpenRegular(path.c_str(), KIVP_OPEN_READWRITE, KIVP_SHARE_DENY_WRITE, 0), -1);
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
    // Cleared so that an errno left by the previous case cannot satisfy the check.
    errno = 0;
    EXPECT_EQ(OpenRegular(c.path.c_str(), KIVP_OPEN_READ, KIVP_SHARE_DENY_NONE, 0), -1);
    EXPECT_EQ(errno, c.error);
  }
  errno = 0;
  EXPECT_EQ(OpenRegular(nullptr, KIVP_OPEN_READ, KIVP_SHARE_DENY_NONE, 0), -1);
  EXPECT_EQ(errno, EINVAL);
  errno = 0;
  EXPECT_EQ(
      kivpOpenRegularFile(nullptr, dir_.File("g").c_str(), KIVP_OPEN_READ, KIVP_SHARE_DENY_NONE, 0),
      -1);
  EXPECT_EQ(errno, EINVAL);
}

TEST_F(FileSystemTest, OpenEndsOnTheFileThePathNamesOnceItWasReplaced) {
  std::string path = dir_.File("g");
  ASSERT_TRUE(WriteFileBytes(path, "old"));
  int probes = 0;
  faults_.SetOpenProbe([&](const std::string& systemPath) {
    // Only the first probe swaps the file, so the open needs two rounds: the first ends with a
    // file that the path no longer names, the second finds the name unchanged.
    if (probes++ > 0) return;
    WriteFileBytes(dir_.File("new"), "new");
    std::rename(dir_.File("new").c_str(), systemPath.c_str());
  });
  int fd = OpenRegular(path.c_str(), KIVP_OPEN_READ, KIVP_SHARE_DENY_WRITE, 0);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(probes, 2);
  struct stat opened, named;
  ASSERT_EQ(fstat(fd, &opened), 0);
  ASSERT_EQ(stat(path.c_str(), &named), 0);
  // Equal inode numbers mean that the descriptor refers to the new file, not to the old one, which
  // has lost its name.
  EXPECT_EQ(opened.st_ino, named.st_ino);
  close(fd);
}

TEST_F(FileSystemTest, OpenOfAFileRemovedMeanwhileCreatesItAgainOrFails) {
  std::string path = dir_.File("g");
  int probes = 0;
  faults_.SetOpenProbe([&](const std::string& systemPath) {
    if (probes++ == 0) unlink(systemPath.c_str());
  });
  ASSERT_TRUE(WriteFileBytes(path, "old"));
  int fd = OpenRegular(path.c_str(), KIVP_OPEN_READWRITE | KIVP_OPEN_CREATE, KIVP_SHARE_DENY_WRITE,
                       KIVP_PERMISSION_READ | KIVP_PERMISSION_WRITE);
  ASSERT_GE(fd, 0);
  close(fd);
  // Empty rather than "old": after the unlink, the create flag made a new file, and the descriptor
  // was not left on the removed one.
  EXPECT_EQ(ReadFileBytes(path), "");

  // Without the create flag, the next attempt after the unlink has nothing to open, so the call
  // ends with ENOENT instead of trying on.
  faults_.SetOpenProbe([](const std::string& systemPath) { unlink(systemPath.c_str()); });
  ASSERT_TRUE(WriteFileBytes(path, "old"));
  errno = 0;
  EXPECT_EQ(OpenRegular(path.c_str(), KIVP_OPEN_READ, KIVP_SHARE_DENY_WRITE, 0), -1);
  EXPECT_EQ(errno, ENOENT);
}

}  // namespace
