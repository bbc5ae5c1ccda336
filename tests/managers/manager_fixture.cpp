/*
 * Brings up the server or cluster that the tested manager needs, and returns a stored group as
 * group file bytes whichever manager wrote it, so a test can parse them with StoredFormat().
 */
#include "manager_fixture.h"

#include <cstdio>

#include "text_medium.h"

#ifdef KIVP_WITH_POSTGRES
#include "kivp/postgres_group_copy.h"
#endif
#ifdef KIVP_WITH_RADOS
#include "kivp/rados_group_copy.h"
#endif

void ManagerTest::SetUp() {
  GroupFileTest::SetUp();
  // For the file managers both optionals stay empty, so those runs need no server.
  if (manager_ == kPostgresManager) {
    postgres_.emplace();
    KIVP_REQUIRE_POSTGRES(*postgres_);
  } else if (manager_ == kRadosManager) {
    rados_.emplace();
    KIVP_REQUIRE_RADOS(*rados_);
  }
}

std::string ManagerTest::StoredBytes(const std::string& group) {
  if (manager_ != kPostgresManager && manager_ != kRadosManager) return Bytes(group);
  const std::string copy = GroupName(group + ".copy");
  // A copy left by an earlier call must not be read as this one's result.
  std::remove(copy.c_str());
  // A failed copy is told by empty bytes, and its exception stays out of the test's ev_.
  KIVLocalEnvironment ev;
#ifdef KIVP_WITH_POSTGRES
  if (manager_ == kPostgresManager)
    kivpCopyPostgresGroupToFile(ev, GroupName(group).c_str(), copy.c_str());
#endif
#ifdef KIVP_WITH_RADOS
  if (manager_ == kRadosManager)
    kivpCopyRadosGroupToFile(ev, GroupName(group).c_str(), copy.c_str());
#endif
  if (kivEnvHasException(ev)) return std::string();
  std::string bytes = ReadFileBytes(copy);
  std::remove(copy.c_str());
  return bytes;
}

const GroupFileFormat& ManagerTest::StoredFormat() const {
  return manager_ == kTextManager ? TextGroupFileFormat() : BinaryGroupFileFormat();
}

std::string ManagerName(const testing::TestParamInfo<const char*>& info) {
  // substr throws std::out_of_range for a name shorter than four characters.
  std::string name = info.param;
  return name.substr(4);  // "Ascii", "Binary", "Postgres", "Rados"
}
