#include "framework/store_scope.h"

namespace {

// The scope open on this thread, or null. Touched only by its own thread.
thread_local KIVPStoreScope* openScope = nullptr;

}  // namespace

KIVPStoreScope::KIVPStoreScope() {
  if (openScope == nullptr) {
    openScope = this;
    owner_ = true;
  }
}

KIVPStoreScope::~KIVPStoreScope() {
  if (!owner_) return;
  for (auto& [key, participant] : joined_) participant->kivpRollback();
  joined_.clear();
  openScope = nullptr;
}

bool KIVPStoreScope::kivpFinish(Environment* ev) {
  if (!owner_) return false;
  Joined joined = std::move(joined_);
  joined_.clear();
  openScope = nullptr;
  owner_ = false;
  bool committedAny = false;
  for (auto& [key, participant] : joined) {
    if (kivEnvHasException(ev)) {
      participant->kivpRollback();
    } else {
      participant->kivpCommit(ev);
      if (kivEnvHasException(ev)) {
        participant->kivpRollback();
      } else {
        committedAny = true;
      }
    }
  }
  if (!kivEnvHasException(ev) || committedAny || joined.empty()) return false;
  // Every participant is asked, so that each may pause or count its attempt.
  bool again = true;
  for (auto& [key, participant] : joined) again = participant->kivpRunAgain() && again;
  return again;
}

KIVPStoreParticipant* KIVPStoreScope::kivpParticipant(const void* key) {
  if (openScope == nullptr) return nullptr;
  for (auto& [joinedKey, participant] : openScope->joined_) {
    if (joinedKey == key) return participant.get();
  }
  return nullptr;
}

bool KIVPStoreScope::kivpJoin(const void* key, std::unique_ptr<KIVPStoreParticipant> participant,
                              bool first) {
  if (openScope == nullptr || participant == nullptr) return false;
  Joined& joined = openScope->joined_;
  joined.emplace(first ? joined.begin() : joined.end(), key, std::move(participant));
  return true;
}
