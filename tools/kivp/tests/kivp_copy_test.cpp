// kivp copy against a private PostgreSQL server: a binary group file copied into the
// database and back is the same file, byte for byte; bad targets and an existing
// destination exit 2 with a message and change nothing.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "group_file_builder.h"
#include "private_server.h"
#include "tool_process.h"

namespace {

namespace fs = std::filesystem;

class KivpCopyTest : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kivp-copy-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    directory_ = pattern;
    std::string why;
    PrivateServer* server = PrivateServer::Get(&why);
    ASSERT_NE(server, nullptr) << why;
    setenv("KIVP_PG", server->ConnectionString().c_str(), 1);
  }
  void TearDown() override {
    unsetenv("KIVP_PG");
    fs::remove_all(directory_);
  }
  ToolRun Kivp(const std::vector<std::string>& arguments) {
    return RunProgram(KIVP_TOOL_PATH, arguments, directory_);
  }
  std::string Path(const std::string& name) { return directory_ + "/" + name; }
  std::string Read(const std::string& name) {
    std::ifstream in(Path(name), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
  }

  std::string directory_;
};

// Three records at offsets 0, 3 and 4, packed in order of offset behind the header, as a
// store would leave them.
std::string BinaryFixture() {
  GroupFileBuilder binary(true);
  const std::vector<std::pair<int32_t, std::string>> records = {
      {0, binary.Record({{"x", binary.LongValue(3)}, {"label", binary.StringValue("ab")}})},
      {3, binary.Record({{"x", binary.LongValue(-7)},
                         {"next", binary.ReferenceValue("KIVPBinary:$RELATIVE:0")}})},
      {4, binary.Record({{"label", binary.StringValue(std::string("\0\xff\n", 3))}})},
  };
  for (const auto& [offset, record] : records) {
    int64_t at = binary.Add(record);
    binary.List(offset, at, static_cast<int64_t>(record.size()));
  }
  return binary.File(6);
}

TEST_F(KivpCopyTest, FileToDatabaseAndBackIsByteEqual) {
  const std::string original = BinaryFixture();
  std::ofstream(Path("source"), std::ios::binary) << original;
  const std::string group = "pg:" + Path("copied");
  ToolRun in = Kivp({"copy", Path("source"), group});
  ASSERT_EQ(in.exitCode, 0) << in.err;
  EXPECT_EQ(in.out, "copied " + Path("source") + " to " + group + "\n");

  ToolRun out = Kivp({"copy", group, Path("back"), "--json"});
  ASSERT_EQ(out.exitCode, 0) << out.err;
  nlohmann::json report = nlohmann::json::parse(out.out, nullptr, false);
  ASSERT_TRUE(report.is_object()) << out.out;
  EXPECT_EQ(report.at("command"), "copy");
  EXPECT_EQ(report.at("from"), group);
  EXPECT_EQ(report.at("to"), Path("back"));
  EXPECT_EQ(Read("back"), original);
}

TEST_F(KivpCopyTest, BadTargetsAndExistingDestinationsExitTwoChangingNothing) {
  std::ofstream(Path("source"), std::ios::binary) << BinaryFixture();
  ASSERT_EQ(Kivp({"copy", Path("source"), "pg:taken"}).exitCode, 0);
  std::ofstream(Path("present"), std::ios::binary) << "keep";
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
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
  }
  EXPECT_EQ(Read("present"), "keep");
  EXPECT_FALSE(fs::exists(Path("new")));
  EXPECT_FALSE(fs::exists(Path("other")));
}

}  // namespace
