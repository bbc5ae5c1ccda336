// KIVPAscii, the committer: the end of a store of one group once its records and TOC are
// written. They are forced to the disk, the group is switched to its new version (the
// header rewritten, or the replacement file renamed over the group file), the switch is
// forced, and the objects keep their new bookkeeping or get their old one back. A store
// commits alone, or hands its commit to the batch of its outermost store
// (groups/group_file_batch.h), which runs the same steps in rounds over many groups.
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "framework/error_messages.h"
#include "framework/file_system.h"
#include "framework/operation.h"
#include "framework/raise.h"
#include "groups/group_file_commit.h"
#include "groups/group_file_internal.h"
#include "groups/group_file_table.h"
#include "kivp/persistent_object.h"
#include "kivp/text_file_media.h"

using kivp_group_file::RestoreObjects;

void kivp_group_file::RestoreObjects(const std::vector<SavedObject>& saved) {
  KIVLocalEnvironment ev;
  for (const SavedObject& entry : saved) {
    entry.object->kivpSetMIOffset(ev, entry.mediaOffset);
    entry.object->kivpSetStoredLength(ev, entry.storedLength);
    if (entry.marks != 0) entry.object->kivpSetState(ev, entry.marks);
  }
}

// The group file's media interface, which errors name also while a replacement is written.
KIVPAsciiMediaInterface* const& KIVPAscii::Committer::GroupMedium(GroupCommit* commit) {
  return commit->rewriting ? commit->rewrite.groupMedia : manager_->state_->media;
}

void KIVPAscii::Committer::CommitAlone(Environment* ev, GroupCommit* commit) {
  ForceWritten(ev, commit);
  if (!kivEnvHasException(ev)) SwitchVersion(ev, commit);
  if (commit->switched) ForceSwitch(ev, commit, nullptr);
}

bool KIVPAscii::Committer::FinishStore(Environment* ev, GroupCommit* commit) {
  CommitAlone(ev, commit);
  if (commit->redone) return commit->redoneAnswer;
  Conclude(commit);
  return true;
}

KIVPAsciiMediaInterface* KIVPAscii::Committer::WrittenMedium(GroupCommit* commit) {
  return commit->rewriting ? commit->rewrite.replacementMedia : manager_->state_->media;
}

void KIVPAscii::Committer::ForceWritten(Environment* ev, GroupCommit* commit) {
  kivp_group_file::FileContext context(ev, GroupMedium(commit));
  WrittenMedium(commit)->kivpSync(ev);
}

void KIVPAscii::Committer::RaiseFor(Environment* ev, GroupCommit* commit, int error) {
  kivp_group_file::FileContext context(ev, GroupMedium(commit));
  kivpRaiseSystemError(ev, error);
}

void KIVPAscii::Committer::SwitchVersion(Environment* ev, GroupCommit* commit) {
  kivp_group_file::FileContext context(ev, GroupMedium(commit));
  if (!commit->rewriting) {
    manager_->kivpWriteTOCOffset(ev, commit->tocOffset);
    if (!kivEnvHasException(ev)) manager_->state_->media->kivpFlush(ev);
    commit->switched = !kivEnvHasException(ev);
    return;
  }
  Rewrite* rewrite = &commit->rewrite;
  KIVPAsciiMediaInterface* replacement = rewrite->replacementMedia;
  // The replacement stays open, and its lock held, through the rename (or the link of a
  // first version) until the group's medium continues on it (ForceSwitch): no other opener
  // gets the group's new file in between, so a batch that holds other groups never waits
  // for it.
  const KIVPFilePlace& place = *rewrite->place;
  if (!kivEnvHasException(ev) && !manager_->Absent()) {
    // The rename replaces what the place's name names now: only the file this store holds
    // locked and read may be replaced.
    struct stat named = {};
    int error = place.FileSystem()->StatusAt(place.Directory(), place.Name().c_str(),
                                             place.FollowsName(), &named);
    if (error == 0 && (named.st_dev != manager_->state_->status.st_dev ||
                       named.st_ino != manager_->state_->status.st_ino)) {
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
    int error = manager_->Absent() ? kivpPlaceNewFile(place, rewrite->replacementFile, false)
                                   : kivpReplaceFile(place, rewrite->replacementFile, false);
    if (error != 0) kivpRaiseSystemError(ev, error);
  }
  if (kivEnvHasException(ev)) {
    manager_->AbandonRewrite(rewrite);
    if (commit->created && kivpExceptionPending(ev, KIVP_SYSTEM_ERROR, EEXIST)) {
      // Another writer made the group's file since it was opened: the store goes to it.
      RestoreObjects(commit->saved);
      kivEnvClearException(ev);
      commit->redone = true;
      manager_->OpenMedium(ev, manager_->state_->stack.back().name);
      commit->redoneAnswer =
          !kivEnvHasException(ev) && manager_->kivpWriteGroup(ev, commit->object);
    }
    return;
  }
  commit->switched = true;
  commit->directory = place.DirectoryPath();
  commit->placed.reset(replacement);
  rewrite->replacementMedia = nullptr;
  manager_->state_->media = rewrite->groupMedia;
}

void KIVPAscii::Committer::ForceSwitch(Environment* ev, GroupCommit* commit,
                                       ForcedDirectories* forced) {
  kivp_group_file::FileContext context(ev, GroupMedium(commit));
  if (!commit->rewriting) {
    manager_->state_->media->kivpSync(ev);
    commit->stored = !kivEnvHasException(ev);
    return;
  }
  int error = 0;
  if (forced == nullptr) {
    error = kivpForceDirectory(commit->directory, manager_->kivpOperation()->Settings().sync);
  } else {
    auto found = forced->outcomes.find(commit->directory);
    if (found == forced->outcomes.end()) {
      found = forced->outcomes
                  .emplace(commit->directory,
                           kivpForceDirectory(commit->directory,
                                              manager_->kivpOperation()->Settings().sync))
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
  manager_->state_->media->kivpContinueOn(ev, commit->placed.get());
  commit->placed.reset();
  if (kivEnvHasException(ev)) return;
  if (!manager_->state_->stack.empty()) manager_->state_->stack.back().absent = false;
  manager_->state_->media->kivpSeekPosition(ev, manager_->kivpGetHeaderLength(ev));
}

void KIVPAscii::Committer::Conclude(GroupCommit* commit) {
  if (commit->redone) return;
  if (commit->rewriting && commit->rewrite.replacementMedia != nullptr)
    manager_->AbandonRewrite(&commit->rewrite);
  if (!commit->stored) {
    RestoreObjects(commit->saved);
    return;
  }
  KIVLocalEnvironment ev;
  kivp_group_file::LiftLastOffset(ev, commit->group, commit->lastAssignedFloor);
  // An unread object that the new version does not list has no record any more.
  for (KIVPPersistentObject* object : commit->dropped) object->kivpSetMIOffset(ev, -1);
  for (auto& [object, digest] : commit->digests) object->kivpSetRecordDigest(ev, digest);
  manager_->NotePositionsCurrent(ev);
}

void KIVPAscii::HandOver(KIVPAscii* heir) {
  TableReader(this).ForgetKeptTable();
  TableReader(heir).ForgetKeptTable();
  std::swap(heir->state_->media, state_->media);
  heir->state_->stack = std::move(state_->stack);
  state_->stack.clear();
  heir->state_->status = state_->status;
  heir->state_->headerLength = state_->headerLength;
}
