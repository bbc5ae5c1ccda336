// Every wait on the database ends within its setting, with an error that names the group
// and the cause: a backend that stops answering (stopped with SIGSTOP), a group's row that
// another connection holds, and a server that takes a connection but never answers.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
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
using Clock = std::chrono::steady_clock;

// Generous: each wait under test is set well below it.
constexpr auto kBound = seconds(10);

class PostgresTimeoutTest : public PostgresTest {
 protected:
  // Stores the object, answering how long it took; what it raised stays in ev_.
  Clock::duration TimedStore(TestRecord* thing) {
    Clock::time_point start = Clock::now();
    kivpPersistentStorageMgr->kivpStoreObject(ev_, thing);
    return Clock::now() - start;
  }
  // Checks that (category, code) is pending with a message naming the group and setting.
  void ExpectFailure(int32_t category, int32_t code, const std::string& group,
                     const std::string& setting) {
    EXPECT_TRUE(Raised(ev_, category, code));
    std::string message = kivpPendingMessage(ev_);
    EXPECT_NE(message.find("group " + GroupName(group)), std::string::npos) << message;
    EXPECT_NE(message.find(setting), std::string::npos) << message;
    kivEnvClearException(ev_);
  }
  // The first line psql prints for sql, or "".
  std::string Ask(const std::string& sql) { return postgres_->server()->Query(sql).value_or(""); }
};

TEST_F(PostgresTimeoutTest, AStoreOnAStalledBackendFailsWithinTheStatementTimeout) {
  const std::string setting =
      postgres_->server()->ConnectionString() + " application_name=kivp_stalled";
  ScopedEnvironmentVariable database("KIVP_PG", setting.c_str());
  ScopedEnvironmentVariable timeout("KIVP_PG_STATEMENT_TIMEOUT", "500");
  TestRecord* thing = Make("s", 0, 1);
  kivpPersistentStorageMgr->kivpStoreObject(ev_, thing);
  ASSERT_TRUE(NothingRaised(ev_));
  const pid_t backend = std::atoi(
      Ask("SELECT pid FROM pg_stat_activity WHERE application_name = 'kivp_stalled'").c_str());
  ASSERT_GT(backend, 0);
  ASSERT_EQ(kill(backend, SIGSTOP), 0);
  struct Resume {
    pid_t pid;
    ~Resume() { kill(pid, SIGCONT); }
  } resume{backend};

  thing->number = 2;
  EXPECT_LT(TimedStore(thing), kBound);
  ExpectFailure(KIVP_SYSTEM_ERROR, ETIMEDOUT, "s", "KIVP_PG_STATEMENT_TIMEOUT");
  kill(backend, SIGCONT);
  // The next store has a connection of its own.
  EXPECT_LT(TimedStore(thing), kBound);
  ASSERT_TRUE(NothingRaised(ev_));
  Forget("s");
  auto* again = dynamic_cast<TestRecord*>(
      kivpPersistentStorageMgr->kivpRestoreObjectFromIdString(ev_, IdString("s", 0).c_str()));
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->number, 2);
}

TEST_F(PostgresTimeoutTest, AStoreOfAGroupAnotherConnectionHoldsFailsWithinTheLockTimeout) {
  ScopedEnvironmentVariable timeout("KIVP_PG_LOCK_TIMEOUT", "300");
  TestRecord* thing = Make("h", 0, 1);
  kivpPersistentStorageMgr->kivpStoreObject(ev_, thing);
  ASSERT_TRUE(NothingRaised(ev_));
  const std::string row =
      "SELECT 1 FROM kivp_groups WHERE name = '" + GroupName("h") + "' FOR UPDATE";
  ChildProcess holder([&](const ProcessChannel&) {
    return postgres_->server()->Query("BEGIN; " + row + "; SELECT pg_sleep(60); COMMIT") ? 0 : 1;
  });
  ASSERT_TRUE(holder.started());
  const std::string sleeping = "SELECT count(*) FROM pg_stat_activity WHERE wait_event = 'PgSleep'";
  for (Clock::time_point start = Clock::now(); Ask(sleeping) != "1";) {
    ASSERT_LT(Clock::now() - start, kBound) << "the row was never held";
    std::this_thread::sleep_for(milliseconds(20));
  }

  thing->number = 2;
  EXPECT_LT(TimedStore(thing), kBound);
  ExpectFailure(KIVP_SYSTEM_ERROR, EACCES, "h", "KIVP_PG_LOCK_TIMEOUT");
  Ask("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE wait_event = 'PgSleep'");
  holder.Wait(seconds(30));
  // Memory still knows the object is to be written; the next store does it.
  kivpPersistentStorageMgr->kivpStoreObject(ev_, thing);
  ASSERT_TRUE(NothingRaised(ev_));
}

TEST_F(PostgresTimeoutTest, AServerThatNeverAnswersFailsWithinTheConnectTimeout) {
  const std::string mute = dir_.path() + "/mute";
  ASSERT_EQ(mkdir(mute.c_str(), 0700), 0);
  int listener = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  const std::string path = mute + "/.s.PGSQL.5432";
  ASSERT_LT(path.size(), sizeof(address.sun_path));
  path.copy(address.sun_path, path.size());
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(listen(listener, 4), 0);
  const std::string setting = "host=" + mute + " dbname=postgres user=kivp";
  ScopedEnvironmentVariable database("KIVP_PG", setting.c_str());
  ScopedEnvironmentVariable timeout("KIVP_PG_CONNECT_TIMEOUT", "400");

  EXPECT_LT(TimedStore(Make("m", 0, 1)), kBound);
  ExpectFailure(KIVP_FRAMEWORK_ERROR, KIVP_ERR_SERVER_UNREACHABLE, "m", "KIVP_PG_CONNECT_TIMEOUT");
  close(listener);
}

}  // namespace
