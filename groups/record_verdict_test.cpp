/*
 * Runs kivpJudgeRecord over a table of cases, each giving a base, a fresh record, the listed flag
 * and the file's answer. A lambda plays fileRecord and notes that it was called, so each case
 * checks the verdict and also that the file is asked only when a listed object's record differs
 * from its base.
 */
#include "groups/record_verdict.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

// The three digests differ from one another, so two inputs of a case are equal only where it uses
// the same constant twice.
const KIVPRecordDigest kBase = {1, 2, 30};
const KIVPRecordDigest kFresh = {3, 4, 31};
const KIVPRecordDigest kOther = {5, 6, 32};

TEST(RecordVerdictTest, TheVerdictFollowsTheBaseTheFreshRecordAndTheFile) {
  const struct {
    const char* name;
    std::optional<KIVPRecordDigest> base;
    KIVPRecordDigest fresh;
    bool listed;
    std::optional<KIVPRecordDigest> inFile;
    KIVPRecordVerdict verdict;
    bool fileAsked;
  } cases[] = {
      {"never read or written", std::nullopt, kFresh, true, kOther, KIVPRecordVerdict::kChanged,
       false},
      {"unchanged, file untouched", kBase, kBase, true, kBase, KIVPRecordVerdict::kUnchanged,
       false},
      {"unchanged, another process stored it", kBase, kBase, true, kOther,
       KIVPRecordVerdict::kUnchanged, false},
      {"unchanged, the file lists it no more", kBase, kBase, false, std::nullopt,
       KIVPRecordVerdict::kChanged, false},
      {"changed, file untouched", kBase, kFresh, true, kBase, KIVPRecordVerdict::kChanged, true},
      {"changed, another process stored it", kBase, kFresh, true, kOther,
       KIVPRecordVerdict::kConflict, true},
      {"changed, the file lists it no more", kBase, kFresh, false, std::nullopt,
       KIVPRecordVerdict::kChanged, false},
  };
  for (const auto& c : cases) {
    // Starts false for each case, since the lambda only ever sets it.
    bool asked = false;
    KIVPRecordVerdict verdict = kivpJudgeRecord(c.base, c.fresh, c.listed, [&] {
      asked = true;
      return c.inFile;
    });
    EXPECT_EQ(verdict, c.verdict) << c.name;
    EXPECT_EQ(asked, c.fileAsked) << c.name;
  }
}

}  // namespace
