// A fixture for tests that drive the storage manager with TestGroupMgr: every test starts
// on an empty store of groups, and ends by checking that the calling thread's sets are
// empty and its flags cleared, then destroys every object it made or restored.
#ifndef KIVP_TESTS_SUPPORT_STORAGE_FIXTURE_H
#define KIVP_TESTS_SUPPORT_STORAGE_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kiv/environment.h"
#include "kiv/owned.h"
#include "kivp/errors.h"
#include "kivp/framework_entry.h"
#include "kivp/keyed_set.h"
#include "kivp/name_space_mgr.h"
#include "kivp/persistent_id.h"
#include "kivp/storage_manager.h"
#include "recording_group_manager.h"
#include "storage/storage_manager_state.h"

using TestOwnedId = KIVOwned<KIVPPersistentId>;

// A new identifier from idString (which must be well formed).
inline TestOwnedId testId(const char* idString) {
  TestOwnedId id(kivCreateInstanceOf<KIVPPersistentId>(KIVPPersistentIdNewClass(2, 1)));
  KIVLocalEnvironment ev;
  id->kivutSetIdString(ev, idString);
  return id;
}

// The object in memory that idString names, or null.
inline KIVPPersistentObject* testInMemory(const char* idString) {
  TestOwnedId id = testId(idString);
  KIVLocalEnvironment ev;
  return kivpNameSpaceMgr->kivpFindPersistentObjectById(ev, id.get());
}

class StorageFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    testGroupsReset();
    KIVPNameSpaceMgr* nameSpace = nullptr;
    ASSERT_EQ(kivpInitPersistenceFW(&psm_, &nameSpace), 0);
    ASSERT_NE(psm_, nullptr);
    ASSERT_NE(kivpNameSpaceMgr, nullptr);
  }

  void TearDown() override {
    KIVLocalEnvironment local;
    psm_->kivpSetPSMFlags(local, KIVP_PSM_ENABLE_CHILDREN);
    expectThreadClean();
    std::vector<std::string> ids = made_;
    for (const std::string& stored : testGroupsStoredIds()) ids.push_back(stored);
    for (const std::string& idString : ids) kivDestroyObject(testInMemory(idString.c_str()));
    kivEnvClearException(&ev_);
  }

  // A new TestItem, destroyed at the end of the test if it is still in memory then.
  TestItem* make(const char* idString, int32_t value = 0) {
    made_.push_back(idString);
    TestItem* item = makeTestItem(&ev_, idString, value);
    EXPECT_NE(item, nullptr) << idString;
    return item;
  }

  // The calling thread's sets are empty and its flags cleared, as between operations.
  void expectThreadClean() {
    KIVLocalEnvironment local;
    PSMThreadData* td = psm_->kivpPSMGetThreadData(local);
    ASSERT_NE(td, nullptr);
    EXPECT_EQ(td->writeSet->otpCount(), 0);
    EXPECT_EQ(td->writtenSet->otpCount(), 0);
    EXPECT_EQ(td->readSet->otpCount(), 0);
    EXPECT_FALSE(td->storing);
    EXPECT_FALSE(td->restoring);
    EXPECT_FALSE(td->withoutChildren);
  }

  // The exception (category, code) is pending; clears it.
  void expectRaised(int32_t category, int32_t code) {
    const kivpException* raised = kivpPendingException(&ev_);
    if (raised == nullptr) {
      ADD_FAILURE() << "expected (" << category << ", " << code << "), nothing raised";
    } else {
      EXPECT_EQ(raised->category, category);
      EXPECT_EQ(raised->code, code);
    }
    kivEnvClearException(&ev_);
  }

  void expectNothingRaised() {
    const kivpException* raised = kivpPendingException(&ev_);
    EXPECT_FALSE(kivEnvHasException(&ev_)) << "raised (" << (raised ? raised->category : -1) << ", "
                                           << (raised ? raised->code : -1) << ")";
    kivEnvClearException(&ev_);
  }

  // How many writes each of these groups received.
  std::vector<int> writesOf(const std::vector<std::string>& groups) {
    std::vector<int> counts;
    for (const std::string& group : groups)
      counts.push_back(testGroupsCount("kivpWriteGroup", group));
    return counts;
  }

  Environment ev_;
  KIVPPersistentStorageMgr* psm_ = nullptr;
  std::vector<std::string> made_;
};

#endif
