// kivp copy against a private PostgreSQL server: a binary group file copied into the
// database and back is the same file, byte for byte; bad targets and an existing
// destination exit 2 with a message and change nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "kivp_copy_fixture.h"
#include "private_server.h"

namespace {

namespace fs = std::filesystem;

// Each test runs the tool as a child process and judges it by exit code, output and the files left
// in the temporary directory. SetUp takes the server first and then puts its connection string in
// KIVP_PG, which the child inherits. The base class puts the variable back afterwards.
class KivpCopyTest : public KivpCopyFixture {
 protected:
  void SetUp() override {
    KivpCopyFixture::SetUp();
    std::string why;
    PrivateServer* server = PrivateServer::Get(&why);
    ASSERT_NE(server, nullptr) << why;
    SetSetting("KIVP_PG", server->ConnectionString());
  }
};

TEST_F(KivpCopyTest, FileToDatabaseAndBackIsByteEqual) {
  const std::string original = BinaryFixture();
  Write("source", original);
  // The name holds the temporary directory's unique path, so the group cannot clash with one an
  // earlier run left in the database.
  const std::string group = "pg:" + Path("copied");
  ToolRun in = Kivp({"copy", Path("source"), group});
  ASSERT_EQ(in.exitCode, 0) << in.err;
  EXPECT_EQ(in.out, "copied " + Path("source") + " to " + group + "\n");

  ToolRun out = Kivp({"copy", group, Path("back"), "--json"});
  ASSERT_EQ(out.exitCode, 0) << out.err;
  // With exceptions off, bad JSON gives a discarded value, which the next check reports along with
  // the raw output.
  nlohmann::json report = nlohmann::json::parse(out.out, nullptr, false);
  ASSERT_TRUE(report.is_object()) << out.out;
  EXPECT_EQ(report.at("command"), "copy");
  EXPECT_EQ(report.at("from"), group);
  EXPECT_EQ(report.at("to"), Path("back"));
  EXPECT_EQ(Read("back"), original);
}

TEST_F(KivpCopyTest, BadTargetsAndExistingDestinationsExitTwoChangingNothing) {
  Write("source", BinaryFixture());
  // Two cases below need this group: one as an occupied destination, one as a valid source for an
  // occupied file.
  ASSERT_EQ(Kivp({"copy", Path("source"), "pg:taken"}).exitCode, 0);
  Write("present", "keep");
  struct Case {
    std::vector<std::string> arguments;
    std::string says;
  };
  const std::vector<Case> cases = {
      {{"copy", Path("source"), Path("other")}, "one side must be a database group"},
      {{"copy", "pg:a", "pg:b"}, "one side must be a database group"},
      {{"copy", Path("source"), "pg:"}, "must not be empty"},
      {{"copy", Path("source"), "pg:taken"}, "(1, 17)"},
      {{"copy", "pg:taken", Path("present")}, "(1, 17)"},
      {{"copy", "pg:missing", Path("new")}, "(2, 23)"},
  };
  for (const Case& c : cases) {
    ToolRun run = Kivp(c.arguments);
    EXPECT_EQ(run.exitCode, 2) << c.arguments[1] << " " << c.arguments[2];
    // Said once: the library's message is not repeated.
    size_t at = run.err.find(c.says);
    EXPECT_NE(at, std::string::npos) << run.err;
    // Searching again from at + 1 proves a single occurrence. If the first search fails, npos + 1
    // wraps to 0 and this check still passes, so only the one above reports.
    EXPECT_EQ(run.err.find(c.says, at + 1), std::string::npos) << run.err;
  }
  EXPECT_EQ(Read("present"), "keep");
  EXPECT_FALSE(fs::exists(Path("new")));
  EXPECT_FALSE(fs::exists(Path("other")));
}

}  // namespace
