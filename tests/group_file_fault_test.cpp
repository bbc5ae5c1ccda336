// A store that meets a failing write, sync, rename or permission change (a full disk, an
// I/O error, a refused chmod) reports the error, leaves the previous version of the group
// readable and intact (or, when only the forcing to the disk of the finished new version
// failed, that version), and the next store after the fault clears succeeds, in either
// format; so does a deletion, which can then be retried.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "child_process.h"
#include "fault_injecting_file_system.h"
#include "group_format_fixture.h"
#include "kivp/errors.h"
#include "kivp/framework_entry.h"
#include "kivp/persistent_id.h"
#include "kivp/storage_manager.h"

namespace {

constexpr int32_t kObjects = 6;

struct Fault {
  const char* name;
  FileOperation operation;
  int errorNumber;
  bool fullRewrite;
  const char* compact;      // KIVP_COMPACT: "0" keeps appending stores appending
  bool newVersionMayStand;  // the last sync comes after the new version is complete
};

void PrintTo(const Fault& fault, std::ostream* os) { *os << fault.name; }

std::string TextOf(int32_t version) {
  return "version " + std::to_string(version) + std::string(version % 5, '+');
}

class GroupFileFaultTest : public GroupFormatCaseTest<Fault> {
 protected:
  void SetUp() override {
    GroupFormatCaseTest::SetUp();
    for (int32_t i = 0; i < kObjects; ++i) things_.push_back(Make("g", i, 0));
  }

  // Gives every object version's values and stores the group the way the case asks.
  void StoreVersion(int32_t version) {
    for (TestRecord* thing : things_) {
      thing->number = version;
      thing->text = TextOf(version);
      if (testCase().fullRewrite) thing->kivpSetDirty(ev_);
    }
    kivpPersistentStorageMgr->kivpStoreObject(ev_, things_[0]);
  }

  // The version every object of the file holds, or -1 when the file is not one sound
  // version of the whole group.
  int32_t VersionInFile() {
    std::string bytes = Bytes("g");
    std::optional<GroupFileContents> file = format().Parse(bytes);
    if (!file || file->entries.size() != kObjects) return -1;
    int64_t version = -2;
    for (const GroupFileEntry& entry : file->entries) {
      std::optional<ParsedTestRecord> record = format().ParseThing(bytes, entry);
      if (!record || (version != -2 && record->number != version)) return -1;
      version = record->number;
      if (record->text != TextOf(static_cast<int32_t>(version))) return -1;
    }
    return static_cast<int32_t>(version);
  }

  std::vector<TestRecord*> things_;
  // Syncs force, so that their failures are met.
  ScopedEnvironmentVariable forcing_{"KIVP_SYNC", "1"};
  FaultInjectingFileSystem faults_;
  ScopedFileSystem inUse_{&faults_};
};

TEST_P(GroupFileFaultTest, FailedStoreLeavesThePreviousVersionAndTheNextStoreSucceeds) {
  ScopedEnvironmentVariable compact("KIVP_COMPACT", testCase().compact);
  StoreVersion(1);
  ASSERT_TRUE(NothingRaised(ev_));
  int32_t version = 1;
  if (!testCase().fullRewrite && testCase().compact != std::string("0")) {
    // Dead bytes for the first store under test to find.
    ScopedEnvironmentVariable append("KIVP_COMPACT", "0");
    StoreVersion(++version);
    ASSERT_TRUE(NothingRaised(ev_));
  }
  int failures = 0;
  for (int nth = 1; nth < 400; ++nth) {
    SCOPED_TRACE("failing operation " + std::to_string(nth));
    faults_.InjectFault(testCase().operation, nth, testCase().errorNumber);
    StoreVersion(version + 1);
    bool failed = kivEnvHasException(ev_);
    faults_.ClearFaults();
    if (!failed) {
      ASSERT_EQ(VersionInFile(), version + 1);
      break;  // the store has fewer operations of this kind than nth
    }
    ++failures;
    EXPECT_TRUE(Raised(ev_, KIVP_SYSTEM_ERROR, testCase().errorNumber));
    kivEnvClearException(ev_);
    int32_t inFile = VersionInFile();
    ASSERT_TRUE(inFile == version || (testCase().newVersionMayStand && inFile == version + 1))
        << inFile;
    EXPECT_EQ(DirectoryNames(), std::vector<std::string>{"g"});  // no replacement left
    // The library reads that version too, in a process that held none of it.
    ChildProcess reader([&](const ProcessChannel&) {
      ForgetGroup(GroupName("g"));
      Environment ev;
      auto* thing =
          dynamic_cast<TestRecord*>(kivpPersistentStorageMgr->kivpRestoreObjectFromIdString(
              &ev, IdString("g", kObjects - 1).c_str()));
      return !kivEnvHasException(&ev) && thing != nullptr && thing->number == inFile ? 0 : 1;
    });
    EXPECT_EQ(reader.Wait(std::chrono::seconds(30)), 0);

    StoreVersion(version + 1);
    ASSERT_TRUE(NothingRaised(ev_));
    ASSERT_EQ(VersionInFile(), version + 1);
    ++version;
  }
  EXPECT_GT(failures, 0);
}

const Fault kFaults[] = {
    {"AppendWriteFullDisk", FileOperation::kWrite, ENOSPC, false, "0", false},
    {"AppendSyncIoError", FileOperation::kSync, EIO, false, "0", true},
    {"RewriteWriteFullDisk", FileOperation::kWrite, ENOSPC, true, nullptr, false},
    {"RewriteSyncFullDisk", FileOperation::kSync, ENOSPC, true, nullptr, false},
    {"RewriteRenameIoError", FileOperation::kRename, EIO, true, nullptr, false},
    {"RewritePermissionsRefused", FileOperation::kPermissions, EPERM, true, nullptr, false},
    // Every other store finds dead bytes and compacts: appends and rewrites by turns.
    {"CompactionWriteFullDisk", FileOperation::kWrite, ENOSPC, false, "0.01", false},
    {"CompactionRenameIoError", FileOperation::kRename, EIO, false, "0.01", false},
};

INSTANTIATE_TEST_SUITE_P(Faults, GroupFileFaultTest,
                         testing::Combine(testing::ValuesIn(AllGroupFileFormats()),
                                          testing::ValuesIn(kFaults)),
                         FormatAndCaseName<Fault>);

class GroupFileDeletionFaultTest : public GroupFormatCaseTest<Fault> {
 protected:
  FaultInjectingFileSystem faults_;
  ScopedFileSystem inUse_{&faults_};
};

// A deletion that failed, at whatever step, leaves a sound file that lists the object or
// not, and once the fault clears the same deletion succeeds: also when the bytes reached
// the system and only their forcing to the disk failed, so that the file as read already
// shows the object deleted while the disk may not.
TEST_P(GroupFileDeletionFaultTest, FailedDeletionCanBeRetried) {
  ScopedEnvironmentVariable sync("KIVP_SYNC", "1");
  int failures = 0;
  for (int nth = 1; nth < 20; ++nth) {
    SCOPED_TRACE("failing operation " + std::to_string(nth));
    const std::string group = "g" + std::to_string(nth);
    Make(group, 0, 10);
    Make(group, 1, 11);
    WriteGroup(Make(group, 2, 12));
    ASSERT_TRUE(NothingRaised(ev_));
    Forget(group);
    ScopedId id(IdString(group, 1));
    faults_.InjectFault(testCase().operation, nth, testCase().errorNumber);
    kivpPersistentStorageMgr->kivpDeleteObject(ev_, id.get());
    bool failed = kivEnvHasException(ev_);
    faults_.ClearFaults();
    if (!failed) break;  // the deletion has fewer operations of this kind than nth
    ++failures;
    EXPECT_TRUE(Raised(ev_, KIVP_SYSTEM_ERROR, testCase().errorNumber));
    kivEnvClearException(ev_);
    ASSERT_TRUE(format().Parse(Bytes(group)).has_value());

    kivpPersistentStorageMgr->kivpDeleteObject(ev_, id.get());
    ASSERT_TRUE(NothingRaised(ev_));
    EXPECT_FALSE(kivpPersistentStorageMgr->kivpObjectExists(ev_, id.get()));
    std::optional<GroupFileContents> file = format().Parse(Bytes(group));
    ASSERT_TRUE(file.has_value());
    for (const GroupFileEntry& entry : file->entries) {
      EXPECT_EQ(entry.deleted(), entry.num == 1) << "offset " << entry.num;
    }
    EXPECT_EQ(format().NumbersByOffset(Bytes(group)),
              (std::map<int64_t, int64_t>{{0, 10}, {2, 12}}));
  }
  EXPECT_GT(failures, 0);
}

const Fault kDeletionFaults[] = {
    {"WriteFullDisk", FileOperation::kWrite, ENOSPC, false, nullptr, false},
    {"WriteIoError", FileOperation::kWrite, EIO, false, nullptr, false},
    // The bytes reached the system; only their forcing to the disk failed.
    {"ForcingIoError", FileOperation::kSync, EIO, false, nullptr, false},
};

INSTANTIATE_TEST_SUITE_P(Faults, GroupFileDeletionFaultTest,
                         testing::Combine(testing::ValuesIn(AllGroupFileFormats()),
                                          testing::ValuesIn(kDeletionFaults)),
                         FormatAndCaseName<Fault>);

}  // namespace
