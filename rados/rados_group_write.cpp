// KIVPRados: storing a group. Which objects are written, and how an appending store and a
// full rewrite lay out the group, follow the group files; the new version is built in the
// image (through KIVPBinary's record, table and header writers) and written in one checked
// operation (rados/rados_group_commit.h).
//
// - An appending store writes the new records where the old table of contents began, then
//   the new table, and changes the header; the write sends only the header and what lies
//   from the old table on.
// - A full rewrite (a first store, an object marked for compaction, every object dirty, or
//   too many dead bytes by KIVP_COMPACT) writes every record anew from the header on:
//   objects memory holds unread, and entries memory does not hold, keep their stored
//   records, copied.
// - The new table lists every live entry of the group as the lock found it, also those
//   memory does not hold, and its last assigned offset never goes down.
#include <algorithm>
#include <cerrno>
#include <limits>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "framework/operation.h"
#include "framework/raise.h"
#include "framework/settings.h"
#include "groups/compaction_policy.h"
#include "groups/group_file_internal.h"
#include "groups/record_digest.h"
#include "groups/record_verdict.h"
#include "kivp/errors.h"
#include "kivp/io_group.h"
#include "kivp/persistent_id.h"
#include "kivp/persistent_object.h"
#include "kivp/rados_group_mgr.h"
#include "rados/rados_group_commit.h"
#include "rados/rados_group_entries.h"
#include "rados/rados_group_image.h"

namespace {

// What a store does with one object of the group.
enum class Action {
  kWrite,  // encode the object into a new record
  kCopy,   // copy its stored record (a rewrite, for an object memory holds unread)
  kKeep,   // keep its stored record where it is (an appending store)
  kDrop,   // not listed: the group lists no record of it and memory cannot encode it
};

struct Step {
  KIVPPersistentObject* object;
  Action action;
  const TOCEntry* listed;  // the group's live entry for the object, or null
};

// A new object is one never written or read: it has no record and no digest of one.
bool IsNew(Environment* ev, KIVPPersistentObject* object) {
  return object->kivpGetMIOffset(ev) < 0 && !object->kivpGetRecordDigest(ev).has_value();
}

std::string GroupMessage(const std::string& group, const std::string& what) {
  return "group '" + group + "': " + what;
}

}  // namespace

bool KIVPRados::kivpWriteGroup(Environment* ev, KIVPPersistentObject* object) {
  return kivpGuarded(ev, false, [&]() -> bool {
    KIVPIOGroup* group = object != nullptr ? object->kivpGetIOGroup(ev) : nullptr;
    if (group == nullptr) return false;
    std::vector<KIVPPersistentObject*> members = kivp_group_file::ObjectsOfGroup(ev, group);
    if (members.empty()) {
      kivpRaiseFrameworkError(ev, KIVP_ERR_EMPTY_GROUP);
      return false;
    }
    auto commit = std::make_unique<KIVPRadosGroupCommit>();
    KIVPRadosGroupImage* image = LockForWrite(ev, &commit->lock, &commit->version);
    if (image == nullptr) return false;
    KIVPRadosPool* pool = Pool(ev);
    commit->pool = *pool;
    commit->group = image->kivpGroup(ev);
    commit->ioGroup = group;
    const std::string old = image->kivpBytes();
    // Every failure from here gives the lock up and puts memory back as it was.
    struct GiveUp {
      KIVPRadosGroupCommit* commit;
      KIVPRadosGroupImage* image;
      const std::string& old;
      ~GiveUp() {
        if (commit == nullptr) return;
        commit->kivpAbandon();
        image->kivpSetImage(old, image->kivpVersion());
      }
    } giveUp{commit.get(), image, old};

    Entries stored;
    bool created = old.empty();
    if (!created && !ReadEntries(ev, &stored)) return false;
    // Under the writer lock, before anything is encoded: new objects placed near another
    // whose offsets another writer used meanwhile move, so the records name the final
    // offsets.
    if (!kivp_group_file::SettlePlacements(
            ev, group,
            kivp_group_file::HighestAssigned(stored.meta.lastAssignedOffset, stored.all))) {
      return false;
    }

    // A new object put at an offset of its own choosing that the group lists was stored
    // there by another process meanwhile: storing it would overwrite that process's object.
    for (KIVPPersistentObject* member : members) {
      int32_t offset = member->kivpGetGroupOffset(ev);
      if (member->kivpCheckState(ev, KIVP_STATE_STABLE) && IsNew(ev, member) &&
          stored.Lists(offset)) {
        kivpRaiseFrameworkError(
            ev, KIVP_ERR_OBJECT_CHANGED_ELSEWHERE,
            GroupMessage(commit->group,
                         "offset " + std::to_string(offset) +
                             " was given to an object another process stored since this "
                             "object was placed there; destroy this object, make it again "
                             "near an object restored from the group, and store again")
                .c_str());
        return false;
      }
    }

    bool rewrite = created;
    bool allDirty = true;
    for (KIVPPersistentObject* member : members) {
      if (member->kivpCheckState(ev, KIVP_STATE_COMPACTION_MARK)) rewrite = true;
      if (!member->kivpCheckState(ev, KIVP_STATE_DIRTY)) allDirty = false;
    }
    bool asked = rewrite || allDirty;
    if (!asked) {
      // Compaction: an append to a group that holds too many dead bytes becomes a rewrite.
      int64_t tocHead = kivpCalcTOCEntryPos(ev, 0, 0);
      int64_t entryLength = kivpCalcTOCEntryPos(ev, 1, 0) - tocHead;
      int64_t live = kivpGetHeaderLength(ev) + tocHead + entryLength * stored.meta.objectCount;
      for (const TOCEntry& entry : stored.all) {
        if ((entry.flag & KIVP_TOC_DELETED) == 0) live += entry.len;
      }
      rewrite = kivpCompactionDue(static_cast<int64_t>(old.size()), live, kivpCompactionFraction());
    }
    rewrite = rewrite || asked;

    std::vector<Step> steps;
    std::unordered_set<int32_t> inMemory;
    for (KIVPPersistentObject* member : members) {
      int32_t offset = member->kivpGetGroupOffset(ev);
      inMemory.insert(offset);
      const TOCEntry* listed = stored.Live(offset);
      bool stable = member->kivpCheckState(ev, KIVP_STATE_STABLE);
      Action action = Action::kDrop;
      if (rewrite) {
        action = stable ? Action::kWrite : listed != nullptr ? Action::kCopy : Action::kDrop;
      } else if (stable && member->kivpIsDirty(ev)) {
        action = Action::kWrite;
      } else {
        // A stable object whose record the group no longer lists is written anew.
        action = listed != nullptr ? Action::kKeep : stable ? Action::kWrite : Action::kDrop;
      }
      steps.push_back({member, action, listed});
      commit->kivpSave(ev, member);
    }
    if (kivEnvHasException(ev)) return false;

    // The records, from where the new version's records begin.
    int64_t position = rewrite ? kivpGetHeaderLength(ev) : stored.tocOffset;
    if (rewrite) image->kivpLoadBytes("", 0);
    std::vector<TOCEntry> entries;
    int written = 0;
    auto fits = [&]() {
      if (position <= std::numeric_limits<int32_t>::max()) return true;
      kivpRaiseSystemError(ev, EFBIG, GroupMessage(commit->group, "larger than 2 GB").c_str());
      return false;
    };
    auto copy = [&](int32_t offset, const TOCEntry& record) {
      image->kivpSeekPosition(ev, static_cast<int32_t>(position));
      if (!kivEnvHasException(ev)) image->kivpWriteBytes(ev, old.data() + record.start, record.len);
      entries.push_back({offset, 0, static_cast<int32_t>(position), record.len});
      position += record.len;
    };
    for (const Step& step : steps) {
      if (kivEnvHasException(ev) || !fits()) return false;
      int32_t offset = step.object->kivpGetGroupOffset(ev);
      switch (step.action) {
        case Action::kWrite: {
          auto at = static_cast<int32_t>(position);
          std::optional<KIVPRecordDigest> base = step.object->kivpGetRecordDigest(ev);
          kivpWriteAnObject(ev, step.object, at);
          if (kivEnvHasException(ev)) return false;
          int32_t length = image->kivpGetOffset(ev) - at;
          KIVPRecordDigest fresh =
              kivpDigestOfRecord(image->kivpBytes().data() + at, static_cast<size_t>(length));
          KIVPRecordVerdict verdict = kivpJudgeRecord(
              base, fresh, step.listed != nullptr, [&]() -> std::optional<KIVPRecordDigest> {
                return kivpDigestOfRecord(old.data() + step.listed->start,
                                          static_cast<size_t>(step.listed->len));
              });
          if (verdict == KIVPRecordVerdict::kConflict && kivpConflictsRefused()) {
            kivpRaiseFrameworkError(
                ev, KIVP_ERR_OBJECT_CHANGED_ELSEWHERE,
                GroupMessage(commit->group, "the object at offset " + std::to_string(offset) +
                                                " was stored by another process since it was "
                                                "read here (KIVP_CONFLICTS=1)")
                    .c_str());
            return false;
          }
          if (verdict == KIVPRecordVerdict::kUnchanged && !rewrite) {
            // The stored record stands; what was encoded is written over.
            step.object->kivpSetMIOffset(ev, step.listed->start);
            step.object->kivpSetStoredLength(ev, step.listed->len);
            entries.push_back(*step.listed);
            break;
          }
          if (verdict != KIVPRecordVerdict::kUnchanged) {
            ++written;
            commit->digests.emplace_back(step.object, fresh);
          }
          entries.push_back({offset, 0, at, length});
          position += length;
          break;
        }
        case Action::kCopy:
          copy(offset, *step.listed);
          break;
        case Action::kKeep:
          entries.push_back(*step.listed);
          break;
        case Action::kDrop:
          break;
      }
    }
    if (!asked && written == 0) {
      // Nothing to write: the group stays as it is, and the objects as the encoding left
      // them (clean, their records being the stored ones).
      giveUp.commit = nullptr;
      commit->lock.kivpRelease(ev, pool, commit->group);
      image->kivpSetImage(old, commit->version);
      return true;
    }

    // Entries memory does not hold come along, first live entry of an offset only.
    int32_t lastAssigned =
        std::max(stored.meta.lastAssignedOffset, kivp_group_file::LastOffsetOf(ev, group));
    for (const TOCEntry& entry : stored.all) {
      if ((entry.flag & KIVP_TOC_DELETED) != 0 || !inMemory.insert(entry.num).second) continue;
      lastAssigned = std::max(lastAssigned, entry.num);
      if (!fits()) return false;
      if (rewrite) {
        copy(entry.num, entry);
      } else {
        entries.push_back(entry);
      }
    }
    if (kivEnvHasException(ev) || !fits()) return false;

    auto tocOffset = static_cast<int32_t>(position);
    TOCMeta meta = {static_cast<uint32_t>(entries.size()), lastAssigned};
    kivpWriteTOCMeta(ev, tocOffset, &meta);
    for (TOCEntry& entry : entries) {
      if (kivEnvHasException(ev)) return false;
      kivpWriteTOCEntry(ev, -1, &entry);
    }
    if (kivEnvHasException(ev)) return false;
    int64_t end = image->kivpGetOffset(ev);
    kivpWriteTOCOffset(ev, tocOffset);
    if (kivEnvHasException(ev)) return false;

    // The new version: in an appending store, what the write leaves of the old bytes
    // behind the new table stays part of the object.
    commit->whole = rewrite;
    commit->image = image->kivpBytes().substr(0, static_cast<size_t>(end));
    if (!rewrite) {
      commit->headerLength = kivpGetHeaderLength(ev);
      commit->tailStart = stored.tocOffset;
      commit->tailEnd = end;
      if (end < static_cast<int64_t>(old.size()))
        commit->image += old.substr(static_cast<size_t>(end));
    }
    commit->lastAssigned = lastAssigned;
    image->kivpSetImage(commit->image, commit->version);
    giveUp.commit = nullptr;

    if (KIVPRadosStoreBatch* batch = KIVPRadosStoreBatch::kivpFor(kivpOperation())) {
      batch->kivpAdd(std::move(commit));
      return true;
    }
    uint64_t newVersion = 0;
    if (!commit->kivpWrite(ev, &newVersion)) {
      image->kivpSetImage(old, 0);
      return true;
    }
    image->kivpSetVersion(newVersion);
    return true;
  });
}
