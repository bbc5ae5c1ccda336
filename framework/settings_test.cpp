/*
 * Checks how settings are read from environment variables: first the integer and fraction readers
 * with tables of texts, then the named settings and the list reader. Each case sets its variable
 * through a ScopedEnvironmentVariable, where a null value stands for an undefined one, and then
 * calls the function under test, which reads the environment afresh.
 */
#include "framework/settings.h"

#include <gtest/gtest.h>

#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "scoped_environment_variable.h"

namespace {

// A name used by these tests alone, so that the readers are tested apart from the defaults and
// clamps of the named settings.
constexpr char kName[] = "KIVP_TEST_INTEGER_SETTING";

struct SettingCase {
  const char* value;  // null: undefined
  int32_t expected;   // with default 17
};

// GoogleTest finds this overload by the argument's type and uses it to describe a failing case.
// Null is handled apart because a std::string must not be built from a null pointer.
void PrintTo(const SettingCase& c, std::ostream* os) {
  *os << (c.value == nullptr ? std::string("unset") : testing::PrintToString(std::string(c.value)))
      << " reads " << c.expected;
}

class IntegerSettingTest : public testing::TestWithParam<SettingCase> {};

TEST_P(IntegerSettingTest, ReadsTheValueOrTheDefaultWhenUnset) {
  ScopedEnvironmentVariable variable(kName, GetParam().value);
  // No text in the table reads as 17, so a result of 17 can come from the default alone.
  EXPECT_EQ(kivpReadIntegerSetting(kName, 17), GetParam().expected);
}

// A single space gives 0 and not 17: the variable is not empty, so the default does not apply, and
// no digits follow the space. The two twelve-digit numbers lie beyond 32 bits and are held at the
// ends of the range.
INSTANTIATE_TEST_SUITE_P(
    Values, IntegerSettingTest,
    testing::Values(SettingCase{nullptr, 17}, SettingCase{"", 17}, SettingCase{"5", 5},
                    SettingCase{"  9", 9}, SettingCase{"-2", -2}, SettingCase{"+3", 3},
                    SettingCase{"4s", 4}, SettingCase{"none", 0}, SettingCase{" ", 0},
                    SettingCase{"0", 0},
                    SettingCase{"123456789012", std::numeric_limits<int32_t>::max()},
                    SettingCase{"-123456789012", std::numeric_limits<int32_t>::min()}));

struct FractionCase {
  const char* value;  // null: undefined
  double expected;    // with default 0.5
};

void PrintTo(const FractionCase& c, std::ostream* os) {
  *os << (c.value == nullptr ? std::string("unset") : testing::PrintToString(std::string(c.value)))
      << " reads " << c.expected;
}

class FractionSettingTest : public testing::TestWithParam<FractionCase> {};

TEST_P(FractionSettingTest, ReadsTheFractionOrTheDefaultWhenUnset) {
  ScopedEnvironmentVariable variable(kName, GetParam().value);
  EXPECT_DOUBLE_EQ(kivpReadFractionSetting(kName, 0.5), GetParam().expected);
}

// "0,5" ends at the comma and gives 0, whatever decimal mark the locale has; a wrong fall back to
// the default would show as 0.5. "-1" and "2" pass unchanged, since the reader itself sets no
// bounds.
INSTANTIATE_TEST_SUITE_P(Values, FractionSettingTest,
                         testing::Values(FractionCase{nullptr, 0.5}, FractionCase{"", 0.5},
                                         FractionCase{"0.25", 0.25}, FractionCase{" 0.75", 0.75},
                                         FractionCase{"+0.1", 0.1}, FractionCase{"1e-1", 0.1},
                                         FractionCase{"0,5", 0}, FractionCase{"0.3x", 0.3},
                                         FractionCase{"off", 0}, FractionCase{"0", 0},
                                         FractionCase{"-1", -1}, FractionCase{"2", 2}));

TEST(CompactionSettingTest, DefaultsToHalfTheFileAndReadsKivpCompact) {
  {
    // The inner block ends this override before the next one of the same variable begins.
    ScopedEnvironmentVariable unset("KIVP_COMPACT", nullptr);
    EXPECT_DOUBLE_EQ(kivpCompactionFraction(), 0.5);
  }
  ScopedEnvironmentVariable set("KIVP_COMPACT", "0.2");
  EXPECT_DOUBLE_EQ(kivpCompactionFraction(), 0.2);
}

// An empty value counts as unset and takes the default 0, and "2" shows that the test is for
// nonzero rather than for 1.
TEST(ConflictSettingTest, OffUnlessKivpConflictsIsNonzero) {
  const struct {
    const char* value;
    bool refused;
  } cases[] = {{nullptr, false}, {"", false}, {"0", false}, {"1", true}, {"2", true}};
  for (const auto& c : cases) {
    ScopedEnvironmentVariable variable("KIVP_CONFLICTS", c.value);
    EXPECT_EQ(kivpConflictsRefused(), c.refused) << (c.value == nullptr ? "unset" : c.value);
  }
}

}  // namespace

namespace {

TEST(ListSettingTest, SplitsAtTheSeparatorAndLeavesEmptyTextsOut) {
  constexpr char kList[] = "KIVP_TEST_LIST_SETTING";
  {
    ScopedEnvironmentVariable variable(kList, nullptr);
    EXPECT_FALSE(kivpReadListSetting(kList, ':').has_value());
  }
  {
    ScopedEnvironmentVariable variable(kList, "");
    EXPECT_FALSE(kivpReadListSetting(kList, ':').has_value());
  }
  {
    // Splits into "/a", "b c", "", "/d/" and "": the two empty texts are dropped, while the inner
    // space and the trailing slash stay.
    ScopedEnvironmentVariable variable(kList, "/a:b c::/d/:");
    EXPECT_EQ(kivpReadListSetting(kList, ':'), (std::vector<std::string>{"/a", "b c", "/d/"}));
  }
  {
    // A variable holding only a separator is set, so the result is a list with no items, which
    // differs from the missing list of an unset variable.
    ScopedEnvironmentVariable variable(kList, ":");
    EXPECT_EQ(kivpReadListSetting(kList, ':'), std::vector<std::string>{});
  }
}

// One text is given to all four variables at once, and the other fields are what each setting
// makes of it.
struct NamedSettingCase {
  const char* value;  // null: unset
  bool syncEnabled;
  int64_t openRetries;
  int64_t openRetryPauseSeconds;
  const char* persistenceDirectory;
};

// Traced for "-5": sync is on because -5 is nonzero, retries rise to the floor 0, and the pause is
// held at -1 and becomes 0. For "59" the pause is 59 + 1 = 60, its ceiling, while the retries stay
// 59. The directory is the text itself, so " 0" keeps its space.
TEST(SettingsTest, EachSettingReadsItsVariableWithItsDefaultItsFloorAndItsCeiling) {
  const NamedSettingCase cases[] = {
      {nullptr, true, 20, 4, "."},
      {"", true, 20, 4, "."},
      {"1", true, 1, 2, "1"},
      {"0", false, 0, 1, "0"},
      {" 0", false, 0, 1, " 0"},
      {"2", true, 2, 3, "2"},
      {"-5", true, 0, 0, "-5"},
      {"no", false, 0, 1, "no"},  // no digits read as 0
      // A wait that huge values would make endless ends within about a week.
      {"59", true, 59, 60, "59"},
      {"10000", true, 10000, 60, "10000"},
      {"10001", true, 10000, 60, "10001"},
      {"9223372036854775808", true, 10000, 60, "9223372036854775808"},
      {"1e30", true, 1, 2, "1e30"},  // digits up to the first other character
      {"100000000000000000000000000000", true, 10000, 60, "100000000000000000000000000000"},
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
