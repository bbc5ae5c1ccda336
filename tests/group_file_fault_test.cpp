// A store that meets a failing write, sync or rename (a full disk, an I/O error)
// reports the error, leaves the previous version of the group readable and intact (or,
// when only the forcing to the disk of the finished new version failed, that version),
// and the next store after the fault clears succeeds, in either format.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <ostream>
#include <string>
#include <vector>

#include "child_process.h"
#include "fault_injecting_file_system.h"
#include "group_format_fixture.h"
#include "kivp/errors.h"
#include "kivp/framework_entry.h"
#include "kivp/storage_manager.h"

namespace {

constexpr int32_t kObjects = 6;

struct Fault {
  const char* name;
  FileOperation operation;
  int errorNumber;
  bool fullRewrite;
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
    for (GroupThing* thing : things_) {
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
      std::optional<GroupThingRecord> record = format().ParseThing(bytes, entry);
      if (!record || (version != -2 && record->number != version)) return -1;
      version = record->number;
      if (record->text != TextOf(static_cast<int32_t>(version))) return -1;
    }
    return static_cast<int32_t>(version);
  }

  std::vector<GroupThing*> things_;
  // Syncs force, so that their failures are met.
  ScopedEnvironmentVariable forcing_{"KIVP_SYNC", "1"};
  FaultInjectingFileSystem faults_;
  ScopedFileSystem inUse_{&faults_};
};

TEST_P(GroupFileFaultTest, FailedStoreLeavesThePreviousVersionAndTheNextStoreSucceeds) {
  StoreVersion(1);
  ASSERT_TRUE(NothingRaised(ev_));
  int32_t version = 1;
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
          dynamic_cast<GroupThing*>(kivpPersistentStorageMgr->kivpRestoreObjectFromIdString(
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
    {"AppendWriteFullDisk", FileOperation::kWrite, ENOSPC, false, false},
    {"AppendSyncIoError", FileOperation::kSync, EIO, false, true},
    {"RewriteWriteFullDisk", FileOperation::kWrite, ENOSPC, true, false},
    {"RewriteSyncFullDisk", FileOperation::kSync, ENOSPC, true, false},
    {"RewriteRenameIoError", FileOperation::kRename, EIO, true, false},
};

INSTANTIATE_TEST_SUITE_P(Faults, GroupFileFaultTest,
                         testing::Combine(testing::ValuesIn(AllGroupFileFormats()),
                                          testing::ValuesIn(kFaults)),
                         FormatAndCaseName<Fault>);

}  // namespace
