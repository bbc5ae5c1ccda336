/*
 * Checks the per-thread records the storage manager hands out and the group managers it creates
 * from an identifier's class name. SetUp initialises the framework, and the tests read records
 * through kivpPSMGetThreadData with an Environment belonging to the calling thread. Thread
 * numbers, and the records with them, pass on to later threads, so how long a thread lives
 * matters: Rendezvous holds threads alive together where records must differ, while OnOtherThread
 * ends one thread before the next starts where a record is to be taken over.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kiv/owned.h"
#include "kiv/thread.h"
#include "kivp/ascii_group_mgr.h"
#include "kivp/binary_group_mgr.h"
#include "kivp/dict_key_char_pjw.h"
#include "kivp/errors.h"
#include "kivp/framework_entry.h"
#include "kivp/io_group_mgr_abstract.h"
#include "kivp/keyed_set.h"
#include "kivp/name_space_mgr.h"
#include "kivp/persistent_id.h"
#include "kivp/storage_manager.h"
#include "storage/storage_manager_state.h"

// A group manager class an application might name in its identifiers.
class ThreadDataTestGroupMgr : public KIVPIOGroupMgrAbstract {};
// The identifier test below names this class by string, so it has to be registered and not merely
// defined in C++.
KIV_DECLARE_CLASS(ThreadDataTestGroupMgr)
KIV_DEFINE_CLASS(ThreadDataTestGroupMgr, KIVPIOGroupMgrAbstractNewClass(2, 1), nullptr)

namespace {

// Lets a number of threads wait until all of them have arrived.
class Rendezvous {
 public:
  explicit Rendezvous(int count) : waiting_(count) {}
  // The count must equal the number of threads that call this, or the waiters stay blocked, and an
  // object serves one round because the count is not restored. With 2, the first caller leaves 1
  // and waits; the second reaches 0, wakes it and returns at once.
  void ArriveAndWait() {
    std::unique_lock<std::mutex> hold(lock_);
    if (--waiting_ == 0) {
      arrived_.notify_all();
      return;
    }
    arrived_.wait(hold, [this] { return waiting_ == 0; });
  }

 private:
  std::mutex lock_;
  std::condition_variable arrived_;
  int waiting_;
};

// Runs body on a thread of its own and waits for it.
void OnOtherThread(const std::function<void()>& body) { std::thread(body).join(); }

class StorageManagerThreadDataTest : public testing::Test {
 protected:
  void SetUp() override {
    KIVPPersistentStorageMgr* psm = nullptr;
    KIVPNameSpaceMgr* nsm = nullptr;
    ASSERT_EQ(kivpInitPersistenceFW(&psm, &nsm), 0);
    psm_ = psm;
  }
  void TearDown() override { kivEnvClearException(&ev_); }

  static bool IsClean(PSMThreadData* record) {
    return record->writeSet->otpCount() == 0 && record->writtenSet->otpCount() == 0 &&
           record->readSet->otpCount() == 0 && !record->storing && !record->restoring &&
           !record->withoutChildren;
  }

  KIVOwned<KIVPPersistentId> Id(const char* idString) {
    KIVOwned<KIVPPersistentId> id(
        kivCreateInstanceOf<KIVPPersistentId>(KIVPPersistentIdNewClass(2, 1)));
    EXPECT_EQ(id->kivutSetIdString(&ev_, idString), 0);
    return id;
  }

  Environment ev_;
  KIVPPersistentStorageMgr* psm_ = nullptr;
};

TEST_F(StorageManagerThreadDataTest, EveryInstanceRequestYieldsTheOneManager) {
  // Creating an instance of this class yields the existing manager, so the result must not be
  // destroyed like a new object.
  EXPECT_EQ(kivCreateInstance(KIVPPersistentStorageMgrNewClass(2, 1)), psm_);
  EXPECT_EQ(psm_, kivpPersistentStorageMgr);
  EXPECT_EQ(kivCreateInstance(KIVPNameSpaceMgrNewClass(2, 1)), kivpNameSpaceMgr);
}

TEST_F(StorageManagerThreadDataTest, OneThreadGetsOneCleanRecord) {
  PSMThreadData* record = psm_->kivpPSMGetThreadData(&ev_);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(psm_->kivpPSMGetThreadData(&ev_), record);
  EXPECT_TRUE(IsClean(record));
  EXPECT_FALSE(kivEnvHasException(&ev_));
}

TEST_F(StorageManagerThreadDataTest, TwoLiveThreadsGetTwoRecords) {
  PSMThreadData* records[2] = {nullptr, nullptr};
  // Without the wait one thread could end before the other starts, and the second could then take
  // over its number and its record.
  Rendezvous bothAlive(2);
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    // t is copied because the loop changes it; the rest is captured by reference, which holds
    // because the threads are joined before the locals go. Each thread writes its own element, so
    // no lock is needed.
    threads.emplace_back([&, t] {
      Environment ev;
      records[t] = psm_->kivpPSMGetThreadData(&ev);
      bothAlive.ArriveAndWait();
    });
  }
  for (std::thread& thread : threads) thread.join();
  ASSERT_NE(records[0], nullptr);
  ASSERT_NE(records[1], nullptr);
  EXPECT_NE(records[0], records[1]);
  EXPECT_NE(records[0]->writeSet, records[1]->writeSet);
}

// More threads alive at once than the table's first 257 entries: each gets a record of its
// own, and none is shared.
TEST_F(StorageManagerThreadDataTest, ThreadNumbersBeyondTheFirstTableStillGetOwnRecords) {
  constexpr int kThreads = 300;
  std::vector<PSMThreadData*> records(kThreads, nullptr);
  std::vector<long> numbers(kThreads, -1);
  Rendezvous allAlive(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      Environment ev;
      numbers[t] = kivCurrentThreadId();
      records[t] = psm_->kivpPSMGetThreadData(&ev);
      allAlive.ArriveAndWait();
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::set<PSMThreadData*> distinct(records.begin(), records.end());
  // The set merges equal pointers, so 300 entries mean that no record is shared. A single null
  // would still count as one entry, hence the separate check.
  EXPECT_EQ(distinct.size(), static_cast<size_t>(kThreads));
  EXPECT_EQ(distinct.count(nullptr), 0u);
  // Confirms that the test really went past the first table: 300 distinct numbers counted from 0
  // reach at least 299.
  EXPECT_GT(*std::max_element(numbers.begin(), numbers.end()), 256);
}

TEST_F(StorageManagerThreadDataTest, FlagSetOnOneThreadIsNotSeenOnAnother) {
  PSMThreadData* mine = psm_->kivpPSMGetThreadData(&ev_);
  psm_->kivpSetPSMFlags(&ev_, KIVP_PSM_STORING_ON);
  EXPECT_TRUE(mine->storing);
  OnOtherThread([&] {
    Environment ev;
    PSMThreadData* theirs = psm_->kivpPSMGetThreadData(&ev);
    EXPECT_NE(theirs, mine);
    EXPECT_FALSE(theirs->storing);
    psm_->kivpSetPSMFlags(&ev, KIVP_PSM_RESTORING_ON);
    EXPECT_TRUE(theirs->restoring);
    psm_->kivpSetPSMFlags(&ev, KIVP_PSM_RESTORING_OFF);
  });
  EXPECT_TRUE(mine->storing);
  EXPECT_FALSE(mine->restoring);
  psm_->kivpSetPSMFlags(&ev_, KIVP_PSM_STORING_OFF);
  EXPECT_FALSE(mine->storing);
}

TEST_F(StorageManagerThreadDataTest, EachFlagValueChangesOnlyItsFlag) {
  PSMThreadData* record = psm_->kivpPSMGetThreadData(&ev_);
  // The rows build on one another, each giving the flags after all the calls so far: storing stays
  // true from the first row until STORING_OFF. The values 0, 7 and -1 change nothing and raise
  // nothing.
  struct Case {
    int16_t flag;
    bool storing;
    bool restoring;
  } cases[] = {
      {KIVP_PSM_STORING_ON, true, false},
      {KIVP_PSM_RESTORING_ON, true, true},
      {KIVP_PSM_DISABLE_CHILDREN, true, true},
      {KIVP_PSM_ENABLE_CHILDREN, true, true},
      {0, true, true},
      {7, true, true},
      {-1, true, true},
      {KIVP_PSM_STORING_OFF, false, true},
      {KIVP_PSM_RESTORING_OFF, false, false},
  };
  for (const Case& c : cases) {
    psm_->kivpSetPSMFlags(&ev_, c.flag);
    EXPECT_FALSE(kivEnvHasException(&ev_)) << c.flag;
    EXPECT_EQ(record->storing, c.storing) << c.flag;
    EXPECT_EQ(record->restoring, c.restoring) << c.flag;
    // Stays false even after KIVP_PSM_DISABLE_CHILDREN, so that setting is kept apart from this
    // field of the record.
    EXPECT_FALSE(record->withoutChildren) << c.flag;
  }
}

// A thread that ends leaves its number to the next thread; whatever it left in its record
// does not reach that thread.
TEST_F(StorageManagerThreadDataTest, ThreadTakingOverANumberFindsTheRecordEmptied) {
  long firstNumber = -1;
  PSMThreadData* firstRecord = nullptr;
  // Held outside both threads so that the entry left in the read set still points to a live object
  // when the record is emptied.
  KIVOwned<KIVPPersistentId> id = Id("KIVPAscii:thread\\left:1");
  OnOtherThread([&] {
    Environment ev;
    firstNumber = kivCurrentThreadId();
    firstRecord = psm_->kivpPSMGetThreadData(&ev);
    psm_->kivpSetPSMFlags(&ev, KIVP_PSM_STORING_ON);
    psm_->kivpSetPSMFlags(&ev, KIVP_PSM_RESTORING_ON);
    auto* key = kivCreateInstanceOf<dictKeyCharPjw>(dictKeyCharPjwNewClass(2, 1));
    key->dictKeyCharSet("KIVPAscii:thread\\left:1");
    firstRecord->readSet->dictAdd(key, id.get());
  });
  OnOtherThread([&] {
    Environment ev;
    // If another number came up, the checks below would look at an unrelated record. The assertion
    // leaves just the lambda, not the test.
    ASSERT_EQ(kivCurrentThreadId(), firstNumber) << "the freed number is handed out first";
    PSMThreadData* record = psm_->kivpPSMGetThreadData(&ev);
    EXPECT_EQ(record, firstRecord);
    EXPECT_TRUE(IsClean(record));
  });
}

TEST_F(StorageManagerThreadDataTest, NewGroupMgrMakesAFreshManagerOfTheNamedClass) {
  struct Case {
    const char* idString;
    KIVClass* expected;
  } cases[] = {
      {"KIVPAscii:g:0", KIVPAsciiNewClass(2, 1)},
      {"KIVPBinary:g:0", KIVPBinaryNewClass(2, 1)},
      {"ThreadDataTestGroupMgr:g:0", ThreadDataTestGroupMgrNewClass(2, 1)},
  };
  for (const Case& c : cases) {
    KIVOwned<KIVPPersistentId> id = Id(c.idString);
    KIVOwned<KIVPIOGroupMgrAbstract> first(psm_->kivpNewGroupMgr(&ev_, id.get()));
    KIVOwned<KIVPIOGroupMgrAbstract> second(psm_->kivpNewGroupMgr(&ev_, id.get()));
    ASSERT_FALSE(kivEnvHasException(&ev_)) << c.idString;
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(kivClassOf(first.get()), c.expected);
    EXPECT_NE(first, second);
  }
}

// Manager class names come from identifiers, which come from files: a name of no class,
// or of a class that is no group manager, yields no instance of anything.
TEST_F(StorageManagerThreadDataTest, NewGroupMgrRefusesNamesOfNoGroupManagerClass) {
  for (const char* idString : {"NoSuchManager:g:0", "KIVPPersistentStorageMgr:g:0",
                               "KIVPNameSpaceMgr:g:0", "KIVPPersistentObject:g:0"}) {
    KIVOwned<KIVPPersistentId> id = Id(idString);
    EXPECT_EQ(psm_->kivpNewGroupMgr(&ev_, id.get()), nullptr) << idString;
    EXPECT_TRUE(kivpExceptionPending(&ev_, KIVP_FRAMEWORK_ERROR, KIVP_ERR_NO_GROUP_MANAGER))
        << idString;
    // Clears the exception so that the next round's check cannot pass on an old one.
    kivEnvClearException(&ev_);
  }
  // Refusing the manager's own class name must leave the one existing manager in place.
  EXPECT_EQ(kivCreateInstance(KIVPPersistentStorageMgrNewClass(2, 1)), psm_);
  EXPECT_EQ(psm_->kivpNewGroupMgr(&ev_, nullptr), nullptr);
  EXPECT_TRUE(kivpExceptionPending(&ev_, KIVP_FRAMEWORK_ERROR, KIVP_ERR_NO_GROUP_MANAGER));
}

}  // namespace
