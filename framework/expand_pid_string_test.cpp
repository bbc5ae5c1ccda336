#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "kiv/memory.h"
#include "kivp/system_services.h"
#include "scoped_environment_variable.h"

namespace {

struct Variable {
  const char* name;
  std::string value;
};

struct ExpansionCase {
  const char* label;
  std::vector<Variable> variables;  // set for the case; KIVP_TEST_UNDEFINED is always unset
  std::string name;
  std::string expected;
  int16_t result;
};

void PrintTo(const ExpansionCase& c, std::ostream* os) { *os << c.label; }

std::string Quoted(const std::string& variable) { return "\"" + variable + "\""; }

std::string Expand(const char* name, int16_t* result) {
  char* expanded = kivpExpandPidString(name, result);
  EXPECT_NE(expanded, nullptr);
  std::string text = expanded != nullptr ? expanded : "";
  kivMemFree(expanded);
  return text;
}

class ExpandPidStringTest : public testing::TestWithParam<ExpansionCase> {};

TEST_P(ExpandPidStringTest, ExpandsReferencesOrReportsTwentyWithTheTextAtThatStage) {
  const ExpansionCase& c = GetParam();
  std::vector<std::unique_ptr<ScopedEnvironmentVariable>> scoped;
  scoped.push_back(std::make_unique<ScopedEnvironmentVariable>("KIVP_TEST_UNDEFINED", nullptr));
  for (const Variable& v : c.variables) {
    scoped.push_back(std::make_unique<ScopedEnvironmentVariable>(v.name, v.value.c_str()));
  }
  int16_t result = -1;
  EXPECT_EQ(Expand(c.name.c_str(), &result), c.expected);
  EXPECT_EQ(result, c.result);
}

const std::string k255(255, 'n');
const std::string k256(256, 'n');

INSTANTIATE_TEST_SUITE_P(
    Names, ExpandPidStringTest,
    testing::Values(ExpansionCase{"NoQuotes", {}, ".\\p0000001", ".\\p0000001", 0},
                    ExpansionCase{"Empty", {}, "", "", 0},
                    ExpansionCase{"Example",
                                  {{"KIVP_TEST_STORE", "/u/data"}},
                                  Quoted("KIVP_TEST_STORE") + "/orders",
                                  "/u/data/orders",
                                  0},
                    ExpansionCase{"Undefined",
                                  {},
                                  Quoted("KIVP_TEST_UNDEFINED") + "/orders",
                                  Quoted("KIVP_TEST_UNDEFINED") + "/orders",
                                  20},
                    ExpansionCase{"OneQuote", {}, "ab\"cd", "ab\"cd", 20},
                    ExpansionCase{"EmptyVariableName", {}, "a\"\"b", "a\"\"b", 20},
                    ExpansionCase{"EmptyValue",
                                  {{"KIVP_TEST_EMPTY", ""}},
                                  "a" + Quoted("KIVP_TEST_EMPTY") + "b",
                                  "ab",
                                  0},
                    ExpansionCase{"TwoReferences",
                                  {{"KIVP_TEST_A", "a"}, {"KIVP_TEST_B", "b"}},
                                  Quoted("KIVP_TEST_A") + "-" + Quoted("KIVP_TEST_B"),
                                  "a-b",
                                  0},
                    ExpansionCase{"ValueBringsInAReference",
                                  {{"KIVP_TEST_OUTER", Quoted("KIVP_TEST_INNER") + "/o"},
                                   {"KIVP_TEST_INNER", "/in"}},
                                  Quoted("KIVP_TEST_OUTER") + "/x",
                                  "/in/o/x",
                                  0},
                    ExpansionCase{"FailureAfterAnExpansionKeepsTheExpandedPart",
                                  {{"KIVP_TEST_A", "/a"}},
                                  Quoted("KIVP_TEST_A") + "/" + Quoted("KIVP_TEST_UNDEFINED"),
                                  "/a/" + Quoted("KIVP_TEST_UNDEFINED"),
                                  20},
                    ExpansionCase{"ValueBringsInAnUnmatchedQuote",
                                  {{"KIVP_TEST_A", "x\"y"}},
                                  Quoted("KIVP_TEST_A"),
                                  "x\"y",
                                  20},
                    ExpansionCase{"VariableReferringToItself",
                                  {{"KIVP_TEST_SELF", Quoted("KIVP_TEST_SELF")}},
                                  Quoted("KIVP_TEST_SELF"),
                                  Quoted("KIVP_TEST_SELF"),
                                  20},
                    ExpansionCase{"VariablesReferringToEachOther",
                                  {{"KIVP_TEST_P", Quoted("KIVP_TEST_Q")},
                                   {"KIVP_TEST_Q", Quoted("KIVP_TEST_P")}},
                                  Quoted("KIVP_TEST_P"),
                                  Quoted("KIVP_TEST_P"),
                                  20},
                    ExpansionCase{"SelfReferenceThatGrowsEndsAtTheLengthLimit",
                                  {{"KIVP_TEST_G", "x" + Quoted("KIVP_TEST_G")}},
                                  Quoted("KIVP_TEST_G"),
                                  std::string(255 - 13, 'x') + Quoted("KIVP_TEST_G"),
                                  20},
                    ExpansionCase{"NameOf255Characters", {}, k255, k255, 0},
                    ExpansionCase{"NameOf256Characters", {}, k256, k256, 20},
                    ExpansionCase{"NameOf256CharactersIsRefusedBeforeExpansion",
                                  {{"KIVP_TEST_A", "a"}},
                                  Quoted("KIVP_TEST_A") + std::string(256 - 13, 'n'),
                                  Quoted("KIVP_TEST_A") + std::string(256 - 13, 'n'),
                                  20},
                    ExpansionCase{"ValueFillingTo255",
                                  {{"KIVP_TEST_LONG", std::string(250, 'v')}},
                                  "ab" + Quoted("KIVP_TEST_LONG") + "cde",
                                  "ab" + std::string(250, 'v') + "cde",
                                  0},
                    ExpansionCase{"ValuePassing255",
                                  {{"KIVP_TEST_LONG", std::string(254, 'v')}},
                                  "ab" + Quoted("KIVP_TEST_LONG"),
                                  "ab" + Quoted("KIVP_TEST_LONG"),
                                  20},
                    ExpansionCase{"TailPassing255",
                                  {{"KIVP_TEST_LONG", std::string(250, 'v')}},
                                  "ab" + Quoted("KIVP_TEST_LONG") + "cdef",
                                  "ab" + Quoted("KIVP_TEST_LONG") + "cdef",
                                  20}),
    [](const testing::TestParamInfo<ExpansionCase>& info) {
      return std::string(info.param.label);
    });

TEST(ExpandPidStringNullTest, NullNameGivesAnEmptyCopyAndTwenty) {
  int16_t result = 0;
  EXPECT_EQ(Expand(nullptr, &result), "");
  EXPECT_EQ(result, 20);
}

TEST(ExpandPidStringNullTest, NullResultIsAllowed) { EXPECT_EQ(Expand("plain", nullptr), "plain"); }

TEST(ExpandPidStringNullTest, ReturnsANewCopyEachTime) {
  const char name[] = "plain";
  int16_t result = -1;
  char* first = kivpExpandPidString(name, &result);
  char* second = kivpExpandPidString(name, &result);
  EXPECT_NE(first, name);
  EXPECT_NE(first, second);
  kivMemFree(first);
  kivMemFree(second);
}

}  // namespace
