// A file's place: the directory that holds it, opened once, and its name there. With
// KIVP_CONFINE the directory is reached from the allowed directory following no link, so a
// link swapped in after the path was checked makes the open fail instead of leading it out.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>
#include <utility>

#include "forwarding_file_system.h"
#include "framework/file_system.h"
#include "kivp/system_services.h"
#include "scoped_environment_variable.h"
#include "temporary_directory.h"
#include "text_medium.h"

namespace {

// The real file system, running an action once right after the next RealPath: the moment
// between the check of a path and its use.
class SwappingFileSystem : public ForwardingFileSystem {
 public:
  explicit SwappingFileSystem(KIVPFileSystem* target) : ForwardingFileSystem(target) {}

  void AfterNextResolution(std::function<void()> action) { action_ = std::move(action); }

  int RealPath(const char* path, std::string* resolved) override {
    int error = ForwardingFileSystem::RealPath(path, resolved);
    if (action_) std::exchange(action_, nullptr)();
    return error;
  }

 private:
  std::function<void()> action_;  // used on the test's thread only
};

struct FileSystemCase {
  const char* name;
  KIVPFileSystem* (*fileSystem)();
};

void PrintTo(const FileSystemCase& c, std::ostream* os) { *os << c.name; }

// The test's directory holds "allowed" (with "sub" and "sub/g" in it, "sub-link" a link to
// "sub" and "g-link" a link to "sub/g") and "outside" (with "g").
class FilePlaceTest : public testing::TestWithParam<FileSystemCase> {
 protected:
  void SetUp() override {
    ASSERT_EQ(mkdir(dir_.File("allowed").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(dir_.File("allowed/sub").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(dir_.File("outside").c_str(), 0755), 0);
    ASSERT_TRUE(WriteFileBytes(dir_.File("allowed/sub/g"), "inside"));
    ASSERT_TRUE(WriteFileBytes(dir_.File("outside/g"), "outside"));
    ASSERT_EQ(symlink("sub", dir_.File("allowed/sub-link").c_str()), 0);
    ASSERT_EQ(symlink("sub/g", dir_.File("allowed/g-link").c_str()), 0);
    ASSERT_EQ(realpath(dir_.path().c_str(), real_), real_);
  }

  std::string Real(const std::string& name) const { return std::string(real_) + "/" + name; }
  // Replaces name (in the test's directory) by a symbolic link to target.
  void PutLink(const std::string& name, const std::string& target) {
    ASSERT_EQ(rename(dir_.File(name).c_str(), dir_.File(name + ".moved").c_str()), 0);
    ASSERT_EQ(symlink(target.c_str(), dir_.File(name).c_str()), 0);
  }

  TemporaryDirectory dir_;
  char real_[PATH_MAX] = {};
  ScopedEnvironmentVariable retry_{"KIVP_RETRY", "0"};
  SwappingFileSystem fileSystem_{GetParam().fileSystem()};
};

TEST_P(FilePlaceTest, WithoutConfinementAPlaceIsThePathsDirectoryAndLastName) {
  ScopedEnvironmentVariable confine("KIVP_CONFINE", nullptr);
  struct Case {
    std::string path;
    int error;
    std::string directory, name;
  };
  const Case cases[] = {
      {dir_.File("allowed/sub-link/g"), 0, dir_.File("allowed/sub-link"), "g"},
      {"relative", 0, ".", "relative"},
      {dir_.File("allowed/"), EISDIR, "", ""},
      {dir_.File("allowed/.."), EISDIR, "", ""},
      {dir_.File("missing/g"), ENOENT, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    KIVPFilePlace place;
    ASSERT_EQ(place.Take(&fileSystem_, c.path, KIVPFinalLink::kFollow), c.error);
    if (c.error != 0) continue;
    EXPECT_EQ(place.DirectoryPath(), c.directory);
    EXPECT_EQ(place.Name(), c.name);
    EXPECT_TRUE(place.FollowsName());
  }
  // A link at the name is followed by the open, or refused when the place never follows.
  for (KIVPFinalLink finalLink : {KIVPFinalLink::kFollow, KIVPFinalLink::kNever}) {
    errno = 0;
    int handle = kivpOpenRegularFile(&fileSystem_, dir_.File("allowed/g-link").c_str(),
                                     KIVP_OPEN_READ, KIVP_SHARE_DENY_WRITE, 0, nullptr, finalLink);
    EXPECT_EQ(handle >= 0, finalLink == KIVPFinalLink::kFollow);
    if (handle >= 0) fileSystem_.Close(handle);
    if (handle < 0) EXPECT_EQ(errno, ELOOP);
  }
}

TEST_P(FilePlaceTest, ConfinedPlaceIsResolvedBelowTheAllowedDirectory) {
  ScopedEnvironmentVariable confine("KIVP_CONFINE", dir_.File("allowed").c_str());
  struct Case {
    std::string path;
    KIVPFinalLink finalLink;
    int error;
    std::string directory, name;
  };
  const Case cases[] = {
      {dir_.File("allowed/sub/g"), KIVPFinalLink::kFollow, 0, Real("allowed/sub"), "g"},
      {dir_.File("allowed/sub-link/new"), KIVPFinalLink::kFollow, 0, Real("allowed/sub"), "new"},
      {dir_.File("allowed/g-link"), KIVPFinalLink::kFollow, 0, Real("allowed/sub"), "g"},
      {dir_.File("allowed/g-link"), KIVPFinalLink::kNever, 0, Real("allowed"), "g-link"},
      {dir_.File("allowed/sub/../../outside/g"), KIVPFinalLink::kFollow, EXDEV, "", ""},
      {dir_.File("outside/g"), KIVPFinalLink::kFollow, EXDEV, "", ""},
      {dir_.File("allowed"), KIVPFinalLink::kFollow, EXDEV, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    KIVPFilePlace place;
    ASSERT_EQ(place.Take(&fileSystem_, c.path, c.finalLink), c.error);
    if (c.error != 0) continue;
    EXPECT_EQ(place.DirectoryPath(), c.directory);
    EXPECT_EQ(place.Name(), c.name);
    EXPECT_FALSE(place.FollowsName());
  }
}

// What was checked is not what a link swapped in meanwhile leads to: the open is refused
// (EXDEV: the file would lie outside), and the outside file is neither read nor written.
TEST_P(FilePlaceTest, LinkSwappedInAfterTheCheckLeadsNoOpenOutside) {
  ScopedEnvironmentVariable confine("KIVP_CONFINE", dir_.File("allowed").c_str());
  struct Case {
    const char* what;
    const char* swapped;  // replaced by a link to target
    std::string target;
    std::string path;
    KIVPFinalLink finalLink;
    int error;
  };
  const Case cases[] = {
      {"a directory on the way", "allowed/sub", dir_.File("outside"), dir_.File("allowed/sub/g"),
       KIVPFinalLink::kFollow, EXDEV},
      {"the file itself", "allowed/sub/g", dir_.File("outside/g"), dir_.File("allowed/sub/g"),
       KIVPFinalLink::kFollow, EXDEV},
      {"a file never followed", "allowed/sub/g", dir_.File("outside/g"), dir_.File("allowed/sub/g"),
       KIVPFinalLink::kNever, ELOOP},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fileSystem_.AfterNextResolution([&] { PutLink(c.swapped, c.target); });
    errno = 0;
    int handle = kivpOpenRegularFile(&fileSystem_, c.path.c_str(), KIVP_OPEN_READWRITE,
                                     KIVP_SHARE_DENY_WRITE, 0, nullptr, c.finalLink);
    EXPECT_EQ(handle, -1);
    EXPECT_EQ(errno, c.error);
    if (handle >= 0) fileSystem_.Close(handle);
    // Back as it was for the next case.
    ASSERT_EQ(unlink(dir_.File(c.swapped).c_str()), 0);
    ASSERT_EQ(
        rename(dir_.File(std::string(c.swapped) + ".moved").c_str(), dir_.File(c.swapped).c_str()),
        0);
  }
  EXPECT_EQ(ReadFileBytes(dir_.File("outside/g")), "outside");
}

INSTANTIATE_TEST_SUITE_P(FileSystems, FilePlaceTest,
                         testing::Values(FileSystemCase{"Openat2", &kivpPosixFileSystem},
                                         FileSystemCase{"NameByName",
                                                        &kivpPosixFileSystemWithoutOpenat2}),
                         [](const testing::TestParamInfo<FileSystemCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
