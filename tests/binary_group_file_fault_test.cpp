// A store of a binary group that meets a failing write, flush or rename reports the
// error, leaves the previous version of the file readable and intact, and the next store
// after the fault clears succeeds.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "binary_group_file.h"
#include "binary_group_fixture.h"
#include "framework/file_system.h"
#include "kivp/errors.h"
#include "kivp/framework_entry.h"
#include "kivp/storage_mgr.h"

namespace {

constexpr int32_t kObjects = 6;

struct Fault {
  const char* name;
  KIVPIoOperation operation;
  int errorNumber;
  bool fullRewrite;
};

class BinaryGroupFileFaultTest : public BinaryGroupFileTest,
                                 public testing::WithParamInterface<Fault> {
 protected:
  void SetUp() override {
    BinaryGroupFileTest::SetUp();
    for (int32_t i = 0; i < kObjects; ++i) things_.push_back(MakeIn("g", i, 0));
  }
  void TearDown() override {
    kivpClearIoFaults();
    BinaryGroupFileTest::TearDown();
  }

  static std::string TextOf(int32_t version) {
    return "version " + std::to_string(version) + std::string(version % 5, '+');
  }

  void StoreVersion(int32_t version) {
    for (GroupThing* thing : things_) {
      thing->number = version;
      thing->text = TextOf(version);
      if (GetParam().fullRewrite) thing->kivpSetDirty(ev_);
    }
    kivpPersistentStorageMgr->kivpStoreObject(ev_, things_[0]);
  }

  // The version every object of the file holds, or -1 when the file is not one sound
  // version of the whole group.
  int32_t VersionInFile() {
    std::string bytes = Bytes("g");
    std::optional<BinaryGroupFile> file = ParseBinaryGroupFile(bytes);
    if (!file || file->entries.size() != kObjects) return -1;
    int64_t version = -2;
    for (const BinaryGroupEntry& entry : file->entries) {
      std::optional<GroupThingRecord> record = ParseBinaryGroupThingRecord(bytes, entry);
      if (!record || (version != -2 && record->number != version)) return -1;
      version = record->number;
      if (record->text != TextOf(static_cast<int32_t>(version))) return -1;
    }
    return static_cast<int32_t>(version);
  }

  std::vector<GroupThing*> things_;
};

TEST_P(BinaryGroupFileFaultTest, FailedStoreLeavesThePreviousBinaryVersionAndTheNextSucceeds) {
  StoreVersion(1);
  ASSERT_TRUE(NothingRaised(ev_));
  int32_t version = 1;
  int failures = 0;
  for (int nth = 1; nth < 400; ++nth) {
    SCOPED_TRACE("failing operation " + std::to_string(nth));
    kivpInjectIoFault(GetParam().operation, nth, GetParam().errorNumber);
    StoreVersion(version + 1);
    bool failed = kivEnvHasException(ev_);
    kivpClearIoFaults();
    if (!failed) {
      ASSERT_EQ(VersionInFile(), version + 1);
      break;  // the store has fewer operations of this kind than nth
    }
    ++failures;
    EXPECT_TRUE(Raised(ev_, KIVP_SYSTEM_ERROR, GetParam().errorNumber));
    kivEnvClearException(ev_);
    ASSERT_EQ(VersionInFile(), version);
    EXPECT_EQ(DirectoryNames(), std::vector<std::string>{"g"});

    StoreVersion(version + 1);
    ASSERT_TRUE(NothingRaised(ev_));
    ASSERT_EQ(VersionInFile(), version + 1);
    ++version;
  }
  EXPECT_GT(failures, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, BinaryGroupFileFaultTest,
    testing::Values(Fault{"AppendWriteFullDisk", KIVPIoOperation::kWrite, ENOSPC, false},
                    Fault{"AppendFlushIoError", KIVPIoOperation::kFlush, EIO, false},
                    Fault{"RewriteWriteFullDisk", KIVPIoOperation::kWrite, ENOSPC, true},
                    Fault{"RewriteRenameIoError", KIVPIoOperation::kRename, EIO, true}),
    [](const testing::TestParamInfo<Fault>& info) { return info.param.name; });

}  // namespace
