// Replays, through the fuzz drivers, every seed of the fuzz corpora (files the library
// wrote) and every input the fuzzers found a fault with (fuzz/regressions/<target>/), so
// that each fault found stays mended in every build of the suite. A driver aborts the
// test binary when a check fails, naming the check.
#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>

#include "fuzz_drivers.h"
#include "fuzz_replay.h"

namespace {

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

class FuzzRegressionTest : public testing::TestWithParam<Target> {};

TEST_P(FuzzRegressionTest, EverySeedAndFoundInputPassesTheDriver) {
  const Target& target = GetParam();
  EXPECT_GT(ReplayFuzzInputs(target.name, target.drive), 0u)
      << "no inputs kept for " << target.name;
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
