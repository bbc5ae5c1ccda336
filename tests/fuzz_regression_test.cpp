// Replays, through the fuzz drivers, every seed of the fuzz corpora (files the library
// wrote) and every input the fuzzers found a fault with (fuzz/regressions/<target>/), so
// that each fault found stays mended in every build of the suite. A driver aborts the
// test binary when a check fails, naming the check.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "fuzz_drivers.h"
#include "scoped_environment_variable.h"
#include "temporary_directory.h"

namespace {

namespace fs = std::filesystem;

struct Target {
  const char* name;
  void (*drive)(const uint8_t*, size_t);
};

void PrintTo(const Target& target, std::ostream* os) { *os << target.name; }

const Target kTargets[] = {
    {"text_group_file", &FuzzTextGroupFile},     {"binary_group_file", &FuzzBinaryGroupFile},
    {"typecode_buffer", &FuzzTypeCodeBuffer},    {"id_string", &FuzzIdString},
    {"expand_pid_string", &FuzzExpandPidString}, {"id_file", &FuzzIdFile},
};

const fs::path kFuzzDirectory = fs::path(__FILE__).parent_path().parent_path() / "fuzz";

std::vector<fs::path> InputsOf(const std::string& target) {
  std::vector<fs::path> inputs;
  for (const char* kind : {"corpus", "regressions"}) {
    fs::path directory = kFuzzDirectory / kind / target;
    if (!fs::is_directory(directory)) continue;
    for (const auto& entry : fs::directory_iterator(directory)) {
      if (entry.is_regular_file()) inputs.push_back(entry.path());
    }
  }
  std::sort(inputs.begin(), inputs.end());
  return inputs;
}

class FuzzRegressionTest : public testing::TestWithParam<Target> {};

TEST_P(FuzzRegressionTest, EverySeedAndFoundInputPassesTheDriver) {
  const Target& target = GetParam();
  std::vector<fs::path> inputs = InputsOf(target.name);
  ASSERT_FALSE(inputs.empty()) << "no inputs under " << kFuzzDirectory;
  TemporaryDirectory work;
  std::vector<std::unique_ptr<ScopedEnvironmentVariable>> settings;
  for (const FuzzSetting& setting : FuzzSettings(work.path())) {
    settings.push_back(
        std::make_unique<ScopedEnvironmentVariable>(setting.name.c_str(), setting.value.c_str()));
  }
  for (const fs::path& input : inputs) {
    // A failing check aborts the binary: this line tells which input it was.
    std::fprintf(stderr, "replaying %s\n", input.c_str());
    std::ifstream in(input, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    target.drive(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  }
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzRegressionTest, testing::ValuesIn(kTargets),
                         [](const testing::TestParamInfo<Target>& info) {
                           std::string name;
                           bool upper = true;
                           for (const char* c = info.param.name; *c != '\0'; ++c) {
                             if (*c == '_') {
                               upper = true;
                             } else {
                               name += upper ? static_cast<char>(std::toupper(*c)) : *c;
                               upper = false;
                             }
                           }
                           return name;
                         });

}  // namespace
