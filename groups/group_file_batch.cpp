/*
 * Collects the commits of the groups one outermost store writes and takes them through forcing and
 * switching together. Joined finds or creates the batch in the store scope, Add fills held_, and
 * RunRounds empties it when the chunk is full or the scope commits; a rollback empties it without
 * switching anything. While running_ is set neither lookup hands out the batch, so held_ cannot
 * grow under the loops that walk it.
 */
#include "groups/group_file_batch.h"

#include "groups/group_file_commit.h"

#include <utility>
#include <vector>

#include "framework/operation.h"
#include "framework/raise.h"
#include "kivp/text_file_media.h"

namespace {

// The key the batch joins a store scope under.
const char kBatchKey = 0;

}  // namespace

KIVPAscii::StoreBatch* KIVPAscii::StoreBatch::Joined(KIVPOperation* operation) {
  if (!operation->Settings().sync) return nullptr;
  if (KIVPStoreParticipant* joined = KIVPStoreScope::kivpParticipant(operation, &kBatchKey)) {
    auto* batch = static_cast<StoreBatch*>(joined);
    return batch->running_ ? nullptr : batch;
  }
  auto made = std::make_unique<StoreBatch>();
  StoreBatch* batch = made.get();
  // The scope takes ownership of the batch when the join succeeds; otherwise the raw pointer must
  // not be used, so null is returned.
  return KIVPStoreScope::kivpJoin(operation, &kBatchKey, std::move(made), true) ? batch : nullptr;
}

KIVPAscii::StoreBatch* KIVPAscii::StoreBatch::Holding(KIVPOperation* operation) {
  auto* batch = static_cast<StoreBatch*>(KIVPStoreScope::kivpParticipant(operation, &kBatchKey));
  return batch != nullptr && !batch->running_ && !batch->held_.empty() ? batch : nullptr;
}

void KIVPAscii::StoreBatch::Add(Environment* ev, KIVOwned<KIVPAscii> manager,
                                std::unique_ptr<GroupCommit> commit) {
  held_.push_back({std::move(manager), std::move(commit)});
  if (held_.size() >= kivp_group_file::kGroupsPerChunk) RunRounds(ev);
}

void KIVPAscii::StoreBatch::RunRounds(Environment* ev) {
  running_ = true;
  // Round 1: every group's new records and TOC reach the disk before any header or rename
  // points at them.
  std::vector<KIVPAsciiMediaInterface*> written;
  for (Held& held : held_)
    written.push_back(Committer(held.manager.get()).WrittenMedium(held.commit.get()));
  std::vector<int> outcomes = KIVPAsciiMediaInterface::kivpSyncTogether(written);
  // outcomes follows the order of held_. The loop ends at the first failure, which keeps that
  // exception as the one reported.
  for (size_t i = 0; i < held_.size() && !kivEnvHasException(ev); ++i) {
    if (outcomes[i] != 0)
      Committer(held_[i].manager.get()).RaiseFor(ev, held_[i].commit.get(), outcomes[i]);
  }
  if (!kivEnvHasException(ev)) {
    // Round 2: every group switches to its new version.
    for (Held& held : held_) {
      if (kivEnvHasException(ev)) break;
      Committer(held.manager.get()).SwitchVersion(ev, held.commit.get());
    }
    // Round 3: every switch made is forced, also after a failure in round 2; the first
    // exception stays the one reported. Headers are forced together, each directory once.
    std::vector<KIVPAsciiMediaInterface*> headerMedia;
    for (Held& held : held_) {
      GroupCommit* commit = held.commit.get();
      if (commit->switched && !commit->redone && !commit->rewriting) {
        headerMedia.push_back(held.manager->state_->media);
      }
    }
    outcomes = KIVPAsciiMediaInterface::kivpSyncTogether(headerMedia);
    ForcedDirectories forced;
    // Index into outcomes, which has entries for headerMedia only. It must advance for exactly the
    // groups picked above: with a rewrite followed by two appending groups, outcomes[0] belongs to
    // the second group held.
    size_t header = 0;
    for (Held& held : held_) {
      GroupCommit* commit = held.commit.get();
      if (!commit->switched || commit->redone) continue;
      KIVLocalEnvironment local;
      // Once an exception is pending, later failures go to the local environment, so the remaining
      // switches are still forced without replacing the first exception.
      Environment* each = kivEnvHasException(ev) ? static_cast<Environment*>(local) : ev;
      if (commit->rewriting) {
        Committer(held.manager.get()).ForceSwitch(each, commit, &forced);
      } else {
        int outcome = outcomes[header++];
        commit->stored = outcome == 0;
        if (outcome != 0) Committer(held.manager.get()).RaiseFor(each, commit, outcome);
      }
    }
  }
  // Reached after failures too: every commit is concluded before clear() lets its manager go.
  for (Held& held : held_) Committer(held.manager.get()).Conclude(held.commit.get());
  held_.clear();
  running_ = false;
}

void KIVPAscii::StoreBatch::kivpCommit(Environment* ev) { RunRounds(ev); }

void KIVPAscii::StoreBatch::kivpRollback() {
  for (Held& held : held_) Committer(held.manager.get()).Conclude(held.commit.get());
  held_.clear();
}
