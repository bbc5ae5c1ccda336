// What the tests of kivp copy share, whichever remote store the copy reaches: a temporary
// directory the tool runs in, with the setting that names the store (set by the test for
// its scope), and a binary group file to copy.
#ifndef KIVP_TOOLS_TESTS_KIVP_COPY_FIXTURE_H
#define KIVP_TOOLS_TESTS_KIVP_COPY_FIXTURE_H

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "group_file_builder.h"
#include "tool_process.h"

class KivpCopyFixture : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kivp-copy-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    directory_ = pattern;
  }
  void TearDown() override {
    if (setting_) {
      if (previous_) {
        setenv(setting_->c_str(), previous_->c_str(), 1);
      } else {
        unsetenv(setting_->c_str());
      }
    }
    std::filesystem::remove_all(directory_);
  }
  // Sets the environment variable name to value for the rest of the test.
  void SetSetting(const std::string& name, const std::string& value) {
    if (!setting_) {
      setting_ = name;
      const char* before = getenv(name.c_str());
      if (before != nullptr) previous_ = before;
    }
    setenv(name.c_str(), value.c_str(), 1);
  }
  ToolRun Kivp(const std::vector<std::string>& arguments) {
    return RunProgram(KIVP_TOOL_PATH, arguments, directory_);
  }
  std::string Path(const std::string& name) { return directory_ + "/" + name; }
  void Write(const std::string& name, const std::string& bytes) {
    std::ofstream(Path(name), std::ios::binary) << bytes;
  }
  std::string Read(const std::string& name) {
    std::ifstream in(Path(name), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
  }

  std::string directory_;

 private:
  std::optional<std::string> setting_;
  std::optional<std::string> previous_;
};

// Three records at offsets 0, 3 and 4, packed in order of offset behind the header, as a
// store would leave them.
inline std::string BinaryFixture() {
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

#endif
