// KIVPAscii: what a store writes. Every object to be written is first encoded into memory
// (into a memory medium of the file's encodings);
// its digest tells whether it is the record the object was last read from or written as.
// An unchanged object keeps the file's entry, whoever wrote it; a changed one is written,
// unless another process stored it meanwhile and KIVP_CONFLICTS refuses that. A file that
// holds too many dead bytes is rewritten instead of appended to (KIVP_COMPACT).
#include <cerrno>
#include <limits>
#include <optional>
#include <string>
#include <typeinfo>

#include "framework/error_messages.h"
#include "framework/operation.h"
#include "framework/raise.h"
#include "groups/compaction_policy.h"
#include "groups/group_file_changes.h"
#include "groups/group_file_internal.h"
#include "groups/record_digest.h"
#include "groups/record_verdict.h"
#include "kivp/binary_file_media.h"
#include "kivp/errors.h"
#include "kivp/persistent_id.h"
#include "kivp/persistent_object.h"
#include "kivp/text_file_media.h"
#include "media/binary_memory_media.h"
#include "media/text_memory_media.h"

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

namespace {

// A new memory medium of class Medium; its buffer goes to *bytes. Null with the failure
// raised.
template <typename Medium>
KIVPAsciiMediaInterface* NewMemoryMedium(Environment* ev, KIVClass* cls, KIVPMemoryBytes** bytes) {
  auto* medium = kivCreateInstanceOf<Medium>(cls);
  if (medium == nullptr) {
    kivpRaiseOutOfMemory(ev);
    return nullptr;
  }
  *bytes = &medium->kivpMemory();
  return medium;
}

}  // namespace

bool KIVPAscii::RecordWriter::EncodeInMemory(Environment* ev, KIVPPersistentObject* object,
                                             int32_t position, std::string* bytes) {
  // A file medium of the library's own encodings has a twin in memory that writes the same
  // bytes; another class's encodings are captured from the file medium itself.
  const std::type_info& type = typeid(*manager_->state_->media);
  bool text = type == typeid(KIVPAsciiMediaInterface);
  if (!text && type != typeid(KIVPBinaryFileMedia)) {
    manager_->state_->media->kivpCaptureWrites(ev, bytes);
    if (kivEnvHasException(ev)) return false;
    manager_->kivpWriteAnObject(ev, object, position);
    manager_->state_->media->kivpCaptureWrites(ev, nullptr);
    return !kivEnvHasException(ev);
  }
  if (manager_->state_->recordMedia == nullptr) {
    manager_->state_->recordMedia =
        text ? NewMemoryMedium<KIVPTextMemoryMedia>(ev, KIV_CLASS_OF(KIVPTextMemoryMedia),
                                                    &manager_->state_->recordBytes)
             : NewMemoryMedium<KIVPBinaryMemoryMedia>(ev, KIV_CLASS_OF(KIVPBinaryMemoryMedia),
                                                      &manager_->state_->recordBytes);
    if (manager_->state_->recordMedia == nullptr) return false;
  }
  kivp_group_file::FileContext context(ev, manager_->state_->media, object);
  object->kivpPassivate(ev);
  if (kivEnvHasException(ev)) return false;
  // The group's name as the file medium has it, for whatever an encoding takes from it.
  char name[KIVP_ID_BUFFER_SIZE];
  manager_->state_->media->kivpGetMediaName(ev, name);
  // The memory medium outlives one operation: it works for the manager's current one.
  manager_->state_->recordMedia->kivpUseOperation(manager_->kivpOperation());
  if (!kivEnvHasException(ev)) manager_->state_->recordMedia->kivpInitReadWrite(ev, name);
  if (!kivEnvHasException(ev)) manager_->state_->recordMedia->kivpOpen(ev);
  // The buffer is empty here: every encoding ends by taking what it holds.
  if (!kivEnvHasException(ev))
    kivp_group_file::EncodeRecord(ev, object, manager_->state_->recordMedia, position);
  manager_->state_->recordBytes->TakeInto(bytes);
  return !kivEnvHasException(ev);
}

bool KIVPAscii::RecordWriter::PrepareRecord(Environment* ev, KIVPPersistentObject* object,
                                            const TOCEntry* listed, FreshRecord* fresh) {
  fresh->bytes.clear();
  fresh->unchanged = false;
  if (!EncodeInMemory(ev, object, manager_->state_->media->kivpGetOffset(ev), &fresh->bytes))
    return false;
  fresh->digest = kivpDigestOfRecord(fresh->bytes.data(), fresh->bytes.size());
  KIVPRecordVerdict verdict =
      kivpJudgeRecord(object->kivpGetRecordDigest(ev), fresh->digest, listed != nullptr, [&] {
        return DigestOfStoredRecord(ev, manager_->state_->media, listed->start, listed->len);
      });
  if (kivEnvHasException(ev)) return false;
  if (verdict == KIVPRecordVerdict::kConflict &&
      manager_->kivpOperation()->Settings().conflictsRefused) {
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

void KIVPAscii::RecordWriter::WriteRecord(Environment* ev, KIVPPersistentObject* object,
                                          const FreshRecord& fresh, int32_t position) {
  if (fresh.bytes.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
    kivpRaiseException(ev, KIVP_SYSTEM_ERROR, EFBIG);
    return;
  }
  if (manager_->state_->media->kivpGetOffset(ev) != position)
    manager_->state_->media->kivpSeekPosition(ev, position);
  if (kivEnvHasException(ev)) return;
  auto length = static_cast<int32_t>(fresh.bytes.size());
  manager_->state_->media->kivpWriteBytes(ev, fresh.bytes.data(), length);
  if (kivEnvHasException(ev)) return;
  object->kivpSetMIOffset(ev, position);
  object->kivpSetStoredLength(ev, length);
}

bool KIVPAscii::RecordWriter::CompactionDue(const FileTable& table) {
  if (table.size == 0) return false;
  int64_t live = static_cast<int64_t>(manager_->state_->headerLength) + table.headLength +
                 static_cast<int64_t>(table.entryLength) * table.meta.objectCount;
  for (const TOCEntry& entry : table.entries) {
    if ((entry.flag & KIVP_TOC_DELETED) == 0) live += entry.len;
  }
  return kivpCompactionDue(table.size, live,
                           manager_->kivpOperation()->Settings().compactionFraction);
}

bool KIVPAscii::RecordWriter::NoteRecordRead(Environment* ev, KIVPPersistentObject* object,
                                             int32_t position, int32_t length) {
  std::optional<KIVPRecordDigest> digest =
      DigestOfStoredRecord(ev, manager_->state_->media, position, length);
  if (!digest) return false;
  object->kivpSetRecordDigest(ev, digest);
  return true;
}
