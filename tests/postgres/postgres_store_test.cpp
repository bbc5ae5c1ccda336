// What the database gives beyond group files: a store that reaches several groups commits
// as a whole, a store cut short by a killed process or a stopped server leaves nothing of
// itself, several processes and threads share groups, and failures say what happened
// without showing a password.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "hooked_thing.h"
#include "kiv/class.h"
#include "kivp/errors.h"
#include "kivp/framework_entry.h"
#include "kivp/postgres_group_mgr.h"
#include "kivp/storage_manager.h"
#include "postgres_fixture.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

class PostgresStoreTest : public PostgresTest {
 protected:
  KIVPPersistentStorageMgr* psm() { return kivpPersistentStorageMgr; }

  HookedThing* MakeHooked(const std::string& group, int32_t offset, int32_t number) {
    return NewHookedThing(ev_, IdString(group, offset), number);
  }

  // a0 -> b0 -> c0, in three groups, c0 hooked. The store writes a, then b, then c.
  HookedThing* MakeChain(int32_t number) {
    TestRecord* a = Make("a", 0, number);
    TestRecord* b = Make("b", 0, number);
    HookedThing* c = MakeHooked("c", 0, number);
    a->link = b;
    b->link = c;
    return c;
  }

  bool Exists(const std::string& group, int32_t offset) {
    ScopedId id(IdString(group, offset));
    KIVLocalEnvironment local;
    bool exists = kivpPersistentStorageMgr->kivpObjectExists(local, id.get());
    EXPECT_TRUE(NothingRaised(local));
    return exists;
  }

  std::vector<int32_t> RestoredNumbers(const std::vector<std::string>& groups) {
    std::vector<int32_t> numbers;
    for (const std::string& group : groups) {
      Forget(group);
    }
    for (const std::string& group : groups) {
      auto* thing = dynamic_cast<TestRecord*>(
          psm()->kivpRestoreObjectFromIdString(ev_, IdString(group, 0).c_str()));
      EXPECT_TRUE(NothingRaised(ev_)) << group;
      numbers.push_back(thing != nullptr ? thing->number : -1);
    }
    return numbers;
  }

  // The manager's words for its last failure (nothing to say in builds without it, whose
  // tests are skipped).
  std::string LastError() {
#ifdef KIVP_WITH_POSTGRES
    char text[512];
    return kivpPostgresLastError(text, sizeof(text));
#else
    return std::string();
#endif
  }
};

TEST_F(PostgresStoreTest, StoreAcrossGroupsIsAllOrNothing) {
  HookedThing* c = MakeChain(1);
  c->hook = [](Environment* ev) { kivpRaiseException(ev, KIVP_SYSTEM_ERROR, EIO); };
  psm()->kivpStoreObject(ev_, FindInMemory(IdString("a", 0)));
  EXPECT_TRUE(Raised(ev_, KIVP_SYSTEM_ERROR, EIO));
  kivEnvClearException(ev_);
  // a and b were written before c failed: the transaction took them back, and memory
  // still knows they are to be written.
  EXPECT_FALSE(Exists("a", 0));
  EXPECT_FALSE(Exists("b", 0));
  EXPECT_TRUE(FindInMemory(IdString("a", 0))->kivpCheckState(ev_, KIVP_STATE_DIRTY));
  EXPECT_EQ(postgres_->server()->Query("SELECT count(*) FROM kivp_entries WHERE group_name IN ('" +
                                       GroupName("a") + "', '" + GroupName("b") + "')"),
            "0");

  c->hook = nullptr;
  psm()->kivpStoreObject(ev_, FindInMemory(IdString("a", 0)));
  ASSERT_TRUE(NothingRaised(ev_));
  EXPECT_EQ(RestoredNumbers({"a", "b", "c"}), (std::vector<int32_t>{1, 1, 1}));
}

TEST_F(PostgresStoreTest, ServerStoppedInTheMiddleOfAStoreFailsClearlyAndLeavesNothing) {
  PrivateServer* server = postgres_->server();
  HookedThing* c = MakeChain(1);
  c->hook = [server](Environment*) { server->Stop(); };
  psm()->kivpStoreObject(ev_, FindInMemory(IdString("a", 0)));
  EXPECT_TRUE(Raised(ev_, KIVP_FRAMEWORK_ERROR, KIVP_ERR_SERVER_UNREACHABLE)) << LastError();
  EXPECT_NE(std::string(kivpPendingMessage(ev_)).find("KIVPPostgres"), std::string::npos);
  kivEnvClearException(ev_);
  EXPECT_FALSE(LastError().empty());

  c->hook = nullptr;
  ASSERT_TRUE(server->Start());
  EXPECT_FALSE(Exists("a", 0));
  EXPECT_FALSE(Exists("b", 0));
  psm()->kivpStoreObject(ev_, FindInMemory(IdString("a", 0)));
  ASSERT_TRUE(NothingRaised(ev_));
  EXPECT_EQ(RestoredNumbers({"a", "b", "c"}), (std::vector<int32_t>{1, 1, 1}));
}

// The server goes down and comes back while a store runs: the store is run again on a new
// connection (encoding c again, which restarts nothing the second time) and commits.
TEST_F(PostgresStoreTest, ServerRestartedInTheMiddleOfAStoreIsRiddenOver) {
  PrivateServer* server = postgres_->server();
  HookedThing* c = MakeChain(7);
  int restarts = 0;
  c->hook = [server, &restarts](Environment*) {
    if (restarts++ > 0) return;
    server->Stop();
    server->Start();
  };
  psm()->kivpStoreObject(ev_, FindInMemory(IdString("a", 0)));
  ASSERT_TRUE(NothingRaised(ev_)) << LastError();
  EXPECT_EQ(restarts, 2);
  c->hook = nullptr;
  EXPECT_EQ(RestoredNumbers({"a", "b", "c"}), (std::vector<int32_t>{7, 7, 7}));
}

// A process storing three groups again and again is killed at a random moment: every
// group holds the same version afterwards.
TEST_F(PostgresStoreTest, ProcessKilledInTheMiddleOfAStoreLeavesNothingPartial) {
  std::mt19937 random(std::random_device{}());
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    ChildProcess child([&](const ProcessChannel& channel) {
      Environment ev;
      std::vector<TestRecord*> things;
      for (const char* group : {"a", "b", "c"}) {
        ForgetGroup(GroupName(group));
        things.push_back(NewTestRecord(&ev, IdString(group, 0)));
        for (int32_t i = 1; i < 20; ++i) NewTestRecord(&ev, IdString(group, i));
      }
      things[0]->link = things[1];
      things[1]->link = things[2];
      for (int32_t version = 1;; ++version) {
        for (TestRecord* thing : things) thing->number = version;
        kivpPersistentStorageMgr->kivpStoreObject(&ev, things[0]);
        if (kivEnvHasException(&ev)) return 20;
        if (version == 1 && !channel.Send('s')) return 21;
      }
    });
    ASSERT_TRUE(child.started());
    ASSERT_EQ(child.channel().Receive(seconds(30)), 's');
    std::this_thread::sleep_for(milliseconds(std::uniform_int_distribution<int>(10, 200)(random)));
    kill(child.pid(), SIGKILL);
    EXPECT_EQ(child.Wait(seconds(30)), 128 + SIGKILL);
    std::vector<int32_t> numbers = RestoredNumbers({"a", "b", "c"});
    EXPECT_GE(numbers[0], 1);
    EXPECT_EQ(numbers, std::vector<int32_t>(3, numbers[0]));
  }
}

// Several processes store and restore their own objects in shared groups: no store
// loses another's object, and each process reads back what it wrote last.
TEST_F(PostgresStoreTest, ConcurrentProcessesShareGroups) {
  constexpr int kProcesses = 4;
  constexpr int kRounds = 15;
  for (int p = 0; p < kProcesses; ++p) {
    TestRecord* first = Make("s1", p, 0);
    first->link = Make("s2", p, 0);
    psm()->kivpStoreObject(ev_, first);
    ASSERT_TRUE(NothingRaised(ev_));
  }
  Forget("s1");
  Forget("s2");
  std::vector<std::unique_ptr<ChildProcess>> children;
  for (int p = 0; p < kProcesses; ++p) {
    children.push_back(std::make_unique<ChildProcess>([&, p](const ProcessChannel&) {
      Environment ev;
      for (int round = 0; round < kRounds; ++round) {
        auto* mine =
            dynamic_cast<TestRecord*>(kivpPersistentStorageMgr->kivpRestoreObjectFromIdString(
                &ev, IdString("s1", p).c_str()));
        if (kivEnvHasException(&ev) || mine == nullptr) return 30;
        auto* linked = dynamic_cast<TestRecord*>(mine->link);
        if (linked == nullptr || mine->number != round || linked->number != round) return 31;
        mine->number = linked->number = round + 1;
        mine->kivpSetDirty(&ev);
        linked->kivpSetDirty(&ev);
        kivpPersistentStorageMgr->kivpStoreObject(&ev, mine);
        if (kivEnvHasException(&ev)) return 32;
        ForgetGroup(GroupName("s1"));
        ForgetGroup(GroupName("s2"));
      }
      return 0;
    }));
    ASSERT_TRUE(children.back()->started());
  }
  for (auto& child : children) EXPECT_EQ(child->Wait(seconds(120)), 0);
  for (int p = 0; p < kProcesses; ++p) {
    auto* thing = dynamic_cast<TestRecord*>(
        psm()->kivpRestoreObjectFromIdString(ev_, IdString("s1", p).c_str()));
    ASSERT_TRUE(NothingRaised(ev_));
    ASSERT_NE(thing, nullptr);
    EXPECT_EQ(thing->number, kRounds);
    ASSERT_NE(thing->link, nullptr);
    EXPECT_EQ(dynamic_cast<TestRecord*>(thing->link)->number, kRounds);
  }
}

// Threads of one process, each with its own connection, store and restore at once.
TEST_F(PostgresStoreTest, ConcurrentThreadsStoreAndRestoreTheirGroups) {
  constexpr int kThreads = 4;
  std::vector<std::string> groups;
  for (int t = 0; t < kThreads; ++t) groups.push_back(IdString("t" + std::to_string(t), 0));
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      Environment ev;
      TestRecord* thing = NewTestRecord(&ev, groups[t], 0, "thread " + std::to_string(t));
      for (int round = 1; round <= 10 && thing != nullptr; ++round) {
        thing->number = round;
        thing->kivpSetDirty(&ev);
        kivpPersistentStorageMgr->kivpStoreObject(&ev, thing);
        kivDestroyObject(thing);
        thing = dynamic_cast<TestRecord*>(
            kivpPersistentStorageMgr->kivpRestoreObjectFromIdString(&ev, groups[t].c_str()));
        if (kivEnvHasException(&ev) || thing == nullptr || thing->number != round) {
          ++failures;
          break;
        }
      }
      kivDestroyObject(thing);
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
}

TEST_F(PostgresStoreTest, WithoutTheSettingAStoreSaysThereIsNoDatabase) {
  ScopedEnvironmentVariable unset("KIVP_PG", nullptr);
  psm()->kivpStoreObject(ev_, Make("g", 0, 1));
  EXPECT_TRUE(Raised(ev_, KIVP_FRAMEWORK_ERROR, KIVP_ERR_NO_TARGET_MEDIUM));
  kivEnvClearException(ev_);
  EXPECT_NE(LastError().find("KIVP_PG"), std::string::npos);
}

TEST_F(PostgresStoreTest, AFailedConnectionShowsNoPassword) {
  std::string setting = postgres_->server()->ConnectionString();
  setting.replace(setting.find("user=kivp"), 9, "user=nobody_here password=sekrit");
  ScopedEnvironmentVariable wrong("KIVP_PG", setting.c_str());
  psm()->kivpStoreObject(ev_, Make("g", 0, 1));
  EXPECT_TRUE(Raised(ev_, KIVP_FRAMEWORK_ERROR, KIVP_ERR_LOGIN_REFUSED));
  std::string message = kivpPendingMessage(ev_);
  kivEnvClearException(ev_);
  for (const std::string& error : {LastError(), message}) {
    EXPECT_NE(error.find("nobody_here"), std::string::npos) << error;
    EXPECT_EQ(error.find("sekrit"), std::string::npos) << error;
  }
}

// The schema is made by versioned migrations on first use; a database whose schema is
// newer than the library is refused rather than written.
TEST_F(PostgresStoreTest, SchemaIsMigratedOnFirstUseAndANewerOneRefused) {
  psm()->kivpStoreObject(ev_, Make("g", 0, 1));
  ASSERT_TRUE(NothingRaised(ev_));
  PrivateServer* server = postgres_->server();
  EXPECT_EQ(server->Query("SELECT max(version) FROM kivp_schema_version"), "3");
  std::string database = server->NewDatabase("kivp_newer_schema");
  ASSERT_FALSE(database.empty());
  {
    ScopedEnvironmentVariable other("KIVP_PG", database.c_str());
    psm()->kivpStoreObject(ev_, Make("h", 0, 1));
    ASSERT_TRUE(NothingRaised(ev_));
  }
  // A later library's migration, as this one sees it.
  ASSERT_TRUE(server->Query("INSERT INTO kivp_schema_version VALUES (4)", "kivp_newer_schema"));
  std::string reconnect = database + " application_name=older";
  ScopedEnvironmentVariable other("KIVP_PG", reconnect.c_str());
  ScopedId id(IdString("h", 0));
  EXPECT_FALSE(psm()->kivpObjectExists(ev_, id.get()) && !kivEnvHasException(ev_));
  EXPECT_TRUE(Raised(ev_, KIVP_FRAMEWORK_ERROR, KIVP_ERR_WRONG_GROUP_FILE));
  kivEnvClearException(ev_);
}

}  // namespace
