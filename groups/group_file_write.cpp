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
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "framework/error_messages.h"
#include "framework/file_system.h"
#include "framework/framework_mutex.h"
#include "framework/operation.h"
#include "framework/raise.h"
#include "groups/group_file_batch.h"
#include "groups/group_file_internal.h"
#include "kivp/encoder_decoder_abstract.h"
#include "kivp/errors.h"
#include "kivp/io_group.h"
#include "kivp/persistent_object.h"
#include "kivp/text_file_media.h"

namespace {

// Numbers the replacement files of this process; atomic, shared by all threads.
std::atomic<uint64_t> replacementCounter{0};

// What a store does with one object of the group.
enum class Action {
  kWrite,  // encode the object into a new record
  kCopy,   // copy its stored record into the replacement file (unread objects)
  kKeep,   // keep its stored record where it is (appending stores)
  kDrop,   // not listed: the file no longer lists it and memory cannot encode it
};

struct Step {
  KIVPPersistentObject* object;
  Action action;
  int32_t inPlace;  // a position proposed by kivpObjectIsDirty, or 0
  TOCEntry record;  // the file's entry, for kCopy and kKeep
  bool listed;      // the file has a live entry for the object (record)
  // For kWrite: the record to write.
  KIVPAscii::FreshRecord fresh = {};
};

using kivp_group_file::SavedObject;

constexpr uint16_t kWrittenMarks = KIVP_STATE_DIRTY | KIVP_STATE_COMPACTION_MARK;

std::vector<SavedObject> SaveObjects(Environment* ev, const std::vector<Step>& steps) {
  std::vector<SavedObject> saved;
  saved.reserve(steps.size());
  for (const Step& step : steps) {
    KIVPPersistentObject* object = step.object;
    uint16_t marks = 0;
    if (object->kivpCheckState(ev, KIVP_STATE_DIRTY)) marks |= KIVP_STATE_DIRTY;
    if (object->kivpCheckState(ev, KIVP_STATE_COMPACTION_MARK)) {
      marks |= KIVP_STATE_COMPACTION_MARK;
    }
    saved.push_back({object, object->kivpGetMIOffset(ev), object->kivpGetStoredLength(ev), marks});
  }
  return saved;
}

void RestoreObjects(const std::vector<SavedObject>& saved) {
  KIVLocalEnvironment ev;
  for (const SavedObject& entry : saved) {
    entry.object->kivpSetMIOffset(ev, entry.mediaOffset);
    entry.object->kivpSetStoredLength(ev, entry.storedLength);
    if (entry.marks != 0) entry.object->kivpSetState(ev, entry.marks);
  }
}

}  // namespace

bool KIVPAscii::kivpGroupIsDirty(Environment* ev, KIVPIOGroup* group) {
  if (static_cast<uint64_t>(static_cast<uint32_t>(headerLength_)) >=
      static_cast<uint64_t>(status_.st_size)) {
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
  kivp_group_file::FileContext context(ev, media_, object);
  object->kivpPassivate(ev);
  if (kivEnvHasException(ev)) return;
  if (media_->kivpGetOffset(ev) != position) media_->kivpSeekPosition(ev, position);
  if (kivEnvHasException(ev)) return;
  KIVPEncoderDecoderAbstract* encoderDecoder = kivp_group_file::EncoderDecoderOf(ev, object);
  if (encoderDecoder == nullptr) return;
  object->kivpSetMIOffset(ev, position);
  kivp_group_file::WriteRecordHeader(ev, media_, object);
  if (kivEnvHasException(ev)) return;
  encoderDecoder->kivpEDWrite(ev, media_, object);
  if (kivEnvHasException(ev)) return;
  object->kivpSetStoredLength(ev, media_->kivpGetOffset(ev) - position);
  object->kivpClearState(ev, kWrittenMarks);
  object->kivpFreeEncoderDecoder(ev);
}

void KIVPAscii::kivpWriteTOC(Environment* ev, KIVPIOGroup* group) {
  int32_t tocOffset = media_->kivpGetOffset(ev);
  std::vector<TOCEntry> entries;
  int32_t lastAssigned = kivp_group_file::LastOffsetOf(ev, group);
  std::vector<KIVPPersistentObject*> listed;
  if (plan_ != nullptr) {
    listed = plan_->listed;
    lastAssigned = std::max(lastAssigned, plan_->lastAssignedFloor);
  } else {
    listed = kivp_group_file::ObjectsOfGroup(ev, group);
  }
  entries.reserve(listed.size() + (plan_ != nullptr ? plan_->carried.size() : 0));
  for (KIVPPersistentObject* object : listed) {
    int32_t start = object->kivpGetMIOffset(ev);
    if (start < 0) continue;  // never written: it has no record to list
    entries.push_back(
        {kivp_group_file::GroupOffsetOf(ev, object), 0, start, object->kivpGetStoredLength(ev)});
  }
  if (plan_ != nullptr) entries.insert(entries.end(), plan_->carried.begin(), plan_->carried.end());

  TOCMeta meta = {static_cast<uint32_t>(entries.size()), lastAssigned};
  HeaderWrite header = plan_ == nullptr ? HeaderWrite::kAfterForcing
                       : plan_->inPlace ? HeaderWrite::kLater
                                        : HeaderWrite::kNow;
  WriteTableAndHeader(ev, tocOffset, meta, &entries, header);
}

void KIVPAscii::WriteTableAndHeader(Environment* ev, int32_t tocOffset, TOCMeta meta,
                                    std::vector<TOCEntry>* entries, HeaderWrite header) {
  kivpWriteTOCMeta(ev, tocOffset, &meta);
  if (kivEnvHasException(ev)) return;
  for (TOCEntry& entry : *entries) {
    kivpWriteTOCEntry(ev, -1, &entry);
    if (kivEnvHasException(ev)) return;
  }
  media_->kivpTruncate(ev, media_->kivpGetOffset(ev));
  if (kivEnvHasException(ev)) return;
  if (header == HeaderWrite::kLater) return;
  // In the group file itself, the records and the TOC reach the disk before the header
  // points at them.
  if (header == HeaderWrite::kAfterForcing) {
    media_->kivpSync(ev);
    if (kivEnvHasException(ev)) return;
  }
  kivpWriteTOCOffset(ev, tocOffset);
}

bool KIVPAscii::kivpWriteGroup(Environment* ev, KIVPPersistentObject* object) {
  kivp_group_file::FileContext context(ev, media_);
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
    if (media_ == nullptr) {
      kivpRaiseFrameworkError(ev, KIVP_ERR_NO_TARGET_MEDIUM);
      return false;
    }
    // A group without a file is a first store: a full rewrite into its first version, which
    // no other first store writes meanwhile.
    if (Absent() && !ClaimFirstVersion(ev)) return false;
    bool created = Absent();
    status_ = {};
    if (!created) media_->kivpStat(ev, &status_);
    if (kivEnvHasException(ev)) return false;
    FileTable stored;
    if (!created && !ReadFileTable(ev, &stored, true)) return false;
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

    // The live entries of the file by group offset; the first one of an offset counts,
    // as for a find.
    std::unordered_map<int32_t, TOCEntry> live;
    for (const TOCEntry& entry : stored.entries) {
      if ((entry.flag & KIVP_TOC_DELETED) == 0) live.emplace(entry.num, entry);
    }

    std::vector<Step> steps;
    std::unordered_set<int32_t> inMemory;
    int written = 0;
    for (KIVPPersistentObject* member : kivp_group_file::ObjectsOfGroup(ev, group)) {
      int32_t num = kivp_group_file::GroupOffsetOf(ev, member);
      inMemory.insert(num);
      auto found = live.find(num);
      bool listed = found != live.end();
      bool stable = member->kivpCheckState(ev, KIVP_STATE_STABLE);
      Step step = {member, Action::kDrop, 0, listed ? found->second : TOCEntry{}, listed};
      if (dirty) {
        step.action = stable ? Action::kWrite : listed ? Action::kCopy : Action::kDrop;
      } else if (kivpObjectIsDirty(ev, member, &step.inPlace)) {
        step.action = Action::kWrite;
      } else {
        // A stable object whose record the file no longer lists is written anew.
        step.action = listed ? Action::kKeep : stable ? Action::kWrite : Action::kDrop;
      }
      if (kivEnvHasException(ev)) return false;
      steps.push_back(step);
    }

    // Changed records: each object to be written is encoded first; one whose record is the
    // one it was last read from or written as keeps the file's entry instead.
    // A first store has no file to encode against: its replacement file is opened first.
    std::vector<SavedObject> saved = SaveObjects(ev, steps);
    Rewrite rewrite;
    bool rewriting = created;
    if (rewriting && !BeginRewrite(ev, &rewrite)) {
      RestoreObjects(saved);
      return false;
    }
    for (Step& step : steps) {
      if (step.action != Action::kWrite) continue;
      if (!PrepareRecord(ev, step.object, step.listed ? &step.record : nullptr, &step.fresh)) {
        if (rewriting) AbandonRewrite(&rewrite);
        RestoreObjects(saved);
        return false;
      }
      if (step.fresh.unchanged) {
        step.action = dirty ? Action::kCopy : Action::kKeep;
      } else {
        ++written;
      }
    }
    if (!dirty && written == 0) return true;  // nothing to write: the file is not touched
    // Compaction: an append to a file that holds too many dead bytes becomes a rewrite.
    if (!dirty && CompactionDue(stored)) {
      dirty = true;
      for (Step& step : steps) {
        step.inPlace = 0;
        if (step.action == Action::kKeep) step.action = Action::kCopy;
      }
    }

    WritePlan plan;
    plan.inPlace = !dirty;
    plan.lastAssignedFloor = stored.meta.lastAssignedOffset;
    std::unordered_set<int32_t> carriedOffsets;
    for (const TOCEntry& entry : stored.entries) {
      if ((entry.flag & KIVP_TOC_DELETED) != 0 || inMemory.count(entry.num) != 0 ||
          !carriedOffsets.insert(entry.num).second) {
        continue;
      }
      plan.carried.push_back(entry);
      plan.lastAssignedFloor = std::max(plan.lastAssignedFloor, entry.num);
    }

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
    for (const Step& step : steps) {
      if (!checkPosition()) break;
      int32_t at = static_cast<int32_t>(position);
      switch (step.action) {
        case Action::kWrite:
          WriteRecord(ev, step.object, step.fresh, step.inPlace != 0 ? step.inPlace : at);
          if (step.inPlace == 0) position = media_->kivpGetOffset(ev);
          break;
        case Action::kCopy:
          CopyBytes(ev, rewrite.groupMedia, step.record.start, media_, at, step.record.len);
          step.object->kivpSetMIOffset(ev, at);
          step.object->kivpSetStoredLength(ev, step.record.len);
          position += step.record.len;
          break;
        case Action::kKeep:
          step.object->kivpSetMIOffset(ev, step.record.start);
          step.object->kivpSetStoredLength(ev, step.record.len);
          break;
        case Action::kDrop:
          break;
      }
      if (kivEnvHasException(ev)) break;
      if (step.action != Action::kDrop) plan.listed.push_back(step.object);
    }
    if (dirty) {
      for (TOCEntry& entry : plan.carried) {
        if (kivEnvHasException(ev) || !checkPosition()) break;
        CopyBytes(ev, rewrite.groupMedia, entry.start, media_, static_cast<int32_t>(position),
                  entry.len);
        entry.start = static_cast<int32_t>(position);
        position += entry.len;
      }
    }
    if (!kivEnvHasException(ev) && checkPosition()) {
      // The TOC follows the last record, also when an object was rewritten in place.
      media_->kivpSeekPosition(ev, static_cast<int32_t>(position));
    }
    if (!kivEnvHasException(ev)) {
      plan_ = &plan;
      kivpWriteTOC(ev, group);
      plan_ = nullptr;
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
    for (Step& step : steps) {
      if (step.action == Action::kDrop) commit->dropped.push_back(step.object);
      if (step.action == Action::kWrite)
        commit->digests.emplace_back(step.object, step.fresh.digest);
    }
    commit->lastAssignedFloor = plan.lastAssignedFloor;
    commit->created = created;
    commit->rewriting = dirty;
    if (dirty) commit->rewrite = rewrite;
    commit->tocOffset = static_cast<int32_t>(position);
    // With the disk waited for, the groups of an outermost store are forced and switched
    // together at its end (or in chunks); the medium stays open, and its lock held, until
    // then.
    StoreBatch* batch =
        stack_.size() == 1 ? StoreBatch::Joined(kivpOperation()) : nullptr;
    if (batch == nullptr) return FinishStore(ev, commit.get());
    KIVOwned<KIVPAscii> heir(kivCreateInstanceOf<KIVPAscii>(kivClassOf(this)));
    if (heir == nullptr) {
      kivpRaiseOutOfMemory(ev);
      Conclude(commit.get());
      return true;
    }
    HandOver(heir.get());
    batch->Add(ev, std::move(heir), std::move(commit));
    return true;
  });
  plan_ = nullptr;
  return answer;
}

// The group file's media interface, which errors name also while a replacement is written.
KIVPAsciiMediaInterface* const& KIVPAscii::GroupMedium(GroupCommit* commit) {
  return commit->rewriting ? commit->rewrite.groupMedia : media_;
}

void KIVPAscii::CommitAlone(Environment* ev, GroupCommit* commit) {
  ForceWritten(ev, commit);
  if (!kivEnvHasException(ev)) SwitchVersion(ev, commit);
  if (commit->switched) ForceSwitch(ev, commit, nullptr);
}

bool KIVPAscii::FinishStore(Environment* ev, GroupCommit* commit) {
  CommitAlone(ev, commit);
  if (commit->redone) return commit->redoneAnswer;
  Conclude(commit);
  return true;
}

KIVPAsciiMediaInterface* KIVPAscii::WrittenMedium(GroupCommit* commit) {
  return commit->rewriting ? commit->rewrite.tempMedia : media_;
}

void KIVPAscii::ForceWritten(Environment* ev, GroupCommit* commit) {
  kivp_group_file::FileContext context(ev, GroupMedium(commit));
  WrittenMedium(commit)->kivpSync(ev);
}

void KIVPAscii::RaiseFor(Environment* ev, GroupCommit* commit, int error) {
  kivp_group_file::FileContext context(ev, GroupMedium(commit));
  kivpRaiseSystemError(ev, error);
}

void KIVPAscii::SwitchVersion(Environment* ev, GroupCommit* commit) {
  kivp_group_file::FileContext context(ev, GroupMedium(commit));
  if (!commit->rewriting) {
    kivpWriteTOCOffset(ev, commit->tocOffset);
    if (!kivEnvHasException(ev)) media_->kivpFlush(ev);
    commit->switched = !kivEnvHasException(ev);
    return;
  }
  Rewrite* rewrite = &commit->rewrite;
  KIVPAsciiMediaInterface* temp = rewrite->tempMedia;
  // The replacement stays open, and its lock held, through the rename (or the link of a
  // first version) until the group's medium continues on it (ForceSwitch): no other opener
  // gets the group's new file in between, so a batch that holds other groups never waits
  // for it.
  const KIVPFilePlace& place = *rewrite->place;
  if (!kivEnvHasException(ev) && !Absent()) {
    // The rename replaces what the place's name names now: only the file this store holds
    // locked and read may be replaced.
    struct stat named = {};
    int error = place.FileSystem()->StatusAt(place.Directory(), place.Name().c_str(),
                                             place.FollowsName(), &named);
    if (error == 0 && (named.st_dev != status_.st_dev || named.st_ino != status_.st_ino)) {
      error = EAGAIN;
    }
    if (error != 0) {
      kivpRaiseSystemError(ev, error,
                           ("group file " + kivpGroupFileForMessages(rewrite->groupName.c_str()) +
                            " was replaced by another writer during the store")
                               .c_str());
    }
  }
  if (!kivEnvHasException(ev)) {
    // A group that had no file gets one only if no other writer made it meanwhile. The
    // directory is forced by ForceSwitch.
    int error = Absent() ? kivpPlaceNewFile(place, rewrite->tempFile, false)
                         : kivpReplaceFile(place, rewrite->tempFile, false);
    if (error != 0) kivpRaiseSystemError(ev, error);
  }
  if (kivEnvHasException(ev)) {
    AbandonRewrite(rewrite);
    if (commit->created && kivpExceptionPending(ev, KIVP_SYSTEM_ERROR, EEXIST)) {
      // Another writer made the group's file since it was opened: the store goes to it.
      RestoreObjects(commit->saved);
      kivEnvClearException(ev);
      commit->redone = true;
      OpenMedium(ev, stack_.back().name);
      commit->redoneAnswer = !kivEnvHasException(ev) && kivpWriteGroup(ev, commit->object);
    }
    return;
  }
  commit->switched = true;
  commit->directory = place.DirectoryPath();
  commit->placed.reset(temp);
  rewrite->tempMedia = nullptr;
  media_ = rewrite->groupMedia;
}

void KIVPAscii::ForceSwitch(Environment* ev, GroupCommit* commit, ForcedDirectories* forced) {
  kivp_group_file::FileContext context(ev, GroupMedium(commit));
  if (!commit->rewriting) {
    media_->kivpSync(ev);
    commit->stored = !kivEnvHasException(ev);
    return;
  }
  int error = 0;
  if (forced == nullptr) {
    error = kivpForceDirectory(commit->directory, kivpOperation()->Settings().sync);
  } else {
    auto found = forced->outcomes.find(commit->directory);
    if (found == forced->outcomes.end()) {
      found = forced->outcomes
                  .emplace(commit->directory,
                           kivpForceDirectory(commit->directory, kivpOperation()->Settings().sync))
                  .first;
    }
    error = found->second;
  }
  if (error != 0) {
    kivpRaiseSystemError(ev, error);
    return;
  }
  commit->stored = true;
  // The group file's media interface still holds the replaced file (or none, for a first
  // store): it continues on the new one, which the replacement's medium kept locked.
  media_->kivpContinueOn(ev, commit->placed.get());
  commit->placed.reset();
  if (kivEnvHasException(ev)) return;
  if (!stack_.empty()) stack_.back().absent = false;
  media_->kivpSeekPosition(ev, kivpGetHeaderLength(ev));
}

void KIVPAscii::Conclude(GroupCommit* commit) {
  if (commit->redone) return;
  if (commit->rewriting && commit->rewrite.tempMedia != nullptr) AbandonRewrite(&commit->rewrite);
  if (!commit->stored) {
    RestoreObjects(commit->saved);
    return;
  }
  KIVLocalEnvironment ev;
  kivp_group_file::LiftLastOffset(ev, commit->group, commit->lastAssignedFloor);
  // An unread object that the new version does not list has no record any more.
  for (KIVPPersistentObject* object : commit->dropped) object->kivpSetMIOffset(ev, -1);
  for (auto& [object, digest] : commit->digests) object->kivpSetRecordDigest(ev, digest);
  NotePositionsCurrent(ev);
}

void KIVPAscii::HandOver(KIVPAscii* heir) {
  ForgetKeptTable();
  heir->ForgetKeptTable();
  std::swap(heir->media_, media_);
  heir->stack_ = std::move(stack_);
  stack_.clear();
  heir->status_ = status_;
  heir->headerLength_ = headerLength_;
}

bool KIVPAscii::BeginRewrite(Environment* ev, Rewrite* rewrite) {
  rewrite->groupMedia = media_;
  rewrite->groupName = stack_.empty() ? std::string() : stack_.back().name;
  if (LevelHold* hold = !stack_.empty() && Absent() ? stack_.back().hold.get() : nullptr;
      hold != nullptr && hold->firstVersion != nullptr) {
    // A first store writes into the first version it claimed, made in the group's place.
    rewrite->tempName = hold->firstVersionName;
    rewrite->place = hold->firstVersionPlace;
    rewrite->tempFile = hold->firstVersionFile;
    rewrite->tempMedia = hold->firstVersion.release();
    media_ = rewrite->tempMedia;
    return true;
  }
  std::string suffix = ".kivp-tmp." + std::to_string(getpid()) + "." +
                       std::to_string(replacementCounter.fetch_add(1) + 1);
  rewrite->tempName = rewrite->groupName + suffix;
  std::shared_ptr<KIVPFilePlace> place = kivp_group_file::GroupPlace(ev, rewrite->groupName);
  if (place == nullptr) return false;
  rewrite->place = place;
  rewrite->tempFile = place->Name() + suffix;
  // Left by a killed process that had the same number.
  place->FileSystem()->RemoveAt(place->Directory(), rewrite->tempFile.c_str());
  KIVPAsciiMediaInterface* temp = NewMedium(ev);
  if (temp == nullptr) return false;
  rewrite->tempMedia = temp;
  // The replacement has the group file's permission bits from its first byte on (a new
  // group's are those of any file the library makes), so that no other user can read it
  // while it is written.
  int32_t mode = status_.st_mode != 0 ? static_cast<int32_t>(status_.st_mode & 07777) : -1;
  temp->kivpInitReadWrite(ev, rewrite->tempName.c_str());
  if (!kivEnvHasException(ev)) temp->kivpOpenNewFile(ev, *place, rewrite->tempFile, mode);
  if (kivEnvHasException(ev)) {
    AbandonRewrite(rewrite);
    return false;
  }
  media_ = temp;
  return true;
}

// The name goes before the file is closed: a first version's lock keeps other first stores
// out until then.
void KIVPAscii::AbandonRewrite(Rewrite* rewrite) {
  if (rewrite->tempMedia != nullptr) {
    const KIVPFilePlace& place = *rewrite->place;
    place.FileSystem()->RemoveAt(place.Directory(), rewrite->tempFile.c_str());
    KIVLocalEnvironment ev;
    rewrite->tempMedia->kivpClose(ev);
    kivDestroyObject(rewrite->tempMedia);
    rewrite->tempMedia = nullptr;
  }
  media_ = rewrite->groupMedia;
}
