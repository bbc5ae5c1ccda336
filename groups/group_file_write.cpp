// KIVPAscii: writing a group.
//
// A store never puts the stored data at risk:
// - An appending store writes its records behind the current end of the file, then the
//   new TOC, forces both to the disk and only then rewrites the header; until then the
//   header points at the old TOC, which nothing overwrote.
// - A full rewrite goes into a replacement file beside the group file, which is forced to
//   the disk and renamed over the group file, so the file is either the old version or
//   the new one. The group file may become shorter. A first store (a group without a
//   file) goes the same way, the replacement linked into place, so no group file is ever
//   empty. The replacement's lock is held from its making until the store lets the group
//   go, the group's medium continuing on it after the switch: no other opener takes the
//   new file in between.
// - One store of a group at a time: the manager holds the group in the process from before
//   it opens the file until it closes it (groups/group_file_holds.cpp), so no two threads
//   encode the group's objects, share an object's encoder/decoder or set the objects'
//   record bookkeeping at once; the file's lock keeps other processes out. A first store
//   writes the file under the name every process gives a first version and keeps it open
//   under an exclusive lock until it is in place: another first store of the group waits
//   for that lock and then stores into the file.
// - The new TOC lists every live object of the file, also those that memory does not
//   hold (their entries and records are brought along), and unread objects keep their
//   stored records (copied in a rewrite). Its last assigned offset never goes down.
// - No record is written over an entry this process did not read, write or create: new
//   objects whose provisional offsets another writer used meanwhile move first
//   (group_file_placement.cpp).
// - A store that fails leaves the objects' record bookkeeping as it was.
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <limits>
#include <memory>
#include <optional>
#include <string>

#include "framework/error_messages.h"
#include "framework/file_system.h"
#include "framework/framework_mutex.h"
#include "framework/operation.h"
#include "framework/raise.h"
#include "groups/group_file_batch.h"
#include "groups/group_file_changes.h"
#include "groups/group_file_commit.h"
#include "groups/group_file_internal.h"
#include "groups/group_file_store_plan.h"
#include "groups/group_file_table.h"
#include "groups/table_of_contents_io.h"
#include "kivp/encoder_decoder_abstract.h"
#include "kivp/errors.h"
#include "kivp/io_group.h"
#include "kivp/persistent_object.h"
#include "kivp/text_file_media.h"

namespace {

// Numbers the replacement files of this process; atomic, shared by all threads.
std::atomic<uint64_t> replacementCounter{0};

using kivp_group_file::RestoreObjects;
using kivp_group_file::SavedObject;
using kivp_group_file::StoreAction;
using kivp_group_file::StoreStep;
using kivp_group_file::WritePlan;

// The new TOC's entries: the listed objects' records, then the carried entries.
std::vector<TOCEntry> TableEntries(Environment* ev,
                                   const std::vector<KIVPPersistentObject*>& listed,
                                   const std::vector<TOCEntry>& carried) {
  std::vector<TOCEntry> entries;
  entries.reserve(listed.size() + carried.size());
  for (KIVPPersistentObject* object : listed) {
    int32_t start = object->kivpGetMIOffset(ev);
    if (start < 0) continue;  // never written: it has no record to list
    entries.push_back(
        {kivp_group_file::GroupOffsetOf(ev, object), 0, start, object->kivpGetStoredLength(ev)});
  }
  entries.insert(entries.end(), carried.begin(), carried.end());
  return entries;
}

}  // namespace

bool KIVPAscii::kivpGroupIsDirty(Environment* ev, KIVPIOGroup* group) {
  if (static_cast<uint64_t>(static_cast<uint32_t>(state_->headerLength)) >=
      static_cast<uint64_t>(state_->status.st_size)) {
    return true;
  }
  bool allDirty = true;
  for (KIVPPersistentObject* object : kivp_group_file::ObjectsOfGroup(ev, group)) {
    if (object->kivpCheckState(ev, KIVP_STATE_COMPACTION_MARK)) return true;
    if (!object->kivpCheckState(ev, KIVP_STATE_DIRTY)) allDirty = false;
  }
  return allDirty;
}

bool KIVPAscii::kivpObjectIsDirty(Environment* ev, KIVPPersistentObject* object,
                                  int32_t* inPlacePosition) {
  *inPlacePosition = 0;
  return object->kivpIsDirty(ev) && object->kivpCheckState(ev, KIVP_STATE_STABLE);
}

void KIVPAscii::kivpWriteAnObject(Environment* ev, KIVPPersistentObject* object, int32_t position) {
  kivp_group_file::FileContext context(ev, state_->media, object);
  object->kivpPassivate(ev);
  if (kivEnvHasException(ev)) return;
  if (state_->media->kivpGetOffset(ev) != position) state_->media->kivpSeekPosition(ev, position);
  if (kivEnvHasException(ev)) return;
  kivp_group_file::EncodeRecord(ev, object, state_->media, position);
}

// A table of the group as memory holds it, the header switched to it once it is forced; a
// store writes its table from its write plan instead (kivpWriteGroup).
void KIVPAscii::kivpWriteTOC(Environment* ev, KIVPIOGroup* group) {
  int32_t tocOffset = state_->media->kivpGetOffset(ev);
  std::vector<TOCEntry> entries = TableEntries(ev, kivp_group_file::ObjectsOfGroup(ev, group), {});
  TOCMeta meta = {static_cast<uint32_t>(entries.size()), kivp_group_file::LastOffsetOf(ev, group)};
  WriteTableAndHeader(ev, tocOffset, meta, &entries, HeaderWrite::kAfterForcing);
}

void KIVPAscii::WriteTableAndHeader(Environment* ev, int32_t tocOffset, TOCMeta meta,
                                    std::vector<TOCEntry>* entries, HeaderWrite header) {
  kivpWriteTOCMeta(ev, tocOffset, &meta);
  if (kivEnvHasException(ev)) return;
  if (const kivp_group_file::EntryLayout* layout = kivp_group_file::OwnEntryLayout(this)) {
    kivp_group_file::WriteEntries(ev, state_->media, *layout, *entries);
  } else {
    for (TOCEntry& entry : *entries) {
      kivpWriteTOCEntry(ev, -1, &entry);
      if (kivEnvHasException(ev)) return;
    }
  }
  if (kivEnvHasException(ev)) return;
  state_->media->kivpTruncate(ev, state_->media->kivpGetOffset(ev));
  if (kivEnvHasException(ev)) return;
  if (header == HeaderWrite::kLater) return;
  // In the group file itself, the records and the TOC reach the disk before the header
  // points at them.
  if (header == HeaderWrite::kAfterForcing) {
    state_->media->kivpSync(ev);
    if (kivEnvHasException(ev)) return;
  }
  kivpWriteTOCOffset(ev, tocOffset);
}

bool KIVPAscii::kivpWriteGroup(Environment* ev, KIVPPersistentObject* object) {
  kivp_group_file::FileContext context(ev, state_->media);
  bool answer = kivpGuarded(ev, false, [&]() -> bool {
    KIVPIOGroup* group = object->kivpGetIOGroup(ev);
    if (group == nullptr) return false;
    int32_t count;
    {
      KIVPFrameworkLock lock;
      count = group->kivpCount(ev);
    }
    if (count == 0) {
      kivpRaiseFrameworkError(ev, KIVP_ERR_EMPTY_GROUP);
      return false;
    }
    if (state_->media == nullptr) {
      kivpRaiseFrameworkError(ev, KIVP_ERR_NO_TARGET_MEDIUM);
      return false;
    }
    // A group without a file is a first store: a full rewrite into its first version, which
    // no other first store writes meanwhile.
    if (Absent() && !ClaimFirstVersion(ev)) return false;
    bool created = Absent();
    state_->status = {};
    if (!created) state_->media->kivpStat(ev, &state_->status);
    if (kivEnvHasException(ev)) return false;
    FileTable stored;
    if (!created && !TableReader(this).ReadFileTable(ev, &stored, true)) return false;
    if (!SyncPositions(ev, &stored)) return false;
    // Under the file's lock, before anything is encoded: new objects whose offsets another
    // writer used meanwhile move, so the records name the final offsets.
    if (!kivp_group_file::SettlePlacements(
            ev, group,
            kivp_group_file::HighestAssigned(stored.meta.lastAssignedOffset, stored.entries))) {
      return false;
    }
    bool dirty = kivpGroupIsDirty(ev, group);
    if (kivEnvHasException(ev)) return false;
    std::optional<WritePlan> planned = kivp_group_file::PlanStore(
        ev, this, group, stored.entries, stored.meta.lastAssignedOffset, dirty);
    if (!planned) return false;
    WritePlan& plan = *planned;

    // Changed records: each object to be written is encoded first; one whose record is the
    // one it was last read from or written as keeps the file's entry instead.
    // A first store has no file to encode against: its replacement file is opened first.
    std::vector<SavedObject> saved = kivp_group_file::SaveObjects(ev, plan);
    Rewrite rewrite;
    bool rewriting = created;
    if (rewriting && !BeginRewrite(ev, &rewrite)) {
      RestoreObjects(saved);
      return false;
    }
    int written = 0;
    for (StoreStep& step : plan.steps) {
      if (step.action != StoreAction::kWrite) continue;
      if (!RecordWriter(this).PrepareRecord(ev, step.object, step.listed ? &step.record : nullptr,
                                            &step.fresh)) {
        if (rewriting) AbandonRewrite(&rewrite);
        RestoreObjects(saved);
        return false;
      }
      if (step.fresh.unchanged) {
        step.action = plan.rewrite ? StoreAction::kCopy : StoreAction::kKeep;
      } else {
        ++written;
      }
    }
    if (!plan.rewrite && written == 0) return true;  // nothing to write: the file is not touched
    // Compaction: an append to a file that holds too many dead bytes becomes a rewrite.
    if (!plan.rewrite && RecordWriter(this).CompactionDue(stored))
      kivp_group_file::MakeRewrite(&plan);
    dirty = plan.rewrite;

    int64_t position = stored.size;
    if (dirty) {
      if (!rewriting && !BeginRewrite(ev, &rewrite)) return false;
      position = kivpGetHeaderLength(ev);
    }
    auto checkPosition = [&]() {
      if (position >= 0 && position <= std::numeric_limits<int32_t>::max()) return true;
      kivpRaiseSystemError(ev, EFBIG);
      return false;
    };
    for (const StoreStep& step : plan.steps) {
      if (!checkPosition()) break;
      int32_t at = static_cast<int32_t>(position);
      switch (step.action) {
        case StoreAction::kWrite:
          RecordWriter(this).WriteRecord(ev, step.object, step.fresh,
                                         step.inPlace != 0 ? step.inPlace : at);
          if (step.inPlace == 0) position = state_->media->kivpGetOffset(ev);
          break;
        case StoreAction::kCopy:
          CopyBytes(ev, rewrite.groupMedia, step.record.start, state_->media, at, step.record.len);
          step.object->kivpSetMIOffset(ev, at);
          step.object->kivpSetStoredLength(ev, step.record.len);
          position += step.record.len;
          break;
        case StoreAction::kKeep:
          step.object->kivpSetMIOffset(ev, step.record.start);
          step.object->kivpSetStoredLength(ev, step.record.len);
          break;
        case StoreAction::kDrop:
          break;
      }
      if (kivEnvHasException(ev)) break;
    }
    if (dirty) {
      for (TOCEntry& entry : plan.carried) {
        if (kivEnvHasException(ev) || !checkPosition()) break;
        CopyBytes(ev, rewrite.groupMedia, entry.start, state_->media,
                  static_cast<int32_t>(position), entry.len);
        entry.start = static_cast<int32_t>(position);
        position += entry.len;
      }
    }
    if (!kivEnvHasException(ev) && checkPosition()) {
      // The TOC follows the last record, also when an object was rewritten in place.
      state_->media->kivpSeekPosition(ev, static_cast<int32_t>(position));
    }
    if (!kivEnvHasException(ev)) {
      std::vector<TOCEntry> entries =
          TableEntries(ev, kivp_group_file::ListedObjects(plan), plan.carried);
      TOCMeta meta = {static_cast<uint32_t>(entries.size()),
                      std::max(kivp_group_file::LastOffsetOf(ev, group), plan.lastAssignedFloor)};
      WriteTableAndHeader(ev, static_cast<int32_t>(position), meta, &entries,
                          dirty ? HeaderWrite::kNow : HeaderWrite::kLater);
    }
    if (kivEnvHasException(ev)) {
      if (dirty) AbandonRewrite(&rewrite);
      RestoreObjects(saved);
      return true;
    }

    auto commit = std::make_unique<GroupCommit>();
    commit->object = object;
    commit->group = group;
    commit->saved = std::move(saved);
    for (StoreStep& step : plan.steps) {
      if (step.action == StoreAction::kDrop) commit->dropped.push_back(step.object);
      if (step.action == StoreAction::kWrite) {
        commit->digests.emplace_back(step.object, step.fresh.digest);
      }
    }
    commit->lastAssignedFloor = plan.lastAssignedFloor;
    commit->created = created;
    commit->rewriting = dirty;
    if (dirty) commit->rewrite = rewrite;
    commit->tocOffset = static_cast<int32_t>(position);
    // With the disk waited for, the groups of an outermost store are forced and switched
    // together at its end (or in chunks); the medium stays open, and its lock held, until
    // then.
    StoreBatch* batch = state_->stack.size() == 1 ? StoreBatch::Joined(kivpOperation()) : nullptr;
    if (batch == nullptr) return Committer(this).FinishStore(ev, commit.get());
    KIVOwned<KIVPAscii> heir(kivCreateInstanceOf<KIVPAscii>(kivClassOf(this)));
    if (heir == nullptr) {
      kivpRaiseOutOfMemory(ev);
      Committer(this).Conclude(commit.get());
      return true;
    }
    HandOver(heir.get());
    batch->Add(ev, std::move(heir), std::move(commit));
    return true;
  });
  return answer;
}

bool KIVPAscii::BeginRewrite(Environment* ev, Rewrite* rewrite) {
  rewrite->groupMedia = state_->media;
  rewrite->groupName = state_->stack.empty() ? std::string() : state_->stack.back().name;
  if (LevelHold* hold =
          !state_->stack.empty() && Absent() ? state_->stack.back().hold.get() : nullptr;
      hold != nullptr && hold->firstVersion != nullptr) {
    // A first store writes into the first version it claimed, made in the group's place.
    rewrite->replacementName = hold->firstVersionName;
    rewrite->place = hold->firstVersionPlace;
    rewrite->replacementFile = hold->firstVersionFile;
    rewrite->replacementMedia = hold->firstVersion.release();
    state_->media = rewrite->replacementMedia;
    return true;
  }
  std::string suffix = ".kivp-tmp." + std::to_string(getpid()) + "." +
                       std::to_string(replacementCounter.fetch_add(1) + 1);
  rewrite->replacementName = rewrite->groupName + suffix;
  std::shared_ptr<KIVPFilePlace> place = kivp_group_file::GroupPlace(ev, rewrite->groupName);
  if (place == nullptr) return false;
  rewrite->place = place;
  rewrite->replacementFile = place->Name() + suffix;
  // Left by a killed process that had the same number.
  place->FileSystem()->RemoveAt(place->Directory(), rewrite->replacementFile.c_str());
  KIVPAsciiMediaInterface* replacement = NewMedium(ev);
  if (replacement == nullptr) return false;
  rewrite->replacementMedia = replacement;
  // The replacement has the group file's permission bits from its first byte on (a new
  // group's are those of any file the library makes), so that no other user can read it
  // while it is written.
  int32_t mode =
      state_->status.st_mode != 0 ? static_cast<int32_t>(state_->status.st_mode & 07777) : -1;
  replacement->kivpInitReadWrite(ev, rewrite->replacementName.c_str());
  if (!kivEnvHasException(ev))
    replacement->kivpOpenNewFile(ev, *place, rewrite->replacementFile, mode);
  if (kivEnvHasException(ev)) {
    AbandonRewrite(rewrite);
    return false;
  }
  state_->media = replacement;
  return true;
}

// The name goes before the file is closed: a first version's lock keeps other first stores
// out until then.
void KIVPAscii::AbandonRewrite(Rewrite* rewrite) {
  if (rewrite->replacementMedia != nullptr) {
    const KIVPFilePlace& place = *rewrite->place;
    place.FileSystem()->RemoveAt(place.Directory(), rewrite->replacementFile.c_str());
    KIVLocalEnvironment ev;
    rewrite->replacementMedia->kivpClose(ev);
    kivDestroyObject(rewrite->replacementMedia);
    rewrite->replacementMedia = nullptr;
  }
  state_->media = rewrite->groupMedia;
}
