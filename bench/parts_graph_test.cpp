/*
 * Checks the checkers: a freshly built graph must pass, and a graph with one field damaged, the
 * wrong length or an unexpected x must fail. The damage cases run as a parameterized test, one per
 * field, and compare the start of the fault message with the field's name. The remaining tests
 * cover the seeded ids and relinking by successor id.
 */
#include "parts_graph.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>

namespace bench {
namespace {

const WorkloadShape kShape{/*n=*/10, /*s=*/3, /*k=*/5, /*updated=*/false};

TEST(PartsGraphTest, BuiltGraphPassesTheCycleCheck) {
  std::vector<Part> parts;
  BuildGraph(kShape, &parts);
  ASSERT_EQ(parts.size(), 10u);
  EXPECT_EQ(parts[9].next, &parts[0]);
  EXPECT_EQ(parts[4].name, "part-4");
  EXPECT_EQ(parts[4].tags, (std::vector<int32_t>{4, 8, 12, 16}));
  EXPECT_EQ(CheckCycle(kShape, &parts[0]), "");
}

// Each case damages one field of part 7; the part check must name it, and the cycle check
// must fail.
struct Damage {
  // Must equal the wording CheckFields puts in its message, such as "a tag", because the test
  // matches on it.
  const char* field;
  void (*apply)(std::vector<Part>*);
};

// GoogleTest finds this by argument-dependent lookup and prints the field name for a case instead
// of its raw bytes.
void PrintTo(const Damage& damage, std::ostream* os) { *os << damage.field; }

// Most of the damage is kept small: x moves to the adjacent double, "part-70" still begins with
// the right name, and tag 27 is one below 4 * 7. A tolerant or prefix comparison would miss these.
const Damage kDamages[] = {
    {"id", [](std::vector<Part>* p) { (*p)[7].id = 8; }},
    {"x", [](std::vector<Part>* p) { (*p)[7].x = std::nextafter((*p)[7].x, 100.0); }},
    {"y", [](std::vector<Part>* p) { (*p)[7].y = 0; }},
    {"name", [](std::vector<Part>* p) { (*p)[7].name = "part-70"; }},
    {"tags length", [](std::vector<Part>* p) { (*p)[7].tags.pop_back(); }},
    {"a tag", [](std::vector<Part>* p) { (*p)[7].tags[3] = 27; }},
    {"next", [](std::vector<Part>* p) { (*p)[7].next = &(*p)[9]; }},
};

class PartsGraphDamageTest : public testing::TestWithParam<Damage> {};

TEST_P(PartsGraphDamageTest, ChecksNameTheDamagedField) {
  std::vector<Part> parts;
  BuildGraph(kShape, &parts);
  GetParam().apply(&parts);
  std::string fault = CheckPart(kShape, 7, parts[7]);
  // rfind with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(fault.rfind(std::string("part 7: ") + GetParam().field + " is", 0), 0u) << fault;
  // Only failure is required here, as the walk may stop earlier: with part 7's id changed to 8,
  // part 6 already reports a wrong next.
  EXPECT_NE(CheckCycle(kShape, &parts[0]), "");
}

INSTANTIATE_TEST_SUITE_P(EveryField, PartsGraphDamageTest, testing::ValuesIn(kDamages));

TEST(PartsGraphTest, CycleThatClosesEarlyIsCaught) {
  WorkloadShape shape = kShape;
  std::vector<Part> parts;
  BuildGraph(shape, &parts);
  shape.n = 5;  // the graph of 10 does not return to part 0 after 5 steps
  // Part 4 should now lead to (4 + 1) mod 5 = 0 but leads to 5, so its next check fails.
  EXPECT_NE(CheckCycle(shape, &parts[0]), "");
}

TEST(PartsGraphTest, UpdatedShapeExpectsTheNewXOnlyAtTheMiddlePart) {
  WorkloadShape updated = kShape;
  updated.updated = true;
  std::vector<Part> parts;
  BuildGraph(kShape, &parts);
  // Both mismatches must fail: an old graph under the updated shape here, and an updated graph
  // under the old shape at the end.
  EXPECT_NE(CheckCycle(updated, &parts[0]), "");
  // 10 / 2 = 5 is the middle part.
  parts[5].x = kUpdatedX;
  EXPECT_EQ(CheckCycle(updated, &parts[0]), "");
  EXPECT_NE(CheckCycle(kShape, &parts[0]), "");
}

TEST(PartsGraphTest, RandomIdsAreTheSeededDrawsModN) {
  WorkloadShape shape{100000, 100, 3, false};
  std::vector<int32_t> ids = RandomIds(shape);
  // The first three outputs of std::mt19937 seeded 42 are 1608637542, 3421126067, 4083286876.
  EXPECT_EQ(ids, (std::vector<int32_t>{37542, 26067, 86876}));
}

TEST(PartsGraphTest, RelinkRejectsMisplacedIdsAndOutOfRangeSuccessors) {
  std::vector<Part> parts(3);
  for (int i = 0; i < 3; ++i) parts[i].id = i;
  std::vector<int32_t> next = {1, 2, 0};
  EXPECT_EQ(RelinkById(&parts, next), "");
  EXPECT_EQ(parts[2].next, &parts[0]);
  // 3 equals the number of parts, the smallest successor id that is out of range.
  next[1] = 3;
  EXPECT_NE(RelinkById(&parts, next), "");
  // The valid successor is restored, so only the misplaced id can cause the next refusal.
  next[1] = 2;
  parts[1].id = 2;
  EXPECT_NE(RelinkById(&parts, next), "");
}

}  // namespace
}  // namespace bench
