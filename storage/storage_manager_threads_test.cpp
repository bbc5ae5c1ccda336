/*
 * Runs two threads at once against the shared manager psm_, each storing and restoring its own
 * pair of objects, to check that neither thread's entries turn up in the other's sets. A round
 * stores the pair through one object, destroys both, restores through the same object and then
 * inspects the thread's record. Failures go into a shared atomic, which the test reads only after
 * joining the threads.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "kivp/persistent_object.h"
#include "kivp/storage_manager.h"
#include "recording_group_manager.h"
#include "storage/storage_manager_state.h"
#include "storage_fixture.h"

namespace {

class StorageThreadsTest : public StorageFixture {
 protected:
  // Stores and restores a pair of objects that refer to each other, in groups of its own,
  // again and again; checks every result and that its record is clean between operations.
  void storeAndRestore(int thread, std::atomic<int>* failures) {
    auto check = [&](bool ok) {
      if (!ok) ++*failures;
    };
    Environment ev;
    const std::string a = "t" + std::to_string(thread) + "a";
    const std::string b = "t" + std::to_string(thread) + "b";
    const std::string wId = "TestGroupMgr:" + a + ":0";
    const std::string zId = "TestGroupMgr:" + b + ":0";
    for (int round = 0; round < 40; ++round) {
      TestItem* w = makeTestItem(&ev, wId.c_str(), round);
      // Opposite values tell the two apart: in round 3 w holds 3 and z holds -3.
      TestItem* z = makeTestItem(&ev, zId.c_str(), -round);
      check(w != nullptr && z != nullptr);
      if (w == nullptr || z == nullptr) return;
      // The references form a cycle, so storing w alone has to reach z, and restoring w has to
      // bring z back.
      w->references = {z};
      z->references = {w};
      psm_->kivpStoreObject(&ev, w);
      check(!kivEnvHasException(&ev));
      // Both copies leave memory first, so that the restore has to read them from their groups.
      kivDestroyObject(w);
      kivDestroyObject(z);

      KIVPPersistentObject* restored = psm_->kivpRestoreObjectFromIdString(&ev, wId.c_str());
      check(!kivEnvHasException(&ev));
      auto* rw = dynamic_cast<TestItem*>(restored);
      // The restore returns only w; z is looked up in memory, where following w's reference must
      // have put it.
      auto* rz = dynamic_cast<TestItem*>(testInMemory(zId.c_str()));
      check(rw != nullptr && rz != nullptr);
      if (rw == nullptr || rz == nullptr) return;
      check(rw->value == round && rz->value == -round);
      check(rw->references == std::vector<KIVObject*>{rz});
      check(rz->kivpCheckState(&ev, KIVP_STATE_STABLE));

      PSMThreadData* td = psm_->kivpPSMGetThreadData(&ev);
      check(td->writeSet->otpCount() == 0 && td->writtenSet->otpCount() == 0 &&
            td->readSet->otpCount() == 0 && !td->storing && !td->restoring);
      kivDestroyObject(rw);
      kivDestroyObject(rz);
    }
    for (const std::string& call : testGroupsTrace()) {
      check(call.find(a) != std::string::npos || call.find(b) != std::string::npos);
    }
    kivEnvClearException(&ev);
  }
};

TEST_F(StorageThreadsTest, TwoThreadsStoringAndRestoringKeepTheirOwnSets) {
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([this, t, &failures] { storeAndRestore(t, &failures); });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  // Two threads, 40 rounds and two groups give 160: despite the cycle, each group is written once
  // a round.
  EXPECT_EQ(testGroupsCount("kivpWriteGroup"), 2 * 40 * 2);
  EXPECT_EQ(testGroupsCount("kivpReadObjectData"), 2 * 40 * 2);
}

}  // namespace
