// Fixtures for tests of the PostgreSQL group manager against the private server: a test
// runs only in builds that have the manager (it is skipped otherwise) and with KIVP_PG
// naming the private server.
#ifndef KIVP_TESTS_POSTGRES_POSTGRES_FIXTURE_H
#define KIVP_TESTS_POSTGRES_POSTGRES_FIXTURE_H

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "group_file_fixture.h"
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

// A test of the database alone: GroupFileTest with KIVPPostgres.
class PostgresTest : public GroupFileTest {
 protected:
  PostgresTest() : GroupFileTest(kPostgresManager) {}
  void SetUp() override;

  std::optional<PostgresSetting> postgres_;
};

#endif
