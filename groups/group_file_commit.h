// Internal: the committer, which ends a store of one group once its records and TOC are
// written (groups/group_file_commit.cpp): the written bytes are forced to the disk, the group
// is switched to its new version (the header rewritten, or the replacement file renamed over
// the group file), the switch is forced, and the objects keep their new bookkeeping or get
// their old one back. A store commits alone, or the batch of its outermost store
// (groups/group_file_batch.h) runs these steps in rounds over many groups. A committer works
// on the manager that holds the group's media, on the thread that holds the group.
#ifndef KIVP_GROUPS_GROUP_FILE_COMMIT_H
#define KIVP_GROUPS_GROUP_FILE_COMMIT_H

#include "groups/group_file_internal.h"

class KIVPAscii::Committer {
 public:
  explicit Committer(KIVPAscii* manager) : manager_(manager) {}

  // Forces, switches and forces the switch of commit, at once.
  void CommitAlone(Environment* ev, GroupCommit* commit);
  // CommitAlone, then Conclude; what kivpWriteGroup answers.
  bool FinishStore(Environment* ev, GroupCommit* commit);
  void ForceWritten(Environment* ev, GroupCommit* commit);
  void SwitchVersion(Environment* ev, GroupCommit* commit);
  // forced: the directories forced in this round so far (null: force the directory now).
  void ForceSwitch(Environment* ev, GroupCommit* commit, ForcedDirectories* forced);
  void Conclude(GroupCommit* commit);
  // The media interface whose forcing makes the records and TOC of commit durable: the
  // replacement file's in a rewrite, the group file's otherwise.
  KIVPAsciiMediaInterface* WrittenMedium(GroupCommit* commit);
  // Raises the failure error of a forcing for commit, naming the group file.
  void RaiseFor(Environment* ev, GroupCommit* commit, int error);

 private:
  // The group file's media interface, which a commit's errors name.
  KIVPAsciiMediaInterface* const& GroupMedium(GroupCommit* commit);

  KIVPAscii* manager_;
};

#endif
