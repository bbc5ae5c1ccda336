// kivp migrate against a private PostgreSQL server: it brings a fresh database's kivp
// schema to the library's version, a second run changes nothing, and a database it cannot
// reach exits 2 with the library's error.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "private_server.h"
#include "tool_process.h"

namespace {

// The tests share a server but each sets KIVP_PG itself, to a new database or to one that does not
// exist, before running the tool. Results are then checked from the tool's output and, for the
// migration, by querying the database directly. TearDown clears the variable so the next test
// starts without it.
class KivpMigrateTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    server_ = PrivateServer::Get(&why);
    ASSERT_NE(server_, nullptr) << why;
  }
  void TearDown() override { unsetenv("KIVP_PG"); }
  ToolRun Kivp(const std::vector<std::string>& arguments) {
    return RunProgram(KIVP_TOOL_PATH, arguments, "/");
  }
  PrivateServer* server_ = nullptr;
};

TEST_F(KivpMigrateTest, MigratesAFreshDatabaseOnceAndThenChangesNothing) {
  const std::string database = server_->NewDatabase("kivp_migrated");
  ASSERT_FALSE(database.empty());
  setenv("KIVP_PG", database.c_str(), 1);
  ToolRun first = Kivp({"migrate"});
  ASSERT_EQ(first.exitCode, 0) << first.err;
  EXPECT_EQ(first.out, "kivp schema at version 3\n");
  // One row per applied version is expected; the ORDER BY inside the aggregate fixes the order, so
  // the text can be compared exactly.
  EXPECT_EQ(server_->Query("SELECT string_agg(version::text, ',' ORDER BY version)"
                           " FROM kivp_schema_version",
                           "kivp_migrated"),
            "1,2,3");
  ToolRun second = Kivp({"migrate", "--json"});
  ASSERT_EQ(second.exitCode, 0) << second.err;
  nlohmann::json report = nlohmann::json::parse(second.out, nullptr, false);
  ASSERT_TRUE(report.is_object()) << second.out;
  EXPECT_EQ(report.at("schemaVersion"), 3);
  // Still three rows: a second run that recorded its steps again would raise the count.
  EXPECT_EQ(server_->Query("SELECT count(*) FROM kivp_schema_version", "kivp_migrated"), "3");
}

TEST_F(KivpMigrateTest, AMissingDatabaseExitsTwoWithTheLibrarysError) {
  // The socket directory is the running server's, so only the database name is wrong and the
  // failure comes from the server's answer.
  const std::string missing =
      "host=" + server_->SocketDirectory() + " dbname=kivp_nowhere user=kivp password=Hidden1";
  setenv("KIVP_PG", missing.c_str(), 1);
  ToolRun run = Kivp({"migrate"});
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_NE(run.err.find("(2, 50) no such database"), std::string::npos) << run.err;
  // The connection string carries a password only so that this can check the error does not print
  // it.
  EXPECT_EQ(run.err.find("Hidden1"), std::string::npos) << run.err;
}

}  // namespace
