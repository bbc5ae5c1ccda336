// An application may run as a role with row rights only: the schema is read before it is
// changed, so a database whose schema was brought up to date ahead of time
// (kivpMigratePostgres, as `kivp migrate` does) is never asked to change, while one that is
// behind fails clearly for such a role, saying how to migrate it.
#include <gtest/gtest.h>

#include <string>

#include "kiv/owned.h"
#include "kivp/errors.h"
#include "kivp/framework_entry.h"
#include "kivp/persistent_id.h"
#include "kivp/storage_manager.h"
#include "postgres_fixture.h"

#ifdef KIVP_WITH_POSTGRES
#include "kivp/postgres_group_mgr.h"
#include "kivp/postgres_id_assigner.h"
#endif

namespace {

class LeastPrivilegeTest : public PostgresTest {};

#ifdef KIVP_WITH_POSTGRES

TEST_F(LeastPrivilegeTest, ARoleWithRowRightsOnlyWorksOnceTheSchemaIsMigratedAheadOfTime) {
  PrivateServer* server = postgres_->server();
  const std::string owner = server->NewDatabase("kivp_least");
  ASSERT_FALSE(owner.empty());
  ASSERT_TRUE(server->Query("CREATE ROLE kivp_app LOGIN"));
  const std::string app = "host=" + server->SocketDirectory() + " dbname=kivp_least user=kivp_app";
  ASSERT_EQ(
      server->Query("SELECT has_schema_privilege('kivp_app', 'public', 'CREATE')", "kivp_least"),
      "f");

  // Behind, and the role may not migrate it: a clear failure that says what to do.
  {
    ScopedEnvironmentVariable database("KIVP_PG", app.c_str());
    kivpPersistentStorageMgr->kivpStoreObject(ev_, Make("early", 0, 1));
    EXPECT_TRUE(Raised(ev_, KIVP_SYSTEM_ERROR, EACCES));
    std::string message = kivpPendingMessage(ev_);
    EXPECT_NE(message.find("kivp migrate"), std::string::npos) << message;
    EXPECT_NE(message.find("version 0"), std::string::npos) << message;
    kivEnvClearException(ev_);
    Forget("early");
  }
  {
    ScopedEnvironmentVariable database("KIVP_PG", owner.c_str());
    EXPECT_EQ(kivpMigratePostgres(ev_), 3);
    EXPECT_EQ(kivpMigratePostgres(ev_), 3);  // nothing left to do
    ASSERT_TRUE(NothingRaised(ev_));
  }
  ASSERT_TRUE(server->Query(
      "GRANT SELECT ON kivp_schema_version TO kivp_app;"
      " GRANT SELECT, INSERT, UPDATE, DELETE ON kivp_groups, kivp_entries TO kivp_app;"
      " GRANT USAGE, SELECT, UPDATE ON SEQUENCE kivp_group_name_counter TO kivp_app",
      "kivp_least"));

  ScopedEnvironmentVariable database("KIVP_PG", app.c_str());
  KIVOwned<KIVPPostgresIdAssigner> assigner(
      kivCreateInstanceOf<KIVPPostgresIdAssigner>(KIVPPostgresIdAssignerNewClass(2, 1)));
  KIVPPersistentId* drawn = nullptr;
  assigner->kivpGetSystemAssignedId(ev_, &drawn);
  KIVOwned<KIVPPersistentId> id(drawn);
  ASSERT_TRUE(NothingRaised(ev_));
  TestRecord* first = NewTestRecord(ev_, id->kivpBuildIdString(ev_), 5);
  kivpPersistentStorageMgr->kivpStoreObject(ev_, first);
  kivpPersistentStorageMgr->kivpStoreObject(ev_, Make("rows", 0, 6));
  ASSERT_TRUE(NothingRaised(ev_));
  ScopedId secondId(IdString("rows", 0));
  kivpPersistentStorageMgr->kivpDeleteObject(ev_, secondId.get());
  ASSERT_TRUE(NothingRaised(ev_));
  EXPECT_FALSE(kivpPersistentStorageMgr->kivpObjectExists(ev_, secondId.get()));
  kivDestroyObject(first);
  auto* again = dynamic_cast<TestRecord*>(
      kivpPersistentStorageMgr->kivpRestoreObjectFromIdString(ev_, id->kivpBuildIdString(ev_)));
  ASSERT_TRUE(NothingRaised(ev_));
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->number, 5);
  kivDestroyObject(again);
}

#endif

}  // namespace
