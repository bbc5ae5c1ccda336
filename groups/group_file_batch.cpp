#include "groups/group_file_batch.h"

#include <utility>

#include "framework/settings.h"

namespace {

// The key the batch joins a store scope under.
const char batchKey = 0;

}  // namespace

KIVPAscii::StoreBatch* KIVPAscii::StoreBatch::Joined() {
  if (!kivpSyncEnabled()) return nullptr;
  if (KIVPStoreParticipant* joined = KIVPStoreScope::kivpParticipant(&batchKey)) {
    auto* batch = static_cast<StoreBatch*>(joined);
    return batch->running_ ? nullptr : batch;
  }
  auto made = std::make_unique<StoreBatch>();
  StoreBatch* batch = made.get();
  return KIVPStoreScope::kivpJoin(&batchKey, std::move(made)) ? batch : nullptr;
}

KIVPAscii::StoreBatch* KIVPAscii::StoreBatch::Holding() {
  auto* batch = static_cast<StoreBatch*>(KIVPStoreScope::kivpParticipant(&batchKey));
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
  for (Held& held : held_) {
    if (kivEnvHasException(ev)) break;
    held.manager->ForceWritten(ev, held.commit.get());
  }
  if (!kivEnvHasException(ev)) {
    // Round 2: every group switches to its new version.
    for (Held& held : held_) {
      if (kivEnvHasException(ev)) break;
      held.manager->SwitchVersion(ev, held.commit.get());
    }
    // Round 3: every switch made is forced, also after a failure in round 2; the first
    // exception stays the one reported.
    ForcedDirectories forced;
    for (Held& held : held_) {
      if (!held.commit->switched || held.commit->redone) continue;
      KIVLocalEnvironment local;
      Environment* each = kivEnvHasException(ev) ? static_cast<Environment*>(local) : ev;
      held.manager->ForceSwitch(each, held.commit.get(), &forced);
    }
  }
  for (Held& held : held_) held.manager->Conclude(held.commit.get());
  held_.clear();
  running_ = false;
}

void KIVPAscii::StoreBatch::kivpCommit(Environment* ev) { RunRounds(ev); }

void KIVPAscii::StoreBatch::kivpRollback() {
  for (Held& held : held_) held.manager->Conclude(held.commit.get());
  held_.clear();
}
