/*
 * Compares the digests in memory first, so fileRecord runs at most once.
 */
#include "groups/record_verdict.h"

KIVPRecordVerdict kivpJudgeRecord(
    const std::optional<KIVPRecordDigest>& base, const KIVPRecordDigest& fresh, bool listed,
    const std::function<std::optional<KIVPRecordDigest>()>& fileRecord) {
  if (!base || !listed) return KIVPRecordVerdict::kChanged;
  if (fresh == *base) return KIVPRecordVerdict::kUnchanged;
  std::optional<KIVPRecordDigest> inFile = fileRecord();
  // An inFile equal to fresh but not to *base still gives kConflict.
  if (!inFile || *inFile == *base) return KIVPRecordVerdict::kChanged;
  return KIVPRecordVerdict::kConflict;
}
