#include "framework/settings.h"

#include <gtest/gtest.h>

#include <limits>
#include <ostream>
#include <string>

#include "scoped_environment_variable.h"

namespace {

constexpr char kName[] = "KIVP_TEST_INTEGER_SETTING";

struct SettingCase {
  const char* value;  // null: undefined
  int32_t expected;   // with default 17
};

void PrintTo(const SettingCase& c, std::ostream* os) {
  *os << (c.value == nullptr ? std::string("unset") : testing::PrintToString(std::string(c.value)))
      << " reads " << c.expected;
}

class IntegerSettingTest : public testing::TestWithParam<SettingCase> {};

TEST_P(IntegerSettingTest, ReadsTheValueOrTheDefaultWhenUnset) {
  ScopedEnvironmentVariable variable(kName, GetParam().value);
  EXPECT_EQ(kivpReadIntegerSetting(kName, 17), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Values, IntegerSettingTest,
    testing::Values(SettingCase{nullptr, 17}, SettingCase{"", 17}, SettingCase{"5", 5},
                    SettingCase{"  9", 9}, SettingCase{"-2", -2}, SettingCase{"+3", 3},
                    SettingCase{"4s", 4}, SettingCase{"none", 0}, SettingCase{" ", 0},
                    SettingCase{"0", 0},
                    SettingCase{"123456789012", std::numeric_limits<int32_t>::max()},
                    SettingCase{"-123456789012", std::numeric_limits<int32_t>::min()}));

struct NamedSettingCase {
  const char* value;  // null: unset
  bool syncEnabled;
  int64_t openRetries;
  int64_t openRetryPauseSeconds;
  const char* persistenceDirectory;
};

TEST(SettingsTest, EachSettingReadsItsVariableWithItsDefaultAndItsFloor) {
  const NamedSettingCase cases[] = {
      {nullptr, true, 20, 4, "."}, {"", true, 20, 4, "."},    {"1", true, 1, 2, "1"},
      {"0", false, 0, 1, "0"},     {" 0", false, 0, 1, " 0"}, {"2", true, 2, 3, "2"},
      {"-5", true, 0, 0, "-5"},    {"no", false, 0, 1, "no"},  // no digits read as 0
  };
  for (const NamedSettingCase& c : cases) {
    SCOPED_TRACE(c.value != nullptr ? c.value : "(unset)");
    ScopedEnvironmentVariable sync("KIVP_SYNC", c.value);
    ScopedEnvironmentVariable retry("KIVP_RETRY", c.value);
    ScopedEnvironmentVariable pause("KIVP_RETRYI", c.value);
    ScopedEnvironmentVariable persist("KIVP_PERSIST", c.value);
    EXPECT_EQ(kivpSyncEnabled(), c.syncEnabled);
    EXPECT_EQ(kivpOpenRetries(), c.openRetries);
    EXPECT_EQ(kivpOpenRetryPauseSeconds(), c.openRetryPauseSeconds);
    EXPECT_EQ(kivpPersistenceDirectory(), c.persistenceDirectory);
  }
}

}  // namespace
