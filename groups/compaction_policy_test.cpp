/*
 * Checks the two policy functions at their limits: live bytes beyond the file size, a share
 * exactly at the fraction, and fractions that switch compaction off.
 */
#include "groups/compaction_policy.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

TEST(CompactionPolicyTest, DeadBytesAreWhatTheLiveOnesLeaveOfTheFile) {
  EXPECT_EQ(kivpDeadBytes(1000, 400), 600);
  EXPECT_EQ(kivpDeadBytes(400, 400), 0);
  // 300 - 400 would be -100; the result is held at 0.
  EXPECT_EQ(kivpDeadBytes(300, 400), 0);
}

TEST(CompactionPolicyTest, DueOnlyOnceTheDeadBytesPassTheFraction) {
  const struct {
    int64_t size;
    int64_t live;
    double fraction;
    bool due;
  } cases[] = {
      {1000, 500, 0.5, false},  // exactly half dead: not more than half
      {1000, 499, 0.5, true},  {1000, 800, 0.25, false},
      {1000, 700, 0.25, true}, {1000, 0, 0, false},  // 0 turns compaction off
      {1000, 0, -1, false},    {1000, 0, std::numeric_limits<double>::quiet_NaN(), false},
      {1000, 0, 1, false},  // dead bytes never exceed the whole file
      {0, 0, 0.5, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kivpCompactionDue(c.size, c.live, c.fraction), c.due)
        << c.size << " bytes, " << c.live << " live, fraction " << c.fraction;
  }
}

}  // namespace
