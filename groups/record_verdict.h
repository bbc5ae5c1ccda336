// What a store does with the record a stable object encodes to now, given the record it was
// last read from or written as (its base) and the record the group file lists for it. The
// store merges memory into the file's table: an object this process has not changed since
// its base keeps the file's entry, whoever wrote that entry, so an unchanged copy never
// undoes another process's store.
#ifndef KIVP_GROUPS_RECORD_VERDICT_H
#define KIVP_GROUPS_RECORD_VERDICT_H

#include <functional>
#include <optional>

#include "framework/back_end_api.h"
#include "kivp/record_digest.h"

enum class KIVPRecordVerdict {
  kUnchanged,  // the record is the base and the file lists the object: keep the file's entry
  kChanged,    // written: no base, changed since the base, or the file lists no record
  kConflict,   // changed since the base, and the file's record is no longer the base:
               // another process stored the object meanwhile
};

// base: none when the object was never read or written (or has a new identity since).
// fileRecord gives the digest of the record of the file's live entry for the object, or
// none when the file lists no live entry; it is asked only when the answer depends on it
// (the record changed since the base), and an answer of none with an exception pending in
// the caller's Environment makes the verdict meaningless.
KIVP_BACK_END_API KIVPRecordVerdict
kivpJudgeRecord(const std::optional<KIVPRecordDigest>& base, const KIVPRecordDigest& fresh,
                bool listed, const std::function<std::optional<KIVPRecordDigest>()>& fileRecord);

#endif
