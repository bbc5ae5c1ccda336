/*
 * Ties the participants of one outermost store together, so that they are committed in list order
 * or rolled back. The first scope built on an operation registers itself there and owns the store;
 * the static functions reach it through the operation, even from within a nested scope.
 */
#include "framework/store_scope.h"

#include "framework/operation.h"

KIVPStoreScope::KIVPStoreScope(KIVPOperation* operation) : operation_(operation) {
  if (operation_->StoreScope() == nullptr) {
    operation_->SetStoreScope(this);
    owner_ = true;
  }
}

KIVPStoreScope::~KIVPStoreScope() {
  if (!owner_) return;
  for (auto& [key, participant] : joined_) participant->kivpRollback();
  joined_.clear();
  operation_->SetStoreScope(nullptr);
}

bool KIVPStoreScope::kivpFinish(Environment* ev) {
  if (!owner_) return false;
  // The list is taken out and the scope closed before any participant is called, so a callback
  // finds no open scope and the destructor has nothing left to roll back.
  Joined joined = std::move(joined_);
  joined_.clear();
  operation_->SetStoreScope(nullptr);
  owner_ = false;
  bool committedAny = false;
  for (auto& [key, participant] : joined) {
    if (kivEnvHasException(ev)) {
      participant->kivpRollback();
    } else {
      participant->kivpCommit(ev);
      if (kivEnvHasException(ev)) {
        // The pending exception also sends every later participant to the rollback branch; those
        // committed earlier stay committed.
        participant->kivpRollback();
      } else {
        committedAny = true;
      }
    }
  }
  // Once one participant has committed, running the store again would repeat its writes.
  if (!kivEnvHasException(ev) || committedAny || joined.empty()) return false;
  // Every participant is asked, so that each may pause or count its attempt.
  bool again = true;
  // The call stands left of && so that an earlier refusal does not skip it.
  for (auto& [key, participant] : joined) again = participant->kivpRunAgain() && again;
  return again;
}

KIVPStoreParticipant* KIVPStoreScope::kivpParticipant(KIVPOperation* operation, const void* key) {
  KIVPStoreScope* open = operation->StoreScope();
  if (open == nullptr) return nullptr;
  for (auto& [joinedKey, participant] : open->joined_) {
    if (joinedKey == key) return participant.get();
  }
  return nullptr;
}

bool KIVPStoreScope::kivpJoin(KIVPOperation* operation, const void* key,
                              std::unique_ptr<KIVPStoreParticipant> participant, bool first) {
  KIVPStoreScope* open = operation->StoreScope();
  if (open == nullptr || participant == nullptr) return false;
  Joined& joined = open->joined_;
  joined.emplace(first ? joined.begin() : joined.end(), key, std::move(participant));
  return true;
}
