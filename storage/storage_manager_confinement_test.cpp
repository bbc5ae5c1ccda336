// With KIVP_CONFINE, a store, restore, existence test or deletion refuses a group that
// lies outside the listed directories with KIVP_ERR_GROUP_OUTSIDE_ALLOWED_DIRECTORIES before it
// opens any file: a group file whose references climb out of the allowed directory cannot make the
// library open what they name.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <mutex>
#include <string>
#include <vector>

#include "fault_injecting_file_system.h"
#include "group_file_fixture.h"
#include "kivp/errors.h"
#include "kivp/framework_entry.h"
#include "kivp/persistent_id.h"
#include "kivp/storage_manager.h"

namespace {

class StorageConfinementTest : public GroupFileTest {
 protected:
  void SetUp() override {
    GroupFileTest::SetUp();
    ASSERT_EQ(mkdir(dir_.File("inside").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(dir_.File("outside").c_str(), 0755), 0);
    // inside/a's object 0 refers to outside/b's object 0 by a reference that climbs out.
    auto* near = Make("inside/a", 0, 1);
    auto* far = Make("outside/b", 0, 2);
    near->link = far;
    kivpPersistentStorageMgr->kivpStoreObject(ev_, near);
    ASSERT_TRUE(NothingRaised(ev_));
    outsideBytes_ = Bytes("outside/b");
    ASSERT_FALSE(outsideBytes_.empty());
    Forget("inside/a");
    Forget("outside/b");
    probing_.SetOpenProbe([this](const std::string& path) {
      std::lock_guard<std::mutex> lock(openedMutex_);
      opened_.push_back(path);
    });
  }

  // No file of the outside directory was opened, and outside/b is as it was.
  void ExpectOutsideUntouched() {
    std::lock_guard<std::mutex> lock(openedMutex_);
    for (const std::string& path : opened_) {
      EXPECT_EQ(path.find("/outside/"), std::string::npos) << path;
    }
    EXPECT_EQ(Bytes("outside/b"), outsideBytes_);
  }

  ScopedEnvironmentVariable confine_{"KIVP_CONFINE", nullptr};
  std::string outsideBytes_;
  FaultInjectingFileSystem probing_;
  ScopedFileSystem probingInUse_{&probing_};
  std::mutex openedMutex_;
  std::vector<std::string> opened_;
};

constexpr int32_t kOutside = KIVP_ERR_GROUP_OUTSIDE_ALLOWED_DIRECTORIES;

TEST_F(StorageConfinementTest, EveryOperationOnAGroupOutsideIsRefusedBeforeAnyFileIsOpened) {
  ScopedEnvironmentVariable confine("KIVP_CONFINE", dir_.File("inside").c_str());
  // A restore reaches the outside group only through the reference its record holds.
  kivpPersistentStorageMgr->kivpRestoreObjectFromIdString(ev_, IdString("inside/a", 0).c_str());
  EXPECT_TRUE(Raised(ev_, KIVP_FRAMEWORK_ERROR, kOutside));
  kivEnvClearException(ev_);
  Forget("inside/a");
  Forget("outside/b");

  const std::string climbing = IdString("inside/../outside/b", 0);
  ScopedId far(climbing);
  EXPECT_FALSE(kivpPersistentStorageMgr->kivpObjectExists(ev_, far.get()));
  EXPECT_TRUE(Raised(ev_, KIVP_FRAMEWORK_ERROR, kOutside));
  kivEnvClearException(ev_);

  EXPECT_EQ(kivpPersistentStorageMgr->kivpRestoreObjectFromIdString(ev_, climbing.c_str()),
            nullptr);
  EXPECT_TRUE(Raised(ev_, KIVP_FRAMEWORK_ERROR, kOutside));
  kivEnvClearException(ev_);

  // A refused deletion leaves the object in memory too.
  TestRecord* inMemory = Make("outside/b", 0, 3);
  kivpPersistentStorageMgr->kivpDeleteObject(ev_, inMemory->kivpGetPersistentId(ev_));
  EXPECT_TRUE(Raised(ev_, KIVP_FRAMEWORK_ERROR, kOutside));
  kivEnvClearException(ev_);
  EXPECT_EQ(FindInMemory(IdString("outside/b", 0)), inMemory);

  kivpPersistentStorageMgr->kivpStoreObject(ev_, inMemory);
  EXPECT_TRUE(Raised(ev_, KIVP_FRAMEWORK_ERROR, kOutside));
  kivEnvClearException(ev_);
  kivpPersistentStorageMgr->kivpStoreObject(ev_, Make("outside/new", 0, 4));
  EXPECT_TRUE(Raised(ev_, KIVP_FRAMEWORK_ERROR, kOutside));
  kivEnvClearException(ev_);
  struct stat status;
  EXPECT_NE(stat(dir_.File("outside/new").c_str(), &status), 0);
  ExpectOutsideUntouched();
}

TEST_F(StorageConfinementTest, GroupsInsideWorkAsWithoutTheSetting) {
  ScopedEnvironmentVariable confine("KIVP_CONFINE",
                                    (dir_.File("inside") + ":" + dir_.File("outside")).c_str());
  auto* near = dynamic_cast<TestRecord*>(kivpPersistentStorageMgr->kivpRestoreObjectFromIdString(
      ev_, IdString("inside/a", 0).c_str()));
  ASSERT_TRUE(NothingRaised(ev_));
  ASSERT_NE(near, nullptr);
  auto* far = dynamic_cast<TestRecord*>(near->link);
  ASSERT_NE(far, nullptr);
  EXPECT_EQ(far->number, 2);
  far->number = 5;
  far->kivpSetDirty(ev_);
  kivpPersistentStorageMgr->kivpStoreObject(ev_, far);
  ASSERT_TRUE(NothingRaised(ev_));
  ScopedId farId(IdString("outside/b", 0));
  EXPECT_TRUE(kivpPersistentStorageMgr->kivpObjectExists(ev_, farId.get()));
  kivpPersistentStorageMgr->kivpDeleteObject(ev_, farId.get());
  ASSERT_TRUE(NothingRaised(ev_));
  EXPECT_FALSE(kivpPersistentStorageMgr->kivpObjectExists(ev_, farId.get()));
}

}  // namespace
