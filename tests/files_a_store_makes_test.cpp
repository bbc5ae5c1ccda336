// Every file a store makes (a new group file, a replacement file, the id file) has the
// permission bits it keeps from the moment it is made, before a byte is written: another
// user can never open a replacement that a private group's rewrite is filling. And a
// replacement is always a new file: a link put at its name is never written through, and
// what a first store finds under its first version's name never becomes the group's file.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "child_process.h"
#include "forwarding_file_system.h"
#include "group_file_fixture.h"
#include "kiv/owned.h"
#include "kivp/errors.h"
#include "kivp/framework_entry.h"
#include "kivp/id_assigner.h"
#include "kivp/storage_manager.h"

namespace {

using namespace std::chrono_literals;

// The real file system, noting for every file an open makes its permission bits right
// after the open and at the first write to it.
class ModeWatchingFileSystem : public ForwardingFileSystem {
 public:
  struct Made {
    std::string name;  // the last name of its path
    mode_t atOpen = 0;
    mode_t atFirstWrite = 0;  // 0 while nothing was written
  };

  ModeWatchingFileSystem() : ForwardingFileSystem(kivpPosixFileSystem()) {}

  int OpenAt(int directory, const char* path, int32_t openFlags, int32_t shareMode,
             int32_t permission, const KIVPOpenOptions& options, int* handle) override {
    struct stat status;
    bool existed = target()->StatusAt(directory, path, false, &status) == 0;
    int error = ForwardingFileSystem::OpenAt(directory, path, openFlags, shareMode, permission,
                                             options, handle);
    if (error != 0 || existed || target()->HandleStatus(*handle, &status) != 0) return error;
    std::string name = PathAt(directory, path);
    std::lock_guard<std::mutex> lock(mutex_);
    open_[*handle] = made_.size();
    made_.push_back({name.substr(name.find_last_of('/') + 1), status.st_mode & 07777, 0});
    return 0;
  }
  int WriteAt(int handle, const void* data, size_t length, int64_t offset) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto found = open_.find(handle);
      struct stat status;
      if (found != open_.end() && made_[found->second].atFirstWrite == 0 &&
          target()->HandleStatus(handle, &status) == 0) {
        made_[found->second].atFirstWrite = status.st_mode & 07777;
      }
    }
    return ForwardingFileSystem::WriteAt(handle, data, length, offset);
  }
  void Close(int handle) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      open_.erase(handle);
    }
    ForwardingFileSystem::Close(handle);
  }
  std::vector<Made> made() {
    std::lock_guard<std::mutex> lock(mutex_);
    return made_;
  }

 private:
  std::mutex mutex_;            // guards everything below
  std::map<int, size_t> open_;  // the files made that are open, by handle
  std::vector<Made> made_;
};

// Sets the file-creation mask for a scope.
class ScopedMask {
 public:
  explicit ScopedMask(mode_t mask) : previous_(umask(mask)) {}
  ScopedMask(const ScopedMask&) = delete;
  ScopedMask& operator=(const ScopedMask&) = delete;
  ~ScopedMask() { umask(previous_); }

 private:
  mode_t previous_;
};

struct ModeCase {
  const char* name;
  mode_t mask;
  int groupMode;    // the group file's before the store; -1: there is none
  mode_t expected;  // of the replacement file, and of the group file after the store
  mode_t idFile;    // of the id file
};

void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.name; }

class FileModesTest : public GroupFileTest, public testing::WithParamInterface<ModeCase> {
 protected:
  ModeWatchingFileSystem watching_;
};

TEST_P(FileModesTest, EveryFileAStoreMakesHasItsFinalModeBeforeItsFirstByte) {
  const ModeCase& c = GetParam();
  ScopedMask mask(c.mask);
  ScopedEnvironmentVariable persist("KIVP_PERSIST", dir_.path().c_str());
  TestRecord* thing = Make("g", 0, 1, std::string(10000, 'x'));
  if (c.groupMode >= 0) {
    kivpPersistentStorageMgr->kivpStoreObject(ev_, thing);
    ASSERT_TRUE(NothingRaised(ev_));
    ASSERT_EQ(chmod(GroupName("g").c_str(), static_cast<mode_t>(c.groupMode)), 0);
    thing->number = 2;
    thing->kivpMarkForCompaction(ev_);  // a rewrite through a replacement file
  }
  {
    ScopedFileSystem inUse(&watching_);
    KIVOwned<KIVPIdAssigner> assigner(
        kivCreateInstanceOf<KIVPIdAssigner>(KIVPIdAssignerNewClass(2, 1)));
    KIVPPersistentId* id = nullptr;
    assigner->kivpGetSystemAssignedId(ev_, &id);
    KIVOwned<KIVPPersistentId> owned(id);
    ASSERT_TRUE(NothingRaised(ev_));
    kivpPersistentStorageMgr->kivpStoreObject(ev_, thing);
    ASSERT_TRUE(NothingRaised(ev_));
  }
  std::vector<ModeWatchingFileSystem::Made> made = watching_.made();
  std::vector<std::string> kinds;
  for (const ModeWatchingFileSystem::Made& file : made) {
    SCOPED_TRACE(file.name);
    bool replacement = file.name.find(".kivp-tmp.") != std::string::npos;
    kinds.push_back(replacement ? "replacement" : file.name);
    mode_t expected = replacement ? c.expected : c.idFile;
    EXPECT_EQ(file.atOpen, expected);
    EXPECT_EQ(file.atFirstWrite, expected);
  }
  EXPECT_EQ(kinds, (std::vector<std::string>{"kivplast.id", "replacement"}));
  struct stat status;
  ASSERT_EQ(stat(GroupName("g").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, c.expected);
}

const ModeCase kModes[] = {
    // A new group's files and the id file are made as any new file: read and write less
    // the mask.
    {"NewGroupUnderAPrivateMask", 077, -1, 0600, 0600},
    {"NewGroupUnderTheCommonMask", 022, -1, 0644, 0644},
    // A replacement has the group file's bits, whatever the mask would give.
    {"PrivateGroupUnderTheCommonMask", 022, 0600, 0600, 0644},
    {"GroupReadableByItsGroupUnderAPrivateMask", 077, 0640, 0640, 0600},
};

INSTANTIATE_TEST_SUITE_P(Modes, FileModesTest, testing::ValuesIn(kModes),
                         [](const testing::TestParamInfo<ModeCase>& info) {
                           return std::string(info.param.name);
                         });

// Another user (nobody, in a child process) keeps trying to open every replacement file it
// sees while a private group is rewritten again and again under a mask that would make
// new files readable: it opens none.
TEST_F(GroupFileTest, ReplacementsOfAPrivateGroupNeverOpenForAnotherUser) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  constexpr uid_t kNobody = 65534;
  ScopedMask mask(022);
  ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
  TestRecord* thing = Make("g", 0, 1, std::string(1 << 20, 'x'));
  kivpPersistentStorageMgr->kivpStoreObject(ev_, thing);
  ASSERT_TRUE(NothingRaised(ev_));
  ASSERT_EQ(chmod(GroupName("g").c_str(), 0600), 0);
  const std::string directory = dir_.path();
  ChildProcess reader([&](const ProcessChannel& channel) {
    if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) return 101;
    channel.Send('R');
    int seen = 0;
    int opened = 0;
    while (!channel.Receive(0ms)) {
      DIR* listing = opendir(directory.c_str());
      if (listing == nullptr) return 102;
      while (dirent* entry = readdir(listing)) {
        std::string name = entry->d_name;
        if (name.find(".kivp-tmp.") == std::string::npos) continue;
        ++seen;
        int fd = open((directory + "/" + name).c_str(), O_RDONLY | O_NONBLOCK);
        if (fd >= 0) {
          ++opened;
          close(fd);
        }
      }
      closedir(listing);
    }
    std::printf("the other user saw %d replacement files and opened %d\n", seen, opened);
    std::fflush(stdout);
    return opened > 100 ? 100 : opened;
  });
  ASSERT_TRUE(reader.started());
  ASSERT_EQ(reader.channel().Receive(10s), 'R');
  for (int round = 0; round < 40; ++round) {
    thing->number = round;
    thing->kivpMarkForCompaction(ev_);
    kivpPersistentStorageMgr->kivpStoreObject(ev_, thing);
    ASSERT_TRUE(NothingRaised(ev_));
  }
  reader.channel().Send('S');
  EXPECT_EQ(reader.Wait(30s), 0);
}

// The real file system, putting a symbolic link to target at the name of the next
// replacement file just before it is opened.
class LinkPlantingFileSystem : public ForwardingFileSystem {
 public:
  explicit LinkPlantingFileSystem(std::string target)
      : ForwardingFileSystem(kivpPosixFileSystem()), target_(std::move(target)) {}

  int OpenAt(int directory, const char* path, int32_t openFlags, int32_t shareMode,
             int32_t permission, const KIVPOpenOptions& options, int* handle) override {
    std::string name = PathAt(directory, path);
    if (!planted_ && name.find(".kivp-tmp.") != std::string::npos) {
      planted_ = symlink(target_.c_str(), name.c_str()) == 0;
    }
    return ForwardingFileSystem::OpenAt(directory, path, openFlags, shareMode, permission, options,
                                        handle);
  }
  bool planted() const { return planted_; }

 private:
  std::string target_;
  bool planted_ = false;  // used on the test's thread only
};

TEST_F(GroupFileTest, LinkAtTheReplacementsNameIsNeverWrittenThrough) {
  const std::string victim = dir_.File("victim");
  ASSERT_TRUE(WriteFileBytes(victim, "root:*:20228:0:99999:7:::\n"));
  TestRecord* thing = Make("g", 0, 1, "first");
  kivpPersistentStorageMgr->kivpStoreObject(ev_, thing);
  ASSERT_TRUE(NothingRaised(ev_));
  const std::string before = Bytes("g");
  LinkPlantingFileSystem planting(victim);
  {
    ScopedFileSystem inUse(&planting);
    thing->text = "second";
    thing->kivpMarkForCompaction(ev_);
    kivpPersistentStorageMgr->kivpStoreObject(ev_, thing);
  }
  ASSERT_TRUE(planting.planted());
  EXPECT_TRUE(Raised(ev_, KIVP_SYSTEM_ERROR, EEXIST));
  kivEnvClearException(ev_);
  EXPECT_EQ(ReadFileBytes(victim), "root:*:20228:0:99999:7:::\n");
  EXPECT_EQ(Bytes("g"), before);
  EXPECT_EQ(DirectoryNames(), (std::vector<std::string>{"g", "victim"}));
  // The next store, with nothing at the name, goes through.
  thing->kivpMarkForCompaction(ev_);
  kivpPersistentStorageMgr->kivpStoreObject(ev_, thing);
  EXPECT_TRUE(NothingRaised(ev_));
  EXPECT_NE(Bytes("g").find("second"), std::string::npos);
}

// A first store writes under the name every process gives a group's first version, and
// makes that file itself: a symbolic link found there is refused, never followed (to an
// empty file, which a store would take for a first version just begun), and a file found
// there (one anybody may write, here) is removed and made anew, so the group's file gets
// the bits of a new file.
TEST_F(GroupFileTest, FirstStoreMakesItsFirstVersionItselfWhateverIsFoundAtItsName) {
  const std::string victim = dir_.File("victim");
  ASSERT_TRUE(WriteFileBytes(victim, ""));
  const std::string firstVersion = GroupName("g") + ".kivp-tmp.0.0";
  ASSERT_EQ(symlink(victim.c_str(), firstVersion.c_str()), 0);
  ScopedMask mask(077);
  TestRecord* thing = Make("g", 0, 1, "first");
  kivpPersistentStorageMgr->kivpStoreObject(ev_, thing);
  ASSERT_TRUE(Raised(ev_, KIVP_SYSTEM_ERROR, ELOOP));
  EXPECT_NE(std::string(kivpPendingMessage(ev_)).find("g.kivp-tmp.0.0 is a symbolic link"),
            std::string::npos)
      << kivpPendingMessage(ev_);
  kivEnvClearException(ev_);
  EXPECT_EQ(ReadFileBytes(victim), "");
  EXPECT_EQ(DirectoryNames(), (std::vector<std::string>{"g.kivp-tmp.0.0", "victim"}));

  ASSERT_EQ(unlink(firstVersion.c_str()), 0);
  ASSERT_TRUE(WriteFileBytes(firstVersion, ""));
  ASSERT_EQ(chmod(firstVersion.c_str(), 0666), 0);
  kivpPersistentStorageMgr->kivpStoreObject(ev_, thing);
  ASSERT_TRUE(NothingRaised(ev_));
  struct stat status;
  ASSERT_EQ(stat(GroupName("g").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0600);
  EXPECT_NE(Bytes("g").find("first"), std::string::npos);
  EXPECT_EQ(ReadFileBytes(victim), "");
  EXPECT_EQ(DirectoryNames(), (std::vector<std::string>{"g", "victim"}));
}

}  // namespace
