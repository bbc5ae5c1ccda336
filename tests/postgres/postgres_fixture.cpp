#include "postgres_fixture.h"

#include <cstdio>

#include "kiv/class.h"
#include "text_medium.h"

#ifdef KIVP_WITH_POSTGRES
#include "kivp/postgres_group_copy.h"
#endif

bool PostgresManagerBuilt() { return kivLookupClassByName(kPostgresManager) != nullptr; }

PostgresSetting::PostgresSetting() : server_(PrivateServer::Get(&failure_)) {
  if (server_ != nullptr) setting_.emplace("KIVP_PG", server_->ConnectionString().c_str());
}

void ManagerTest::SetUp() {
  GroupFileTest::SetUp();
  if (!InDatabase()) return;
  postgres_.emplace();
  KIVP_REQUIRE_POSTGRES(*postgres_);
}

std::string ManagerTest::StoredBytes(const std::string& group) {
  if (!InDatabase()) return Bytes(group);
  const std::string copy = GroupName(group + ".copy");
  std::remove(copy.c_str());
#ifdef KIVP_WITH_POSTGRES
  KIVLocalEnvironment ev;
  kivpCopyPostgresGroupToFile(ev, GroupName(group).c_str(), copy.c_str());
  if (kivEnvHasException(ev)) return std::string();
#endif
  std::string bytes = ReadFileBytes(copy);
  std::remove(copy.c_str());
  return bytes;
}

const GroupFileFormat& ManagerTest::StoredFormat() const {
  return manager_ == kTextManager ? TextGroupFileFormat() : BinaryGroupFileFormat();
}

std::string ManagerName(const testing::TestParamInfo<const char*>& info) {
  std::string name = info.param;
  return name.substr(4);  // "Ascii", "Binary", "Postgres"
}

void PostgresTest::SetUp() {
  GroupFileTest::SetUp();
  postgres_.emplace();
  KIVP_REQUIRE_POSTGRES(*postgres_);
}
