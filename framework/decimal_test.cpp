/*
 * Runs kivpParseDecimal over a table of texts, comparing both the stored value and the returned
 * flag for each.
 */
#include "framework/decimal.h"

#include <gtest/gtest.h>

#include <limits>
#include <ostream>
#include <string>

namespace {

// One row: the text to parse, the number expected in *value and the expected return; for an
// overflow the number is an end of the range.
struct DecimalCase {
  const char* text;
  int32_t value;
  bool fits;
};

// gtest finds this by argument-dependent lookup and uses it to name a failing row; PrintToString
// quotes the text and escapes its tabs.
void PrintTo(const DecimalCase& c, std::ostream* os) {
  *os << testing::PrintToString(std::string(c.text)) << (c.fits ? " reads " : " overflows to ")
      << c.value;
}

class DecimalTest : public testing::TestWithParam<DecimalCase> {};

TEST_P(DecimalTest, ReadsSignAndDigitsAfterWhiteSpaceUpToAnotherCharacter) {
  // A start value no row expects, so a parse that leaves *value unwritten fails.
  int32_t value = -12345;
  EXPECT_EQ(kivpParseDecimal(GetParam().text, &value), GetParam().fits);
  EXPECT_EQ(value, GetParam().value);
}

constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
constexpr int32_t kMin = std::numeric_limits<int32_t>::min();

// The rows 2147483647 against 2147483648, and -2147483648 against -2147483649, pin the exact step
// at which fits turns false.
INSTANTIATE_TEST_SUITE_P(Texts, DecimalTest,
                         testing::Values(DecimalCase{"0", 0, true}, DecimalCase{"42", 42, true},
                                         DecimalCase{"  \t7", 7, true}, DecimalCase{"-3", -3, true},
                                         DecimalCase{"+4", 4, true}, DecimalCase{"12abc", 12, true},
                                         DecimalCase{"", 0, true}, DecimalCase{"abc", 0, true},
                                         DecimalCase{"-", 0, true}, DecimalCase{"- 5", 0, true},
                                         DecimalCase{"007", 7, true},
                                         DecimalCase{"2147483647", kMax, true},
                                         DecimalCase{"-2147483648", kMin, true},
                                         DecimalCase{"2147483648", kMax, false},
                                         DecimalCase{"-2147483649", kMin, false},
                                         DecimalCase{"99999999999999999999999", kMax, false},
                                         DecimalCase{"-99999999999999999999999x", kMin, false}));

}  // namespace
