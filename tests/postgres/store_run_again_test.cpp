// A store whose transaction is cut off, aborted or refused a lock out of order is run again
// from its start, every read and conflict check made afresh; nothing an earlier run decided
// is written blindly. Stores of two shared groups in either order take their locks in one
// order, so several processes never deadlock and lose no increment. A commit whose answer
// was lost is asked about, never guessed at.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "child_process.h"
#include "hooked_thing.h"
#include "kivp/errors.h"
#include "kivp/framework_entry.h"
#include "kivp/storage_manager.h"
#include "postgres_fixture.h"

namespace {

using std::chrono::seconds;

// The runs of a store at most, in a row.
constexpr int kRunsAtMost = 5;

TestRecord* RestoreIn(Environment* ev, const std::string& idString) {
  return dynamic_cast<TestRecord*>(
      kivpPersistentStorageMgr->kivpRestoreObjectFromIdString(ev, idString.c_str()));
}

class StoreRunAgainTest : public PostgresTest {
 protected:
  // The number stored for the group's object at offset 0, as the database has it now.
  int32_t StoredNumber(const std::string& group) {
    KIVLocalEnvironment ev;
    ForgetGroup(GroupName(group));
    TestRecord* thing = RestoreIn(ev, IdString(group, 0));
    EXPECT_TRUE(NothingRaised(ev));
    return thing != nullptr ? thing->number : -1;
  }
};

// A adds 1 to a counter at 0 and its connection is cut after the conflict check passed;
// meanwhile B adds 1 too and commits. A's store runs again, checks again, and fails with
// KIVP_ERR_OBJECT_CHANGED_ELSEWHERE; A restores afresh and adds its 1: the counter ends at 2, as
// two increments must.
TEST_F(StoreRunAgainTest, AStoreCutOffAfterItsConflictCheckChecksAgain) {
  ScopedEnvironmentVariable conflicts("KIVP_CONFLICTS", "1");
  const std::string mine = postgres_->server()->ConnectionString() + " application_name=kivp_a";
  ScopedEnvironmentVariable setting("KIVP_PG", mine.c_str());
  TestRecord* counter = Make("n", 0, 0, "counter");
  HookedThing* later = NewHookedThing(ev_, IdString("z", 0), 0);  // its group is written after n
  counter->link = later;
  kivpPersistentStorageMgr->kivpStoreObject(ev_, counter);
  ASSERT_TRUE(NothingRaised(ev_));

  ChildProcess b([&](const ProcessChannel& channel) {
    if (channel.Receive(seconds(30)) != 'g') return 10;
    ScopedEnvironmentVariable own("KIVP_PG", postgres_->server()->ConnectionString().c_str());
    Environment ev;
    ForgetGroup(GroupName("n"));
    TestRecord* seen = RestoreIn(&ev, IdString("n", 0));
    if (kivEnvHasException(&ev) || seen == nullptr || seen->number != 0) return 11;
    seen->number += 1;
    kivpPersistentStorageMgr->kivpStoreObjectWithoutChildren(&ev, seen);
    if (kivEnvHasException(&ev)) return 12;
    return channel.Send('d') ? 0 : 13;
  });
  ASSERT_TRUE(b.started());

  int encoded = 0;
  PrivateServer* server = postgres_->server();
  later->hook = [&](Environment*) {
    if (encoded++ > 0) return;
    // n is written and its check passed: A's connection goes, and B stores meanwhile.
    server->Query(
        "SELECT pg_terminate_backend(pid) FROM pg_stat_activity"
        " WHERE application_name = 'kivp_a'");
    if (b.channel().Send('g')) b.channel().Receive(seconds(30));
  };
  counter->number += 1;
  kivpPersistentStorageMgr->kivpStoreObject(ev_, counter);
  EXPECT_TRUE(Raised(ev_, KIVP_FRAMEWORK_ERROR, KIVP_ERR_OBJECT_CHANGED_ELSEWHERE));
  kivEnvClearException(ev_);
  EXPECT_EQ(b.Wait(seconds(30)), 0);
  EXPECT_EQ(encoded, 1);  // the run again met the conflict in n, before it reached z
  later->hook = nullptr;

  // What the guide says to do: restore afresh and try again.
  ForgetGroup(GroupName("n"));
  counter = RestoreIn(ev_, IdString("n", 0));
  ASSERT_NE(counter, nullptr);
  EXPECT_EQ(counter->number, 1);
  counter->number += 1;
  kivpPersistentStorageMgr->kivpStoreObject(ev_, counter);
  ASSERT_TRUE(NothingRaised(ev_));
  EXPECT_EQ(StoredNumber("n"), 2);
}

struct AbortCase {
  const char* name;
  int aborts;       // how many writes of entries the server aborts (40001)
  bool stored;      // the store returns
  int writesTried;  // the writes the server met: one per run
};

// The server aborts the store's transaction (a serialization failure, raised by a trigger
// that counts the writes in a sequence, which no rollback takes back): the store runs
// again, five times at most, and then fails with (1, EAGAIN).
TEST_F(StoreRunAgainTest, AStoreTheServerAbortsRunsAgainAFewTimes) {
  const AbortCase cases[] = {
      {"AbortedOnce", 1, true, 2},
      {"AbortedAlways", 1000, false, kRunsAtMost},
  };
  PrivateServer* server = postgres_->server();
  kivpPersistentStorageMgr->kivpStoreObject(ev_, Make("schema", 0, 0));  // makes the tables
  ASSERT_TRUE(NothingRaised(ev_));
  for (const AbortCase& each : cases) {
    SCOPED_TRACE(each.name);
    ASSERT_TRUE(server->Query(
        "DROP TRIGGER IF EXISTS kivp_test_abort ON kivp_entries;"
        " DROP SEQUENCE IF EXISTS kivp_test_writes; CREATE SEQUENCE kivp_test_writes;"
        " CREATE OR REPLACE FUNCTION kivp_test_abort() RETURNS trigger LANGUAGE plpgsql AS $$"
        " BEGIN IF nextval('kivp_test_writes') <= " +
        std::to_string(each.aborts) +
        " THEN RAISE EXCEPTION 'aborted by the test' USING ERRCODE = 'serialization_failure';"
        " END IF; RETURN NEW; END $$;"
        " CREATE TRIGGER kivp_test_abort BEFORE INSERT OR UPDATE ON kivp_entries"
        " FOR EACH ROW EXECUTE FUNCTION kivp_test_abort()"));
    const std::string group = std::string("g") + each.name;
    kivpPersistentStorageMgr->kivpStoreObject(ev_, Make(group, 0, 7));
    if (each.stored) {
      EXPECT_TRUE(NothingRaised(ev_));
      EXPECT_EQ(StoredNumber(group), 7);
    } else {
      EXPECT_TRUE(Raised(ev_, KIVP_SYSTEM_ERROR, EAGAIN));
      EXPECT_NE(std::string(kivpPendingMessage(ev_)).find("aborted by the test"),
                std::string::npos);
      kivEnvClearException(ev_);
    }
    EXPECT_EQ(server->Query("SELECT last_value FROM kivp_test_writes"),
              std::to_string(each.writesTried));
    Forget(group);
  }
  ASSERT_TRUE(server->Query("DROP TRIGGER kivp_test_abort ON kivp_entries"));
}

// The connection goes while the server commits (a deferred trigger ends its own backend):
// whether the transaction committed is asked on a new connection, and as it did not, the
// store runs again and commits.
TEST_F(StoreRunAgainTest, AStoreWhoseCommitWasCutOffAsksAndRunsAgain) {
  PrivateServer* server = postgres_->server();
  kivpPersistentStorageMgr->kivpStoreObject(ev_, Make("schema", 0, 0));
  ASSERT_TRUE(NothingRaised(ev_));
  ASSERT_TRUE(server->Query(
      "CREATE SEQUENCE kivp_test_commits;"
      " CREATE FUNCTION kivp_test_cut() RETURNS trigger LANGUAGE plpgsql AS $$"
      " BEGIN IF nextval('kivp_test_commits') = 1 THEN"
      " PERFORM pg_terminate_backend(pg_backend_pid()); PERFORM pg_sleep(5); END IF;"
      " RETURN NULL; END $$;"
      " CREATE CONSTRAINT TRIGGER kivp_test_cut AFTER INSERT OR UPDATE ON kivp_entries"
      " DEFERRABLE INITIALLY DEFERRED FOR EACH ROW EXECUTE FUNCTION kivp_test_cut()"));
  kivpPersistentStorageMgr->kivpStoreObject(ev_, Make("cut", 0, 9));
  ASSERT_TRUE(NothingRaised(ev_));
  EXPECT_EQ(server->Query("SELECT last_value FROM kivp_test_commits"), "2");
  EXPECT_EQ(StoredNumber("cut"), 9);
}

// Processes add to the counters of two groups, which refer to each other; half store the
// first (its group written first), half the second. Each increment is retried as the guide
// says on KIVP_ERR_OBJECT_CHANGED_ELSEWHERE; every store ends, and no increment is lost.
TEST_F(StoreRunAgainTest, ConcurrentStoresOfTwoGroupsInEitherOrderNeitherDeadlockNorLose) {
  constexpr int kProcesses = 6;
  constexpr int kIncrements = 12;
  TestRecord* first = Make("g1", 0, 0);
  TestRecord* second = Make("g2", 0, 0);
  first->link = second;
  second->link = first;
  kivpPersistentStorageMgr->kivpStoreObject(ev_, first);
  ASSERT_TRUE(NothingRaised(ev_));
  Forget("g1");
  Forget("g2");

  std::vector<std::unique_ptr<ChildProcess>> children;
  for (int p = 0; p < kProcesses; ++p) {
    children.push_back(std::make_unique<ChildProcess>([&, p](const ProcessChannel& channel) {
      ScopedEnvironmentVariable conflicts("KIVP_CONFLICTS", "1");
      if (channel.Receive(seconds(30)) != 'g') return 10;
      const std::string stored = IdString(p % 2 == 0 ? "g1" : "g2", 0);
      for (int done = 0, tries = 0; done < kIncrements; ++tries) {
        if (tries > 500) return 11;
        Environment ev;
        ForgetGroup(GroupName("g1"));
        ForgetGroup(GroupName("g2"));
        TestRecord* head = RestoreIn(&ev, stored);
        auto* other = head != nullptr ? dynamic_cast<TestRecord*>(head->link) : nullptr;
        if (kivEnvHasException(&ev) || other == nullptr) return 12;
        head->number += 1;
        other->number += 1;
        kivpPersistentStorageMgr->kivpStoreObject(&ev, head);
        if (kivpExceptionPending(&ev, KIVP_FRAMEWORK_ERROR, KIVP_ERR_OBJECT_CHANGED_ELSEWHERE)) {
          continue;
        }
        if (kivEnvHasException(&ev)) return 13;
        ++done;
      }
      return 0;
    }));
    ASSERT_TRUE(children.back()->started());
  }
  for (auto& child : children) ASSERT_TRUE(child->channel().Send('g'));
  for (auto& child : children) EXPECT_EQ(child->Wait(seconds(120)), 0);
  EXPECT_EQ(StoredNumber("g1"), kProcesses * kIncrements);
  EXPECT_EQ(StoredNumber("g2"), kProcesses * kIncrements);
}

}  // namespace
