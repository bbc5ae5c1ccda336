// KIVPAscii: what a store writes. Every object to be written is first encoded into memory;
// its digest tells whether it is the record the object was last read from or written as.
// An unchanged object keeps the file's entry, whoever wrote it; a changed one is written,
// unless another process stored it meanwhile and KIVP_CONFLICTS refuses that. A file that
// holds too many dead bytes is rewritten instead of appended to (KIVP_COMPACT).
#include <cerrno>
#include <limits>
#include <optional>
#include <string>

#include "framework/error_messages.h"
#include "framework/operation.h"
#include "framework/raise.h"
#include "groups/compaction_policy.h"
#include "groups/group_file_internal.h"
#include "groups/record_digest.h"
#include "groups/record_verdict.h"
#include "kivp/errors.h"
#include "kivp/persistent_object.h"
#include "kivp/text_file_media.h"

namespace {

// The digest of the length bytes at start of media's file, or none with an exception
// pending.
std::optional<KIVPRecordDigest> DigestOfStoredRecord(Environment* ev,
                                                     KIVPAsciiMediaInterface* media, int32_t start,
                                                     int32_t length) {
  if (length < 0) {
    kivpRaiseFrameworkError(
        ev, KIVP_ERR_DAMAGED_GROUP_FILE,
        kivpAtByte("negative record length " + std::to_string(length), start).c_str());
    return std::nullopt;
  }
  std::string bytes(static_cast<size_t>(length), '\0');
  media->kivpSeekPosition(ev, start);
  size_t got = 0;
  while (!kivEnvHasException(ev) && got < bytes.size()) {
    media->kivpReadBytes(ev, bytes.data() + got, static_cast<int32_t>(bytes.size() - got));
    if (kivEnvHasException(ev)) break;
    int64_t reached = static_cast<int64_t>(media->kivpGetOffset(ev)) - start;
    if (reached <= static_cast<int64_t>(got)) {
      kivpRaiseFrameworkError(
          ev, KIVP_ERR_DAMAGED_GROUP_FILE,
          kivpAtByte("record of " + std::to_string(length) + " bytes cut short", start).c_str());
      break;
    }
    got = static_cast<size_t>(reached);
  }
  if (kivEnvHasException(ev)) return std::nullopt;
  return kivpDigestOfRecord(bytes.data(), bytes.size());
}

}  // namespace

bool KIVPAscii::PrepareRecord(Environment* ev, KIVPPersistentObject* object, const TOCEntry* listed,
                              FreshRecord* fresh) {
  fresh->bytes.clear();
  fresh->unchanged = false;
  int32_t at = media_->kivpGetOffset(ev);
  media_->kivpCaptureWrites(ev, &fresh->bytes);
  if (kivEnvHasException(ev)) return false;
  kivpWriteAnObject(ev, object, at);
  media_->kivpCaptureWrites(ev, nullptr);
  if (kivEnvHasException(ev)) return false;
  fresh->digest = kivpDigestOfRecord(fresh->bytes.data(), fresh->bytes.size());
  KIVPRecordVerdict verdict =
      kivpJudgeRecord(object->kivpGetRecordDigest(ev), fresh->digest, listed != nullptr,
                      [&] { return DigestOfStoredRecord(ev, media_, listed->start, listed->len); });
  if (kivEnvHasException(ev)) return false;
  if (verdict == KIVPRecordVerdict::kConflict && kivpOperation()->Settings().conflictsRefused) {
    kivpRaiseFrameworkError(ev, KIVP_ERR_OBJECT_CHANGED_ELSEWHERE,
                            "stored by another process since this process read it");
    return false;
  }
  fresh->unchanged = verdict == KIVPRecordVerdict::kUnchanged;
  if (fresh->unchanged) {
    object->kivpSetMIOffset(ev, listed->start);
    object->kivpSetStoredLength(ev, listed->len);
  }
  return true;
}

void KIVPAscii::WriteRecord(Environment* ev, KIVPPersistentObject* object, const FreshRecord& fresh,
                            int32_t position) {
  if (fresh.bytes.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
    kivpRaiseException(ev, KIVP_SYSTEM_ERROR, EFBIG);
    return;
  }
  if (media_->kivpGetOffset(ev) != position) media_->kivpSeekPosition(ev, position);
  if (kivEnvHasException(ev)) return;
  auto length = static_cast<int32_t>(fresh.bytes.size());
  media_->kivpWriteBytes(ev, fresh.bytes.data(), length);
  if (kivEnvHasException(ev)) return;
  object->kivpSetMIOffset(ev, position);
  object->kivpSetStoredLength(ev, length);
}

bool KIVPAscii::CompactionDue(const FileTable& table) {
  if (table.size == 0) return false;
  int64_t live = static_cast<int64_t>(headerLength_) + table.headLength +
                 static_cast<int64_t>(table.entryLength) * table.meta.objectCount;
  for (const TOCEntry& entry : table.entries) {
    if ((entry.flag & KIVP_TOC_DELETED) == 0) live += entry.len;
  }
  return kivpCompactionDue(table.size, live, kivpOperation()->Settings().compactionFraction);
}

bool KIVPAscii::NoteRecordRead(Environment* ev, KIVPPersistentObject* object, int32_t position,
                               int32_t length) {
  std::optional<KIVPRecordDigest> digest = DigestOfStoredRecord(ev, media_, position, length);
  if (!digest) return false;
  object->kivpSetRecordDigest(ev, digest);
  return true;
}
