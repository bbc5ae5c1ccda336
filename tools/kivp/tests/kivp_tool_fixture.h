// The fixture of the tool's end-to-end tests: a temporary directory that every run works
// in (KIVP_PERSIST, KIVP_RETRY 0), the tool and the group writer run as child processes,
// and the JSON envelope checked.
#ifndef KIVP_TOOLS_TESTS_KIVP_TOOL_FIXTURE_H
#define KIVP_TOOLS_TESTS_KIVP_TOOL_FIXTURE_H

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "group_file_builder.h"
#include "tool_process.h"

class KivpToolTest : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kivp-tool-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    directory_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(directory_); }

  ToolRun Kivp(const std::vector<std::string>& arguments, bool terminal = false) {
    return RunProgram(KIVP_TOOL_PATH, arguments, directory_, terminal);
  }
  nlohmann::json KivpJson(std::vector<std::string> arguments, int expectedExit) {
    arguments.push_back("--json");
    ToolRun run = Kivp(arguments);
    EXPECT_EQ(run.exitCode, expectedExit) << run.err;
    nlohmann::json parsed = nlohmann::json::parse(run.out, nullptr, false);
    EXPECT_FALSE(parsed.is_discarded()) << run.out;
    CheckEnvelope(parsed, arguments.front(), expectedExit);
    return parsed;
  }
  // The envelope every JSON output shares (docs/cli.md).
  static void CheckEnvelope(const nlohmann::json& output, const std::string& command,
                            int exitCode) {
    ASSERT_TRUE(output.is_object());
    EXPECT_EQ(output.at("command"), command);
    EXPECT_TRUE(output.at("version").is_string());
    EXPECT_EQ(output.at("exitCode"), exitCode);
  }
  void Write(const std::string& name, const std::string& bytes) {
    std::ofstream(directory_ + "/" + name, std::ios::binary) << bytes;
  }
  std::string Read(const std::string& name) {
    std::ifstream in(directory_ + "/" + name, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
  }
  // Runs the group writer; the lines it printed.
  std::vector<std::string> RunWriter(const std::vector<std::string>& arguments) {
    ToolRun run = RunProgram(GROUP_WRITER_PATH, arguments, directory_);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    std::vector<std::string> lines;
    std::istringstream text(run.out);
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    return lines;
  }
  // Writes groups through the library; the id strings of the live objects.
  std::vector<std::string> WriteThroughTheLibrary() { return RunWriter({"write"}); }
  // Stores the writer's Counters object (64-bit fields) as a named root; its id string.
  std::string StoreCounters() {
    std::vector<std::string> ids = RunWriter({"counters"});
    return ids.size() == 1 ? ids[0] : std::string();
  }

  std::string directory_;
};

// A file of one record whose attributes are given.
inline std::string OneRecord(bool binary,
                             const std::vector<std::pair<std::string, std::string>>& attributes,
                             int64_t flag = 0) {
  GroupFileBuilder b(binary);
  std::string r = b.Record(attributes);
  b.List(0, b.Add(r), static_cast<int64_t>(r.size()), flag);
  return b.File(0);
}

#endif
