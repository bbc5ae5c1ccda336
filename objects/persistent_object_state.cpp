// The state bits of a persistent object and the bookkeeping fields the group managers
// keep on it.
#include "framework/framework_mutex.h"
#include "kivp/persistent_object.h"

void KIVPPersistentObject::kivpSetState(Environment*, uint16_t bits) {
  KIVPFrameworkLock hold;
  state_ = static_cast<uint16_t>(state_ | bits);
}

void KIVPPersistentObject::kivpClearState(Environment*, uint16_t bits) {
  KIVPFrameworkLock hold;
  state_ = static_cast<uint16_t>(state_ & ~bits);
}

bool KIVPPersistentObject::kivpCheckState(Environment*, uint16_t bits) {
  KIVPFrameworkLock hold;
  return (state_ & bits) != 0;
}

void KIVPPersistentObject::kivpSetDirty(Environment* ev) { kivpSetState(ev, KIVP_STATE_DIRTY); }

void KIVPPersistentObject::kivpMarkForCompaction(Environment* ev) {
  kivpSetState(ev, KIVP_STATE_COMPACTION_MARK);
}

// Tests STABLE, not DIRTY: the group managers rewrite every stable object of a group they
// write.
bool KIVPPersistentObject::kivpIsDirty(Environment* ev) {
  return kivpCheckState(ev, KIVP_STATE_STABLE);
}

bool KIVPPersistentObject::kivpGetDirty(Environment* ev) {
  return kivpCheckState(ev, KIVP_STATE_DIRTY) && kivpCheckState(ev, KIVP_STATE_STABLE);
}

void KIVPPersistentObject::kivpPassivate(Environment*) {}

void KIVPPersistentObject::kivpActivated(Environment* ev) {
  kivpClearState(ev, KIVP_STATE_UNDEFINED | KIVP_STATE_UNSTABLE);
  kivpSetState(ev, KIVP_STATE_STABLE);
}

// The three plain getters read without the mutex, as the class declares.
KIVPIOGroup* KIVPPersistentObject::kivpGetIOGroup(Environment*) KIVP_NO_THREAD_SAFETY_ANALYSIS {
  return group_;
}

void KIVPPersistentObject::kivpSetIOGroup(Environment* ev, KIVPIOGroup* group) {
  KIVPFrameworkLock hold;
  // A shell's identifier comes from its group's names: it takes its own before it moves.
  if (group != group_ && sharesGroupNames_ && identity(ev) == nullptr) return;
  group_ = group;
}

int32_t KIVPPersistentObject::kivpGetStoredLength(Environment*) KIVP_NO_THREAD_SAFETY_ANALYSIS {
  return storedLength_;
}

void KIVPPersistentObject::kivpSetStoredLength(Environment*, int32_t length) {
  KIVPFrameworkLock hold;
  storedLength_ = length;
}

int32_t KIVPPersistentObject::kivpGetMIOffset(Environment*) KIVP_NO_THREAD_SAFETY_ANALYSIS {
  return mediaOffset_;
}

void KIVPPersistentObject::kivpSetMIOffset(Environment*, int32_t offset) {
  KIVPFrameworkLock hold;
  mediaOffset_ = offset;
}

std::optional<KIVPRecordDigest> KIVPPersistentObject::kivpGetRecordDigest(Environment*) {
  KIVPFrameworkLock hold;
  return details_ != nullptr ? details_->recordDigest : std::nullopt;
}

void KIVPPersistentObject::kivpSetRecordDigest(Environment* ev,
                                               const std::optional<KIVPRecordDigest>& digest) {
  KIVPFrameworkLock hold;
  if (!digest && details_ == nullptr) return;  // none already
  if (Details* held = details(ev)) held->recordDigest = digest;
}
