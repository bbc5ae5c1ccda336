// One outermost store that reaches many groups. With KIVP_SYNC=1 the groups are forced and
// switched together, a chunk at a time: every group's records and TOC are forced before
// the first of them is switched, and every switch is forced before the store goes on. A
// failure in any round fails the store and leaves each group at its old or its new
// version, and a later store puts right what the failed one left. With KIVP_SYNC=0 each
// group is written and switched alone, as before.
#include <gtest/gtest.h>

#include <unistd.h>
#include <cerrno>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fault_injecting_file_system.h"
#include "forwarding_file_system.h"
#include "framework/file_open.h"
#include "framework/operation.h"
#include "group_file_fixture.h"
#include "group_file_format.h"
#include "groups/group_file_batch.h"
#include "kivp/errors.h"
#include "kivp/framework_entry.h"
#include "kivp/storage_manager.h"
#include "kivp/system_services.h"
#include "memory_file_system.h"
#include "recording_file_system.h"
#include "scoped_environment_variable.h"
#include "temporary_directory.h"
#include "test_record.h"
#include "text_medium.h"

namespace {

constexpr char kDirectory[] = "/rounds";
constexpr int32_t kObjects = 2;

class GroupFileBatchTest : public testing::TestWithParam<const GroupFileFormat*> {
 protected:
  void SetUp() override {
    KIVPPersistentStorageMgr* psm = nullptr;
    KIVPNameSpaceMgr* nsm = nullptr;
    ASSERT_EQ(kivpInitPersistenceFW(&psm, &nsm), 0);
    RegisterTestRecord();
    live_.AddDirectory(kDirectory);
  }
  void TearDown() override { Forget(); }

  const GroupFileFormat& format() const { return *GetParam(); }
  std::string Group(size_t index) const { return directory_ + "/b" + std::to_string(index); }
  std::string IdString(size_t index, int32_t offset) const {
    return std::string(format().managerClass()) + ":" + Group(index) + ":" + std::to_string(offset);
  }

  // Makes count groups of new objects, or restores them with restored; the first object of
  // group 0 has registered pointers to the first object of every other group, so that one
  // store of it writes them all.
  void Make(size_t count, bool restored = false) {
    groups_.assign(count, {});
    for (size_t index = 0; index < count; ++index) {
      for (int32_t offset = 0; offset < kObjects; ++offset) {
        std::string id = IdString(index, offset);
        TestRecord* thing =
            restored ? dynamic_cast<TestRecord*>(
                           kivpPersistentStorageMgr->kivpRestoreObjectFromIdString(ev_, id.c_str()))
                     : NewTestRecord(ev_, id);
        ASSERT_TRUE(NothingRaised(ev_));
        ASSERT_NE(thing, nullptr);
        groups_[index].push_back(thing);
      }
      if (index > 0) groups_[0].front()->kivpRegisterPersistentPointer(ev_, groups_[index].front());
    }
  }

  // Gives every object the version and stores them all in one store; what it raised.
  std::optional<std::pair<int32_t, int32_t>> Store(int32_t version) {
    for (auto& things : groups_) {
      for (TestRecord* thing : things) {
        thing->number = version;
        thing->text = "version " + std::to_string(version);
      }
    }
    KIVLocalEnvironment ev;
    kivpPersistentStorageMgr->kivpStoreObject(ev, groups_[0].front());
    const kivpException* raised = kivpPendingException(ev);
    if (raised == nullptr) return std::nullopt;
    return std::make_pair(raised->category, raised->code);
  }

  void Forget() {
    for (size_t index = 0; index < groups_.size(); ++index) ForgetGroup(Group(index));
    groups_.clear();
  }

  // How many groups each version the files hold stands for: 0 for a group without a file,
  // -1 for one whose objects are not all of one version.
  std::map<int64_t, int> Versions() {
    std::map<int64_t, int> versions;
    for (size_t index = 0; index < groups_.size(); ++index) {
      std::optional<std::string> bytes = Contents(Group(index));
      int64_t version = 0;
      if (bytes) {
        std::map<int64_t, int64_t> numbers = format().NumbersByOffset(*bytes);
        std::set<int64_t> seen;
        for (const auto& [offset, number] : numbers) seen.insert(number);
        version = numbers.size() == static_cast<size_t>(kObjects) && seen.size() == 1
                      ? *seen.begin()
                      : -1;
      }
      ++versions[version];
    }
    return versions;
  }

  // The bytes of the file at path, in memory or on the disk.
  std::optional<std::string> Contents(const std::string& path) {
    if (!onDisk_) return live_.Contents(path);
    std::ifstream file(path, std::ios::binary);
    if (!file) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }

  // The events of the file system as letters: C a file made, W a write, H a write at the
  // start of a file that existed before (a header switched in place), S a forcing of a
  // file, L a link or rename, R a removal, D a forcing of a directory.
  std::string Letters(const std::vector<FileSystemEvent>& events, const std::set<ino_t>& existing) {
    std::string letters;
    for (const FileSystemEvent& event : events) {
      switch (event.kind) {
        case FileSystemEvent::Kind::kCreate:
          letters += 'C';
          break;
        case FileSystemEvent::Kind::kWrite:
          letters += event.offset == 0 && existing.count(event.file) != 0 ? 'H' : 'W';
          break;
        case FileSystemEvent::Kind::kSync:
          letters += 'S';
          break;
        case FileSystemEvent::Kind::kRename:
        case FileSystemEvent::Kind::kLink:
          letters += 'L';
          break;
        case FileSystemEvent::Kind::kRemove:
          letters += 'R';
          break;
        case FileSystemEvent::Kind::kSyncDirectory:
          letters += 'D';
          break;
        case FileSystemEvent::Kind::kTruncate:
          letters += 'T';
          break;
      }
    }
    return letters;
  }

  std::set<ino_t> GroupFiles() {
    std::set<ino_t> files;
    for (size_t index = 0; index < groups_.size(); ++index) {
      struct stat status = {};
      if (live_.PathStatus(Group(index).c_str(), true, &status) == 0) files.insert(status.st_ino);
    }
    return files;
  }

  MemoryFileSystem live_;
  std::string directory_ = kDirectory;
  bool onDisk_ = false;  // the groups are files on the disk, not in live_
  std::vector<std::vector<TestRecord*>> groups_;
  KIVLocalEnvironment ev_;
};

// 40 groups: a chunk of 32 and one of 8. Records of a chunk are forced before any of its
// groups is switched, and the next chunk is written only after the switches of the one
// before are forced.
TEST_P(GroupFileBatchTest, EveryChunkForcesItsRecordsBeforeItsFirstSwitch) {
  ScopedEnvironmentVariable sync("KIVP_SYNC", "1");
  ScopedEnvironmentVariable retry("KIVP_RETRY", "0");
  ScopedEnvironmentVariable compact("KIVP_COMPACT", "0");
  ASSERT_EQ(kivp_group_file::kGroupsPerChunk, 32u);
  ScopedFileSystem inUse(&live_);
  RecordingFileSystem recorder(&live_);
  Make(40);
  {
    ScopedFileSystem recording(&recorder);
    ASSERT_EQ(Store(1), std::nullopt);
  }
  // A first store: each replacement file is made and written, then the rest of every
  // one's bytes is handed over and every one is forced, then each is linked into place
  // (and its name removed), then the directory is forced once.
  std::string first = Letters(recorder.Take(), {});
  EXPECT_TRUE(
      std::regex_match(first, std::regex("(CW*){32}W*S{32}(LR){32}D(CW*){8}W*S{8}(LR){8}D")))
      << first;

  // An appending store: the records and TOC of every file handed over, then all forced,
  // then every header written, then all forced.
  std::set<ino_t> existing = GroupFiles();
  {
    ScopedFileSystem recording(&recorder);
    ASSERT_EQ(Store(2), std::nullopt);
  }
  std::string appending = Letters(recorder.Take(), existing);
  EXPECT_TRUE(std::regex_match(appending, std::regex("W+S{32}H{32}S{32}W+S{8}H{8}S{8}")))
      << appending;
  EXPECT_EQ(Versions(), (std::map<int64_t, int>{{2, 40}}));
}

// Without forcing, every group is written and switched before the next one starts, as
// when each was stored alone.
TEST_P(GroupFileBatchTest, WithoutForcingEachGroupIsSwitchedBeforeTheNextIsWritten) {
  ScopedEnvironmentVariable sync("KIVP_SYNC", "0");
  ScopedEnvironmentVariable retry("KIVP_RETRY", "0");
  ScopedFileSystem inUse(&live_);
  RecordingFileSystem recorder(&live_);
  Make(3);
  {
    ScopedFileSystem recording(&recorder);
    ASSERT_EQ(Store(1), std::nullopt);
  }
  std::string first = Letters(recorder.Take(), {});
  EXPECT_TRUE(std::regex_match(first, std::regex("(CW+LR){3}"))) << first;
  std::set<ino_t> existing = GroupFiles();
  {
    ScopedFileSystem recording(&recorder);
    ASSERT_EQ(Store(2), std::nullopt);
  }
  std::string appending = Letters(recorder.Take(), existing);
  EXPECT_TRUE(std::regex_match(appending, std::regex("(W+H){3}"))) << appending;
}

// A failure in each round of a store of three groups. The store fails with the fault's
// error; the groups switched before it stand, and none after it; each group file holds
// one version; and the same store done again, the fault gone, stores every group.
struct RoundFault {
  const char* name;
  bool firstStore;          // the groups have no files yet; otherwise an appending store
  FileOperation operation;  // the nth operation of this kind fails
  int nth;
  std::map<int64_t, int> left;  // how many groups each version then stands for
};

TEST_P(GroupFileBatchTest, AFaultInAnyRoundFailsTheStoreAndLeavesEachGroupOldOrNew) {
  ScopedEnvironmentVariable sync("KIVP_SYNC", "1");
  ScopedEnvironmentVariable retry("KIVP_RETRY", "0");
  ScopedEnvironmentVariable compact("KIVP_COMPACT", "0");
  // Three groups: in an appending store, writes 1 to 3 hand over the records and TOCs
  // (round 1) and 4 to 6 the headers (round 2); syncs 1 to 3 force the records and 4 to 6
  // the headers (round 3). In a first store, links 1 to 3 place the files (round 2), and
  // one forcing of the directory ends it (round 3).
  const std::vector<RoundFault> faults = {
      {"the records of the second group forced", false, FileOperation::kSync, 2, {{1, 3}}},
      {"the header of the second group written", false, FileOperation::kWrite, 5, {{2, 1}, {1, 2}}},
      {"the header of the second group forced", false, FileOperation::kSync, 5, {{2, 3}}},
      {"the replacement of the second group forced", true, FileOperation::kSync, 2, {{0, 3}}},
      {"the replacement of the second group linked",
       true,
       FileOperation::kRename,
       2,
       {{1, 1}, {0, 2}}},
      {"the directory forced", true, FileOperation::kSyncDirectory, 1, {{1, 3}}},
  };
  FaultInjectingFileSystem faulty(&live_);
  ScopedFileSystem inUse(&faulty);
  for (const RoundFault& fault : faults) {
    SCOPED_TRACE(fault.name);
    directory_ = std::string(kDirectory) + "/" + std::to_string(&fault - faults.data());
    live_.AddDirectory(directory_);
    Make(3);
    if (!fault.firstStore) {
      ASSERT_EQ(Store(1), std::nullopt);
      // Restored afresh, so that the store appends.
      Forget();
      Make(3, true);
    }
    int32_t version = fault.firstStore ? 1 : 2;
    faulty.InjectFault(fault.operation, fault.nth, EIO);
    EXPECT_EQ(Store(version), std::make_pair(KIVP_SYSTEM_ERROR, EIO));
    faulty.ClearFaults();
    EXPECT_EQ(Versions(), fault.left);
    EXPECT_EQ(Store(version), std::nullopt);
    EXPECT_EQ(Versions(), (std::map<int64_t, int>{{version, 3}}));
    Forget();
  }
}

// A store that meets a group whose file another opener holds waits for it holding no other
// group: what it held is committed first. (Two stores that each held a group the other
// waits for would otherwise wait until their attempts ran out.) Each group in turn is
// held by the test while a thread stores all three.
TEST_P(GroupFileBatchTest, ConcurrentStoreWaitsForALockedGroupHoldingNoOther) {
  ScopedEnvironmentVariable sync("KIVP_SYNC", "1");
  ScopedEnvironmentVariable retry("KIVP_RETRY", "5000");
  ScopedEnvironmentVariable pause("KIVP_RETRYI", "-1");
  TemporaryDirectory disk;
  directory_ = disk.path();
  onDisk_ = true;
  Make(3);
  ASSERT_EQ(Store(1), std::nullopt);
  for (size_t locked = 0; locked < 3; ++locked) {
    SCOPED_TRACE("group " + std::to_string(locked) + " held");
    int32_t version = static_cast<int32_t>(locked) + 2;
    int holder = kivpFileOpen(Group(locked).c_str(), KIVP_OPEN_READWRITE, KIVP_SHARE_DENY_WRITE,
                              KIVP_PERMISSION_READ | KIVP_PERMISSION_WRITE);
    ASSERT_NE(holder, -1);
    std::optional<std::pair<int32_t, int32_t>> raised = std::make_pair(0, 0);
    std::thread storing([&] { raised = Store(version); });
    // Long enough for the store to write what comes before the held group and wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    for (size_t other = 0; other < 3; ++other) {
      if (other == locked) continue;
      KIVPOperation operation;
      KIVPOpenWithoutWaiting once(&operation);
      KIVPOpenOptions options;
      options.operation = &operation;
      int probe = kivpFileOpenProbed(
          Group(other).c_str(), KIVP_OPEN_READWRITE, KIVP_SHARE_DENY_WRITE,
          KIVP_PERMISSION_READ | KIVP_PERMISSION_WRITE, nullptr, AT_FDCWD, &options);
      EXPECT_NE(probe, -1) << "group " << other << " is held while the store waits";
      if (probe != -1) close(probe);
    }
    close(holder);
    storing.join();
    EXPECT_EQ(raised, std::nullopt);
    EXPECT_EQ(Versions(), (std::map<int64_t, int>{{version, 3}}));
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, GroupFileBatchTest, testing::ValuesIn(AllGroupFileFormats()));

}  // namespace
