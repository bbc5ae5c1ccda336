// Behind PgBouncer in transaction mode, with one server connection that every client
// shares: processes store, restore, delete and draw group names at once, since the library
// leaves nothing on a server connection beyond a transaction (no named statement, no
// session setting).
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "child_process.h"
#include "kiv/owned.h"
#include "kivp/errors.h"
#include "kivp/framework_entry.h"
#include "kivp/persistent_id.h"
#include "kivp/storage_manager.h"
#include "postgres_fixture.h"

#ifdef KIVP_WITH_POSTGRES
#include "kivp/postgres_id_assigner.h"
#endif

namespace {

using std::chrono::seconds;

class PoolerTest : public PostgresTest {};

#ifdef KIVP_WITH_POSTGRES

// The id string of a name drawn from the database, or "".
std::string Drawn(Environment* ev) {
  KIVOwned<KIVPPostgresIdAssigner> assigner(
      kivCreateInstanceOf<KIVPPostgresIdAssigner>(KIVPPostgresIdAssignerNewClass(2, 1)));
  KIVPPersistentId* drawn = nullptr;
  assigner->kivpGetSystemAssignedId(ev, &drawn);
  KIVOwned<KIVPPersistentId> id(drawn);
  return id != nullptr ? id->kivpBuildIdString(ev) : std::string();
}

TEST_F(PoolerTest, ConcurrentProcessesWorkThroughAPoolerInTransactionMode) {
  std::string why;
  const std::string pooler = postgres_->server()->Pooler(&why);
  ASSERT_FALSE(pooler.empty()) << why;
  ScopedEnvironmentVariable database("KIVP_PG", pooler.c_str());
  constexpr int kProcesses = 3;
  constexpr int kRounds = 8;
  std::vector<std::unique_ptr<ChildProcess>> children;
  for (int p = 0; p < kProcesses; ++p) {
    children.push_back(std::make_unique<ChildProcess>([&, p](const ProcessChannel& channel) {
      if (channel.Receive(seconds(30)) != 'g') return 10;
      const std::string group = GroupName("p" + std::to_string(p));
      for (int round = 0; round < kRounds; ++round) {
        Environment ev;
        std::string other = Drawn(&ev);
        if (kivEnvHasException(&ev) || other.empty()) return 11;
        TestRecord* mine = NewTestRecord(&ev, IdString("p" + std::to_string(p), round), round);
        TestRecord* partner = NewTestRecord(&ev, other, -round);
        if (mine == nullptr || partner == nullptr) return 12;
        mine->link = partner;
        kivpPersistentStorageMgr->kivpStoreObject(&ev, mine);
        if (kivEnvHasException(&ev)) return 13;
        ForgetGroup(group);
        auto* back =
            dynamic_cast<TestRecord*>(kivpPersistentStorageMgr->kivpRestoreObjectFromIdString(
                &ev, IdString("p" + std::to_string(p), round).c_str()));
        if (kivEnvHasException(&ev) || back == nullptr || back->number != round) return 14;
        KIVPPersistentId* partnerId = partner->kivpGetPersistentId(&ev);
        if (!kivpPersistentStorageMgr->kivpObjectExists(&ev, partnerId)) return 15;
        if (round % 2 == 1) {
          back->link = nullptr;
          kivpPersistentStorageMgr->kivpStoreObject(&ev, back);
          kivpPersistentStorageMgr->kivpDeleteObject(&ev, partnerId);
          if (kivEnvHasException(&ev)) return 16;
        }
      }
      return 0;
    }));
    ASSERT_TRUE(children.back()->started());
  }
  for (auto& child : children) ASSERT_TRUE(child->channel().Send('g'));
  for (auto& child : children) EXPECT_EQ(child->Wait(seconds(120)), 0);
  EXPECT_EQ(postgres_->server()->Query("SELECT count(*) FROM kivp_entries WHERE NOT deleted"),
            std::to_string(kProcesses * (kRounds + kRounds / 2)));
}

#endif

}  // namespace
