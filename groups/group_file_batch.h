// Internal: the group files one outermost store writes, forced to the disk and switched to
// their new versions together, in rounds, rather than one group after the other.
//
// With KIVP_SYNC on, every group written inside an outermost store (the thread's
// KIVPStoreScope) hands its commit (groups/group_file_internal.h) to the store's batch, with
// a manager of its own that keeps the group's file open and its share mode's lock held.
// The batch runs its rounds when it holds kGroupsPerChunk groups, when the thread would
// otherwise wait for a file locked elsewhere or by the batch itself (a store that waits
// while it holds files could wait for ever for a store that waits for them), and when the
// store finishes:
//  1. the records and TOC of every group (the replacement files of rewrites) are forced;
//  2. then every group is switched: its header rewritten and handed to the system, or its
//     replacement renamed over it;
//  3. then every switch is forced: each header, and once each directory a rename changed.
// A group switches in one header write or one rename, as alone. A failure in round 1
// switches no group of the round; a failure in round 2 switches none after the failing
// one; a group whose switch is not forced gets its old bookkeeping back, as a group whose
// store failed does. The store fails with the first exception. A store that ends with an
// exception pending (or without finishing) abandons every group still held: they stay at
// their old version. Groups of earlier rounds stay written.
//
// Another process waits for a group at most as long as the groups of one chunk take to be
// written and forced. Only the thread that opened the store sees its batch.
#ifndef KIVP_GROUPS_GROUP_FILE_BATCH_H
#define KIVP_GROUPS_GROUP_FILE_BATCH_H

#include <cstddef>
#include <memory>
#include <vector>

#include "framework/store_scope.h"
#include "groups/group_file_internal.h"
#include "kiv/owned.h"

namespace kivp_group_file {

// The most groups a batch holds at once: their files stay open (two descriptors for a
// rewrite) and locked until the rounds.
constexpr size_t kGroupsPerChunk = 32;

}  // namespace kivp_group_file

class KIVPAscii::StoreBatch final : public KIVPStoreParticipant {
 public:
  // The batch of operation's outermost store, joined at the first call; null when no
  // store is open, without sync (the store's KIVP_SYNC is 0: each group is committed
  // alone), or while the batch's rounds run.
  static StoreBatch* Joined(KIVPOperation* operation);
  // The batch of the outermost store open on this thread when it holds groups; null
  // otherwise.
  static StoreBatch* Holding(KIVPOperation* operation);

  // Takes over the commit of one group and the manager holding its media; runs the rounds
  // once kGroupsPerChunk groups are held.
  void Add(Environment* ev, KIVOwned<KIVPAscii> manager, std::unique_ptr<GroupCommit> commit);

  // Runs the three rounds over every group held, then lets them go.
  void RunRounds(Environment* ev);

  void kivpCommit(Environment* ev) override;
  void kivpRollback() override;

 private:
  struct Held {
    KIVOwned<KIVPAscii> manager;
    std::unique_ptr<GroupCommit> commit;
  };

  std::vector<Held> held_;
  bool running_ = false;
};

#endif
