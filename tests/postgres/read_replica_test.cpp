// Restores read from the streaming replica that KIVP_PG_REPLICA names (a standby the test
// makes with pg_basebackup), unless it has not replayed a transaction this process
// committed: a process reads its own writes at once, while one that only reads sees the
// replica's state, lag included.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "child_process.h"
#include "kivp/errors.h"
#include "kivp/framework_entry.h"
#include "kivp/storage_manager.h"
#include "postgres_fixture.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

class ReadReplicaTest : public PostgresTest {
 protected:
  // Waits until the standby has replayed everything the primary wrote so far.
  void WaitForStandby() {
    const std::string written =
        postgres_->server()->Query("SELECT pg_current_wal_insert_lsn()").value_or("");
    ASSERT_FALSE(written.empty());
    const std::string caughtUp = "SELECT pg_last_wal_replay_lsn() >= '" + written + "'";
    for (auto start = std::chrono::steady_clock::now();
         postgres_->server()->QueryStandby(caughtUp) != "t";) {
      ASSERT_LT(std::chrono::steady_clock::now() - start, seconds(30)) << "the standby lags";
      std::this_thread::sleep_for(milliseconds(20));
    }
  }
  // In a process of its own: stores number into the group's object (restoring it first when
  // it exists) and restores it afresh; 0 when it read number back.
  int StoreAndReadBack(int32_t number) {
    ChildProcess writer([&](const ProcessChannel&) {
      Environment ev;
      ForgetGroup(GroupName("r"));
      TestRecord* thing =
          number == 1 ? NewTestRecord(&ev, IdString("r", 0), number) : RestoredIn(&ev);
      if (thing == nullptr) return 10;
      thing->number = number;
      kivpPersistentStorageMgr->kivpStoreObject(&ev, thing);
      if (kivEnvHasException(&ev)) return 11;
      ForgetGroup(GroupName("r"));
      thing = RestoredIn(&ev);
      return thing != nullptr && thing->number == number ? 0 : 12;
    });
    return writer.Wait(seconds(60));
  }
  TestRecord* RestoredIn(Environment* ev) {
    return dynamic_cast<TestRecord*>(
        kivpPersistentStorageMgr->kivpRestoreObjectFromIdString(ev, IdString("r", 0).c_str()));
  }
  int32_t ReadHere() {
    Forget("r");
    TestRecord* thing = RestoredIn(ev_);
    EXPECT_TRUE(NothingRaised(ev_));
    return thing != nullptr ? thing->number : -1;
  }
};

TEST_F(ReadReplicaTest, AProcessReadsItsOwnWritesAndAReaderSeesTheReplica) {
  std::string why;
  const std::string standby = postgres_->server()->Standby(&why);
  ASSERT_FALSE(standby.empty()) << why;
  ScopedEnvironmentVariable replica("KIVP_PG_REPLICA", standby.c_str());
  // This process only reads; the writers are processes of their own.
  ASSERT_EQ(StoreAndReadBack(1), 0);
  WaitForStandby();
  EXPECT_EQ(ReadHere(), 1);

  // The standby stops replaying: a writer still reads its own store back at once.
  ASSERT_TRUE(postgres_->server()->QueryStandby("SELECT pg_wal_replay_pause()"));
  ASSERT_EQ(StoreAndReadBack(2), 0);
  EXPECT_EQ(ReadHere(), 1);  // from the lagging standby
  ASSERT_TRUE(postgres_->server()->QueryStandby("SELECT pg_wal_replay_resume()"));
  WaitForStandby();
  EXPECT_EQ(ReadHere(), 2);
}

}  // namespace
