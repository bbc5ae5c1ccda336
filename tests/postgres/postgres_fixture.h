// Fixtures for tests of the PostgreSQL group manager against the private server: a test
// runs only in builds that have the manager (it is skipped otherwise) and with KIVP_PG
// naming the private server. ManagerTest runs a test once with each group manager, the
// file managers' group names being files of the test's directory and the database's the
// same strings (unique to the test).
#ifndef KIVP_TESTS_POSTGRES_POSTGRES_FIXTURE_H
#define KIVP_TESTS_POSTGRES_POSTGRES_FIXTURE_H

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "group_file_fixture.h"
#include "group_file_format.h"
#include "private_server.h"
#include "scoped_environment_variable.h"

inline constexpr char kPostgresManager[] = "KIVPPostgres";

// Whether the library was built with the PostgreSQL group manager.
bool PostgresManagerBuilt();

// The private server with KIVP_PG naming it for a scope. Check server() first.
class PostgresSetting {
 public:
  PostgresSetting();
  PrivateServer* server() const { return server_; }
  const std::string& failure() const { return failure_; }

 private:
  std::string failure_;
  PrivateServer* server_;
  std::optional<ScopedEnvironmentVariable> setting_;
};

// Skips the test in a build without the manager; fails it when the server is not up.
#define KIVP_REQUIRE_POSTGRES(setting)                                         \
  do {                                                                         \
    if (!PostgresManagerBuilt()) GTEST_SKIP() << "built without KIVPPostgres"; \
    ASSERT_NE((setting).server(), nullptr) << (setting).failure();             \
  } while (0)

// GroupFileTest with the manager of the test's parameter.
class ManagerTest : public GroupFileTest, public testing::WithParamInterface<const char*> {
 protected:
  ManagerTest() : GroupFileTest(GetParam()) {}
  void SetUp() override;
  bool InDatabase() const { return manager_ == kPostgresManager; }
  // The group as the bytes of a group file: its file, or for the database a binary group
  // file copied from it (empty when there is none); StoredFormat() is their format.
  std::string StoredBytes(const std::string& group);
  const GroupFileFormat& StoredFormat() const;

  std::optional<PostgresSetting> postgres_;
};

// The managers a ManagerTest runs with, and their test names.
inline const char* const kAllManagers[] = {kTextManager, kBinaryManager, kPostgresManager};
std::string ManagerName(const testing::TestParamInfo<const char*>& info);

// A test of the database alone: GroupFileTest with KIVPPostgres.
class PostgresTest : public GroupFileTest {
 protected:
  PostgresTest() : GroupFileTest(kPostgresManager) {}
  void SetUp() override;

  std::optional<PostgresSetting> postgres_;
};

#endif
