/*
 * Feeds small hand-made tables to kivpFirstContradictingEntry and compares the index it returns,
 * or nullopt for a table that agrees. The cases cover repeated offsets, overlapping records, both
 * together, and the tables that look suspicious but hold no contradiction: unsorted, touching,
 * empty and deleted entries.
 */
#include "groups/table_of_contents_check.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

constexpr uint16_t kLive = 0;
// Entries with this flag are dropped before either comparison, so they can neither repeat an
// offset nor overlap a record.
constexpr uint16_t kGone = KIVP_TOC_DELETED;

struct ContradictionCase {
  std::string name;
  std::vector<TOCEntry> entries;
  // An index into entries as listed, not a rank in the sorted order the check works on.
  std::optional<size_t> expected;
};

class FirstContradictingEntry : public testing::TestWithParam<ContradictionCase> {};

TEST_P(FirstContradictingEntry, NamesTheFirstEntryThatAnEarlierOneContradicts) {
  EXPECT_EQ(kivpFirstContradictingEntry(GetParam().entries), GetParam().expected);
}

// Entries read num, flag, start, len. In OverlappingRecords the order by start is 30, 35, 60; 30 +
// 10 passes 35, so entries 0 and 2 clash and the larger index, 2, is named. Records that touch
// pass because 30 + 10 is not greater than 40. Offsets are compared first and a repeat returns at
// once, which is why the overlap at entry 1 loses to the duplicate at 2. Each name becomes part of
// a test name, so it must be unique and free of blanks and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Tables, FirstContradictingEntry,
    testing::Values(
        ContradictionCase{"Empty", {}, std::nullopt},
        ContradictionCase{"InWriterOrder",
                          {{0, kLive, 30, 10}, {1, kLive, 40, 10}, {2, kLive, 50, 10}},
                          std::nullopt},
        // An appending store moves a changed record behind the others.
        ContradictionCase{"RecordsOutOfOrder",
                          {{0, kLive, 90, 10}, {1, kLive, 40, 10}, {2, kLive, 50, 10}},
                          std::nullopt},
        ContradictionCase{"OffsetsOutOfOrder",
                          {{7, kLive, 30, 10}, {3, kLive, 40, 10}, {5, kLive, 50, 10}},
                          std::nullopt},
        ContradictionCase{
            "OffsetListedTwice", {{4, kLive, 30, 10}, {2, kLive, 40, 10}, {4, kLive, 50, 10}}, 2},
        ContradictionCase{"OffsetListedThriceCountsTheSecond",
                          {{4, kLive, 30, 10}, {4, kLive, 40, 10}, {4, kLive, 50, 10}},
                          1},
        ContradictionCase{
            "EarliestOfTwoDuplicatedOffsets",
            {{9, kLive, 30, 10}, {1, kLive, 40, 10}, {1, kLive, 50, 10}, {9, kLive, 60, 10}},
            2},
        ContradictionCase{"DeletedEntryMayRepeatAnOffset",
                          {{4, kGone, 30, 10}, {4, kLive, 40, 10}},
                          std::nullopt},
        ContradictionCase{"DuplicateOffsetWinsOverAnEarlierOverlap",
                          {{0, kLive, 30, 10}, {1, kLive, 35, 10}, {0, kLive, 80, 10}},
                          2},
        ContradictionCase{
            "OverlappingRecords", {{0, kLive, 30, 10}, {1, kLive, 60, 10}, {2, kLive, 35, 10}}, 2},
        ContradictionCase{"OverlapNamesTheLaterEntry", {{0, kLive, 35, 10}, {1, kLive, 30, 10}}, 1},
        ContradictionCase{"SameStartCountsTheSecond",
                          {{0, kLive, 30, 10}, {1, kLive, 30, 10}, {2, kLive, 30, 10}},
                          1},
        ContradictionCase{
            "TouchingRecordsAgree", {{0, kLive, 30, 10}, {1, kLive, 40, 10}}, std::nullopt},
        ContradictionCase{
            "EmptyRecordOverlapsNothing", {{0, kLive, 30, 10}, {1, kLive, 35, 0}}, std::nullopt},
        ContradictionCase{"DeletedRecordOverlapsNothing",
                          {{0, kLive, 30, 10}, {1, kGone, 35, 10}},
                          std::nullopt}),
    [](const testing::TestParamInfo<ContradictionCase>& info) { return info.param.name; });

}  // namespace
