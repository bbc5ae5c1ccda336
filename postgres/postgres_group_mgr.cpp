// KIVPPostgres: groups as rows of a PostgreSQL database. Which objects a store writes, how
// shells are made and how a record is read follow the file managers; the records are
// encoded by the binary medium over a buffer, so each entry's record holds the bytes a
// binary group file would.
#include "kivp/postgres_group_mgr.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <optional>
#include <unordered_set>

#include "framework/framework_mutex.h"
#include "framework/framework_services.h"
#include "framework/operation.h"
#include "framework/record_upgrades.h"
#include "framework/settings.h"
#include "groups/group_file_internal.h"
#include "groups/record_digest.h"
#include "groups/record_verdict.h"
#include "kiv/class.h"
#include "kiv/owned.h"
#include "kivp/encoder_decoder_abstract.h"
#include "kivp/errors.h"
#include "kivp/framework_entry.h"
#include "kivp/io_group.h"
#include "kivp/name_space_mgr.h"
#include "kivp/persistent_id.h"
#include "kivp/persistent_object.h"
#include "media/binary_memory_media.h"
#include "postgres/postgres_schema.h"
#include "postgres/postgres_session.h"
#include "postgres/postgres_transaction.h"

namespace {

// Nesting levels of kivpNewMediaInterface on one manager, as for files.
constexpr size_t kMaxMediaDepth = 255;
// Class and encoder/decoder names are read into buffers of this size, as from files.
constexpr int32_t kNameBufferSize = 500;

using Value = KIVPPostgresValue;

void Raise(Environment* ev, int32_t category, int32_t code) {
  kivpRaiseException(ev, category, code);
}

int32_t IntegerAt(const PGresult* result, int row, int column) {
  return static_cast<int32_t>(std::strtol(PQgetvalue(result, row, column), nullptr, 10));
}

// The group's format is one this library reads; KIVP_ERR_WRONG_GROUP_FILE otherwise.
bool FormatKnown(Environment* ev, const PGresult* head) {
  if (IntegerAt(head, 0, 1) <= kKivpPostgresGroupFormat) return true;
  Raise(ev, KIVP_FRAMEWORK_ERROR, KIVP_ERR_WRONG_GROUP_FILE);
  return false;
}

// The digest of the record of the live entry at offset of the group, or none (with an
// exception pending when the database could not tell).
std::optional<KIVPRecordDigest> DigestOfStoredRecord(Environment* ev, KIVPPostgresSession* session,
                                                     const std::string& group, int32_t offset) {
  KIVPPostgresResult row = session->kivpExecute(ev, group, KIVPPostgresStatement::kReadRecord,
                                                {Value::Text(group), Value::Integer(offset)});
  if (row == nullptr || PQntuples(row.get()) == 0) return std::nullopt;
  return kivpDigestOfRecord(PQgetvalue(row.get(), 0, 0),
                            static_cast<size_t>(PQgetlength(row.get(), 0, 0)));
}

}  // namespace

void KIVPPostgres::kivInit() {
  kivpFrameworkStart();
  groups_.clear();
  media_ = nullptr;
  deferred_ = {};
}

void KIVPPostgres::kivUninit() {
  kivDestroyObject(media_);
  media_ = nullptr;
  groups_.clear();
}

void KIVPPostgres::kivpNewMediaInterface(Environment* ev, const char* mediumName) {
  try {
    if (groups_.size() >= kMaxMediaDepth) {
      Raise(ev, KIVP_SYSTEM_ERROR, EMFILE);
      return;
    }
    groups_.emplace_back(mediumName != nullptr ? mediumName : "");
    // A failure while the group's existence was tested reaches the caller here, as
    // itself, rather than as a missing group.
    if (deferred_.category != 0) {
      kivpRaiseExceptionMessage(ev, deferred_.category, deferred_.code, deferred_.message.c_str());
      deferred_ = {};
    }
  } catch (const std::bad_alloc&) {
    Raise(ev, KIVP_SYSTEM_ERROR, ENOMEM);
  }
}

KIVPMediaInterfaceAbstract* KIVPPostgres::kivpGetMediaInterface(Environment*) { return media_; }

void KIVPPostgres::kivpFreeMediaInterface(Environment*) {
  if (!groups_.empty()) groups_.pop_back();
  if (groups_.empty()) {
    kivDestroyObject(media_);
    media_ = nullptr;
  }
}

KIVPMediaInterfaceAbstract* KIVPPostgres::kivpInstantiateMediaInterface(Environment* ev) {
  auto* media = kivCreateInstanceOf<KIVPBinaryMemoryMedia>(KIV_CLASS_OF(KIVPBinaryMemoryMedia));
  if (media == nullptr) Raise(ev, KIVP_SYSTEM_ERROR, ENOMEM);
  return media;
}

const std::string* KIVPPostgres::CurrentGroup(Environment* ev) {
  if (groups_.empty()) {
    Raise(ev, KIVP_FRAMEWORK_ERROR, KIVP_ERR_NO_TARGET_MEDIUM);
    return nullptr;
  }
  return &groups_.back();
}

KIVPBinaryMemoryMedia* KIVPPostgres::RecordMedium(Environment* ev, const std::string& group) {
  if (media_ == nullptr) {
    KIVPMediaInterfaceAbstract* made = kivpInstantiateMediaInterface(ev);
    media_ = dynamic_cast<KIVPBinaryMemoryMedia*>(made);
    if (media_ == nullptr) {
      kivDestroyObject(made);
      if (!kivEnvHasException(ev)) Raise(ev, KIVP_FRAMEWORK_ERROR, KIVP_ERR_NO_TARGET_MEDIUM);
      return nullptr;
    }
  }
  // The group's name, so that a relative reference read from a record names this group.
  media_->kivpInitReadWrite(ev, group.c_str());
  if (!kivEnvHasException(ev)) media_->kivpOpen(ev);
  if (kivEnvHasException(ev)) return nullptr;
  media_->kivpLoadBytes("", 0);
  return media_;
}

bool KIVPPostgres::kivpMediaFormatOk(Environment*, const char* formatName) {
  return formatName != nullptr && std::strcmp(formatName, kivClassNameOf(this)) == 0;
}

bool KIVPPostgres::kivpGroupExists(Environment*, const char* mediumName) {
  if (mediumName == nullptr) return false;
  KIVLocalEnvironment local;
  try {
    KIVPPostgresSession* session = KIVPPostgresSession::kivpForReading(local, mediumName);
    KIVPPostgresResult head;
    if (session != nullptr) {
      head = session->kivpExecute(local, mediumName, KIVPPostgresStatement::kGroupHead,
                                  {Value::Text(mediumName)});
    }
    if (!kivEnvHasException(local)) return PQntuples(head.get()) > 0;
  } catch (const std::bad_alloc&) {
    Raise(local, KIVP_SYSTEM_ERROR, ENOMEM);
  }
  // Unknown: the next call on the manager reports why.
  const kivpException* failure = kivpPendingException(local);
  deferred_ = {failure != nullptr ? failure->category : KIVP_SYSTEM_ERROR,
               failure != nullptr ? failure->code : EIO, kivpPendingMessage(local)};
  return true;
}

bool KIVPPostgres::kivpObjectInGroup(Environment* ev, KIVPPersistentId* id) {
  try {
    const std::string* group = CurrentGroup(ev);
    if (group == nullptr || id == nullptr) return false;
    KIVPPostgresSession* session = KIVPPostgresSession::kivpForReading(ev, *group);
    if (session == nullptr) return false;
    KIVPPostgresResult live =
        session->kivpExecute(ev, *group, KIVPPostgresStatement::kEntryLive,
                             {Value::Text(*group), Value::Integer(id->kivpGetGroupOffset(ev))});
    return live != nullptr && PQntuples(live.get()) > 0;
  } catch (const std::bad_alloc&) {
    Raise(ev, KIVP_SYSTEM_ERROR, ENOMEM);
    return false;
  }
}

void KIVPPostgres::kivpListLiveOffsets(Environment* ev, std::vector<int32_t>* offsets) {
  if (offsets == nullptr) return;
  offsets->clear();
  try {
    const std::string* group = CurrentGroup(ev);
    if (group == nullptr) return;
    KIVPPostgresSession* session = KIVPPostgresSession::kivpForReading(ev, *group);
    if (session == nullptr) return;
    KIVPPostgresResult entries =
        session->kivpExecute(ev, *group, KIVPPostgresStatement::kListGroup, {Value::Text(*group)});
    if (entries == nullptr) return;
    for (int row = 0; row < PQntuples(entries.get()); ++row)
      offsets->push_back(IntegerAt(entries.get(), row, 0));
  } catch (const std::bad_alloc&) {
    offsets->clear();
    Raise(ev, KIVP_SYSTEM_ERROR, ENOMEM);
  }
}

KIVPPersistentObject* KIVPPostgres::kivpReadGroup(Environment* ev, KIVPPersistentId* id) {
  try {
    const std::string* group = CurrentGroup(ev);
    if (group == nullptr || id == nullptr) return nullptr;
    KIVPPostgresSession* session = KIVPPostgresSession::kivpForReading(ev, *group);
    if (session == nullptr) return nullptr;
    KIVPPostgresResult head =
        session->kivpExecute(ev, *group, KIVPPostgresStatement::kGroupHead, {Value::Text(*group)});
    if (head == nullptr || PQntuples(head.get()) == 0 || !FormatKnown(ev, head.get())) {
      return nullptr;
    }
    KIVPPostgresResult entries =
        session->kivpExecute(ev, *group, KIVPPostgresStatement::kListGroup, {Value::Text(*group)});
    if (entries == nullptr) return nullptr;
    // A new object of this process whose provisional offset the database lists for another
    // object moves out of the way, so that the entry gets a shell of its own.
    int32_t highest = IntegerAt(head.get(), 0, 0);
    for (int row = 0; row < PQntuples(entries.get()); ++row) {
      highest = std::max(highest, IntegerAt(entries.get(), row, 0));
    }
    if (!kivp_group_file::SettlePlacements(
            ev, kivpOperation()->NameSpace()->kivpFindGroupById(ev, id), highest)) {
      return nullptr;
    }
    KIVOwned<KIVPPersistentId> working(
        kivCreateInstanceOf<KIVPPersistentId>(KIV_CLASS_OF(KIVPPersistentId)));
    if (working == nullptr) {
      Raise(ev, KIVP_SYSTEM_ERROR, ENOMEM);
      return nullptr;
    }
    working->kivutSetIdId(ev, id);
    int32_t wanted = id->kivpGetGroupOffset(ev);
    KIVPPersistentObject* result = nullptr;
    for (int row = 0; row < PQntuples(entries.get()) && !kivEnvHasException(ev); ++row) {
      int32_t offset = IntegerAt(entries.get(), row, 0);
      working->kivpSetGroupOffset(ev, offset);
      KIVPPersistentObject* object =
          kivpOperation()->NameSpace()->kivpFindPersistentObjectById(ev, working.get());
      if (object == nullptr) {
        KIVClass* cls = kivLookupClassByName(PQgetvalue(entries.get(), row, 1));
        if (cls == nullptr) {
          Raise(ev, KIVP_FRAMEWORK_ERROR, KIVP_ERR_CLASS_NOT_FOUND);
          break;
        }
        // An entry may only make persistent objects, as a record of a file may.
        if (!kivp_group_file::IsPersistentClass(cls)) {
          Raise(ev, KIVP_FRAMEWORK_ERROR, KIVP_ERR_NOT_PERSISTENT_OBJECT);
          break;
        }
        object = kivCreateInstanceOf<KIVPPersistentObject>(cls);
        if (object == nullptr) {
          Raise(ev, KIVP_SYSTEM_ERROR, ENOMEM);
          break;
        }
        object->kivpInitGivenId(ev, working.get());
        if (kivEnvHasException(ev)) break;
        object->kivpSetMIOffset(ev, 0);
        object->kivpSetStoredLength(ev, 0);
        object->kivpClearState(ev, KIVP_STATE_STABLE | KIVP_STATE_DIRTY);
        object->kivpSetState(ev, KIVP_STATE_UNSTABLE);
      }
      if (result == nullptr && offset == wanted) result = object;
    }
    // The group keeps every offset that memory or the database has handed out.
    kivp_group_file::LiftLastOffset(
        ev, kivpOperation()->NameSpace()->kivpFindGroupById(ev, working.get()),
        IntegerAt(head.get(), 0, 0));
    return kivEnvHasException(ev) ? nullptr : result;
  } catch (const std::bad_alloc&) {
    Raise(ev, KIVP_SYSTEM_ERROR, ENOMEM);
    return nullptr;
  }
}

void KIVPPostgres::kivpReadObjectData(Environment* ev, KIVPPersistentObject* object) {
  try {
    const std::string* group = CurrentGroup(ev);
    if (group == nullptr || object == nullptr) return;
    KIVPPostgresSession* session = KIVPPostgresSession::kivpForReading(ev, *group);
    if (session == nullptr) return;
    KIVPPostgresResult row = session->kivpExecute(
        ev, *group, KIVPPostgresStatement::kReadRecord,
        {Value::Text(*group), Value::Integer(kivp_group_file::GroupOffsetOf(ev, object))});
    if (row == nullptr) return;
    if (PQntuples(row.get()) == 0) {
      Raise(ev, KIVP_FRAMEWORK_ERROR, KIVP_ERR_OBJECT_NOT_IN_GROUP);
      return;
    }
    KIVPBinaryMemoryMedia* media = RecordMedium(ev, *group);
    if (media == nullptr) return;
    int32_t length = PQgetlength(row.get(), 0, 0);
    media->kivpLoadBytes(PQgetvalue(row.get(), 0, 0), static_cast<size_t>(length));
    KIVPRecordDigest digest =
        kivpDigestOfRecord(PQgetvalue(row.get(), 0, 0), static_cast<size_t>(length));
    row.reset();
    object->kivpSetMIOffset(ev, 0);
    object->kivpSetStoredLength(ev, length);
    char name[kNameBufferSize];
    media->kivpReadStringToBuffer(ev, name, sizeof(name));
    if (kivEnvHasException(ev)) return;
    if (std::strcmp(name, kivClassNameOf(object)) != 0) {
      Raise(ev, KIVP_FRAMEWORK_ERROR, KIVP_ERR_DAMAGED_GROUP_FILE);
      return;
    }
    int32_t major = 0;
    int32_t minor = 0;
    media->kivpReadLong(ev, &major);
    if (!kivEnvHasException(ev)) media->kivpReadLong(ev, &minor);
    if (!kivEnvHasException(ev)) media->kivpReadStringToBuffer(ev, name, sizeof(name));
    if (!kivEnvHasException(ev)) object->kivpSetEncoderDecoderName(ev, name);
    if (kivEnvHasException(ev)) return;
    KIVPEncoderDecoderAbstract* encoderDecoder = kivp_group_file::EncoderDecoderOf(ev, object);
    if (encoderDecoder == nullptr) return;
    encoderDecoder->kivpEDRead(ev, media, object);
    if (!kivEnvHasException(ev)) kivpUpgradeRecord(ev, object, major);
    if (kivEnvHasException(ev)) return;
    object->kivpFreeEncoderDecoder(ev);
    object->kivpSetRecordDigest(ev, digest);
    object->kivpClearState(ev, KIVP_STATE_UNSTABLE);
    object->kivpSetState(ev, KIVP_STATE_STABLE);
  } catch (const std::bad_alloc&) {
    Raise(ev, KIVP_SYSTEM_ERROR, ENOMEM);
  }
}

bool KIVPPostgres::EncodeRecord(Environment* ev, KIVPPersistentObject* object,
                                const std::string& group) {
  object->kivpPassivate(ev);
  if (kivEnvHasException(ev)) return false;
  KIVPBinaryMemoryMedia* media = RecordMedium(ev, group);
  if (media == nullptr) return false;
  KIVPEncoderDecoderAbstract* encoderDecoder = kivp_group_file::EncoderDecoderOf(ev, object);
  if (encoderDecoder == nullptr) return false;
  long major = 0;
  long minor = 0;
  kivClassVersion(kivClassOf(object), &major, &minor);
  media->kivpWriteString(ev, kivClassNameOf(object));
  if (!kivEnvHasException(ev)) media->kivpWriteLong(ev, static_cast<int32_t>(major));
  if (!kivEnvHasException(ev)) media->kivpWriteLong(ev, static_cast<int32_t>(minor));
  if (!kivEnvHasException(ev)) media->kivpWriteString(ev, object->kivpGetEncoderDecoderName(ev));
  if (!kivEnvHasException(ev)) encoderDecoder->kivpEDWrite(ev, media, object);
  if (kivEnvHasException(ev)) return false;
  object->kivpFreeEncoderDecoder(ev);
  return !kivEnvHasException(ev);
}

bool KIVPPostgres::kivpWriteGroup(Environment* ev, KIVPPersistentObject* object) {
  try {
    KIVPIOGroup* group = object != nullptr ? object->kivpGetIOGroup(ev) : nullptr;
    if (group == nullptr) return false;
    int32_t count;
    {
      KIVPFrameworkLock lock;
      count = group->kivpCount(ev);
    }
    if (count == 0) {
      Raise(ev, KIVP_FRAMEWORK_ERROR, KIVP_ERR_EMPTY_GROUP);
      return false;
    }
    const std::string* name = CurrentGroup(ev);
    if (name == nullptr) return false;
    KIVPPostgresSession* session = KIVPPostgresSession::kivpForThread(ev, *name);
    if (session == nullptr) return false;
    // A write of its own (outside a store) is run again here; the store's transaction has
    // the whole store run again.
    for (;;) {
      std::unique_ptr<KIVPPostgresTransaction> own;
      KIVPPostgresTransaction* transaction =
          KIVPPostgresTransaction::kivpFor(ev, kivpOperation(), session, *name, &own);
      if (transaction == nullptr) return false;
      WriteRows(ev, session, transaction, group, *name);
      if (own == nullptr || !own->kivpFinishOwn(ev)) return true;
    }
  } catch (const std::bad_alloc&) {
    Raise(ev, KIVP_SYSTEM_ERROR, ENOMEM);
    return false;
  }
}

// Which objects are written follows the file managers: the candidates are every stable
// object when the group is new or asks for a full rewrite (an object carries the
// compaction mark, or every object is dirty), otherwise the objects kivpIsDirty selects
// and stable objects whose entry the database does not list (any more). Each candidate is
// encoded, and written only when its record differs from the one it was last read from or
// written as: an unchanged object keeps the database's entry, whoever wrote it. A changed
// object that another process stored meanwhile is written all the same (the later store
// wins) unless KIVP_CONFLICTS refuses that with KIVP_ERR_OBJECT_CHANGED_ELSEWHERE, which rolls back
// the transaction. Unread objects keep their entries.
void KIVPPostgres::WriteRows(Environment* ev, KIVPPostgresSession* session,
                             KIVPPostgresTransaction* transaction, KIVPIOGroup* group,
                             const std::string& name) {
  KIVPPostgresResult head = session->kivpLockGroup(ev, name);
  if (head == nullptr) return;
  bool newGroup = false;
  if (PQntuples(head.get()) == 0) {
    KIVPPostgresResult created =
        session->kivpExecute(ev, name, KIVPPostgresStatement::kCreateGroup,
                             {Value::Text(name), Value::Integer(kKivpPostgresGroupFormat)});
    if (created == nullptr) return;
    newGroup = std::strcmp(PQcmdTuples(created.get()), "1") == 0;
    head = session->kivpLockGroup(ev, name);
    if (head == nullptr) return;
    if (PQntuples(head.get()) == 0) {
      Raise(ev, KIVP_FRAMEWORK_ERROR, KIVP_ERR_GROUP_MISSING);
      return;
    }
  }
  if (!FormatKnown(ev, head.get())) return;
  int32_t highest = IntegerAt(head.get(), 0, 0);
  const int64_t deletions = std::strtoll(PQgetvalue(head.get(), 0, 2), nullptr, 10);
  // Entries stop being live only by deletions, which the group counts: the list of live
  // entries is read only when one happened since this thread last found every entry of
  // the group's stable objects in memory live. Otherwise each is live, whatever the size
  // of the group.
  std::optional<std::unordered_set<int32_t>> live;
  if (!newGroup && session->kivpDeletionsSeen(name) != deletions) {
    KIVPPostgresResult liveRows =
        session->kivpExecute(ev, name, KIVPPostgresStatement::kLiveOffsets, {Value::Text(name)});
    if (liveRows == nullptr) return;
    live.emplace();
    for (int row = 0; row < PQntuples(liveRows.get()); ++row) {
      live->insert(IntegerAt(liveRows.get(), row, 0));
      highest = std::max(highest, IntegerAt(liveRows.get(), row, 0));
    }
  }
  // With the group's row locked, before anything is encoded: new objects whose offsets
  // another writer used meanwhile move, so the records name the final offsets.
  if (!kivp_group_file::SettlePlacements(ev, group, highest)) return;

  struct Member {
    KIVPPersistentObject* object;
    int32_t offset;
  };
  std::vector<Member> stable;
  bool rewrite = newGroup;
  bool allDirty = true;
  {
    // One hold of the framework mutex for the states of all members, rather than one per
    // question; the other threads wait for it only as long as the scan takes.
    KIVPFrameworkLock lock;
    for (KIVPPersistentObject* member : kivp_group_file::ObjectsOfGroup(ev, group)) {
      if (member->kivpCheckState(ev, KIVP_STATE_COMPACTION_MARK)) rewrite = true;
      if (!member->kivpCheckState(ev, KIVP_STATE_DIRTY)) allDirty = false;
      if (member->kivpCheckState(ev, KIVP_STATE_STABLE)) {
        stable.push_back({member, kivp_group_file::GroupOffsetOf(ev, member)});
      }
    }
  }
  rewrite = rewrite || allDirty;
  for (const Member& each : stable) {
    KIVPPersistentObject* member = each.object;
    const int32_t offset = each.offset;
    if (kivEnvHasException(ev)) return;
    bool listed = !live || live->count(offset) != 0;
    if (!rewrite && listed && !member->kivpIsDirty(ev)) continue;
    transaction->kivpSave(ev, member);
    if (!EncodeRecord(ev, member, name)) return;
    const std::string& record = media_->kivpBytes();
    KIVPRecordDigest fresh = kivpDigestOfRecord(record.data(), record.size());
    KIVPRecordVerdict verdict =
        kivpJudgeRecord(member->kivpGetRecordDigest(ev), fresh, listed,
                        [&] { return DigestOfStoredRecord(ev, session, name, offset); });
    if (kivEnvHasException(ev)) return;
    if (verdict == KIVPRecordVerdict::kConflict && kivpConflictsRefused()) {
      Raise(ev, KIVP_FRAMEWORK_ERROR, KIVP_ERR_OBJECT_CHANGED_ELSEWHERE);
      return;
    }
    member->kivpClearState(ev, KIVP_STATE_DIRTY | KIVP_STATE_COMPACTION_MARK);
    if (verdict == KIVPRecordVerdict::kUnchanged) continue;
    long major = 0;
    long minor = 0;
    kivClassVersion(kivClassOf(member), &major, &minor);
    KIVPPostgresResult put = session->kivpExecute(
        ev, name, KIVPPostgresStatement::kPutEntry,
        {Value::Text(name), Value::Integer(offset), Value::Text(kivClassNameOf(member)),
         Value::Integer(major), Value::Integer(minor),
         Value::Text(member->kivpGetEncoderDecoderName(ev)), Value::Bytes(record)});
    if (put == nullptr) return;
    member->kivpSetMIOffset(ev, 0);
    member->kivpSetStoredLength(ev, static_cast<int32_t>(record.size()));
    member->kivpSetRecordDigest(ev, fresh);
  }
  KIVPPostgresResult raised = session->kivpExecute(
      ev, name, KIVPPostgresStatement::kRaiseLastOffset,
      {Value::Text(name), Value::Integer(kivp_group_file::LastOffsetOf(ev, group))});
  if (raised == nullptr) return;
  kivp_group_file::LiftLastOffset(ev, group, IntegerAt(head.get(), 0, 0));
  // Every stable object's entry is live now.
  session->kivpSeeDeletions(name, deletions);
}

void KIVPPostgres::kivpDeleteObjectFromGroup(Environment* ev, KIVPPersistentId* id) {
  try {
    const std::string* name = CurrentGroup(ev);
    if (name == nullptr || id == nullptr) return;
    KIVPPostgresSession* session = KIVPPostgresSession::kivpForThread(ev, *name);
    if (session == nullptr) return;
    for (;;) {
      std::unique_ptr<KIVPPostgresTransaction> own;
      KIVPPostgresTransaction* transaction =
          KIVPPostgresTransaction::kivpFor(ev, kivpOperation(), session, *name, &own);
      if (transaction == nullptr) return;
      KIVPPostgresResult head = session->kivpLockGroup(ev, *name);
      if (head != nullptr && (PQntuples(head.get()) == 0 || FormatKnown(ev, head.get()))) {
        KIVPPostgresResult marked =
            session->kivpExecute(ev, *name, KIVPPostgresStatement::kDeleteEntry,
                                 {Value::Text(*name), Value::Integer(id->kivpGetGroupOffset(ev))});
        if (marked != nullptr && (PQntuples(marked.get()) == 0 ||
                                  std::strcmp(PQgetvalue(marked.get(), 0, 0), "0") == 0)) {
          Raise(ev, KIVP_FRAMEWORK_ERROR, KIVP_ERR_OBJECT_NOT_IN_GROUP);
        }
      }
      if (own == nullptr || !own->kivpFinishOwn(ev)) return;
    }
  } catch (const std::bad_alloc&) {
    Raise(ev, KIVP_SYSTEM_ERROR, ENOMEM);
  }
}

KIV_DEFINE_CLASS(KIVPPostgres, KIVPIOGroupMgrAbstractNewClass(2, 1), nullptr)
