#include "postgres_fixture.h"

#include "kiv/class.h"

bool PostgresManagerBuilt() { return kivLookupClassByName(kPostgresManager) != nullptr; }

PostgresSetting::PostgresSetting() : server_(PrivateServer::Get(&failure_)) {
  if (server_ != nullptr) setting_.emplace("KIVP_PG", server_->ConnectionString().c_str());
}

void PostgresTest::SetUp() {
  GroupFileTest::SetUp();
  postgres_.emplace();
  KIVP_REQUIRE_POSTGRES(*postgres_);
}
