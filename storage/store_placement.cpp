#include "storage/store_placement.h"

#include <algorithm>
#include <cassert>

#include "framework/framework_mutex.h"
#include "framework/raise.h"
#include "kiv/iterator.h"
#include "kiv/owned.h"
#include "kivp/io_group.h"
#include "kivp/io_group_mgr_abstract.h"
#include "kivp/keyed_set.h"
#include "kivp/persistent_id.h"
#include "kivp/persistent_object.h"
#include "objects/offset_moves.h"
#include "storage/storage_operation.h"
#include "storage/storage_operations_common.h"

namespace {

// Whether obj's key names an entry of set. The caller holds the framework mutex.
bool Holds(Environment* ev, KIVPKeyedSet* set, KIVPPersistentObject* obj) {
  kivpExpectFrameworkMutexHeld();
  dictKeyCharPjw* lookup = kivpLookupObjectKey(ev, obj);
  return lookup != nullptr && set->dictFind(lookup) != nullptr;
}

// Adds obj to td's write set unless one of td's sets holds it. The caller holds the
// framework mutex.
void AddUnlessHeld(Environment* ev, PSMThreadData* td, KIVPPersistentObject* obj) {
  kivpExpectFrameworkMutexHeld();
  dictKeyCharPjw* lookup = kivpLookupObjectKey(ev, obj);
  if (lookup == nullptr || td->writtenSet->dictFind(lookup) != nullptr ||
      td->writeSet->dictFind(lookup) != nullptr) {
    return;
  }
  KIVPSetKey key = kivpCopySetKey(ev, lookup);
  if (key != nullptr && td->writeSet->dictAdd(key.release(), obj) == 0) kivpRaiseOutOfMemory(ev);
}

// Files every value of set again under the key keyOf gives it now, leaving out values whose
// key excluded holds. The caller holds the framework mutex.
template <typename KeyOf>
void KeyAfresh(Environment* ev, KIVPKeyedSet* set, KIVPKeyedSet* excluded, KeyOf keyOf) {
  kivpExpectFrameworkMutexHeld();
  if (set->otpCount() == 0) return;
  KIVOwned<Iterator> iterator(kivCreateInstanceOf<Iterator>(IteratorNewClass(2, 1)));
  if (iterator == nullptr) {
    kivpRaiseOutOfMemory(ev);
    return;
  }
  std::vector<KIVObject*> values;
  kivpGuarded(ev, [&] {
    values.reserve(static_cast<size_t>(set->otpCount()));
    iterator->iterStart(set);
    while (KIVObject* value = iterator->iterNext()) values.push_back(value);
  });
  if (kivEnvHasException(ev)) return;
  set->dictClear();
  for (KIVObject* value : values) {
    dictKeyCharPjw* lookup = keyOf(value);
    if (lookup == nullptr || set->dictFind(lookup) != nullptr ||
        (excluded != nullptr && excluded->dictFind(lookup) != nullptr)) {
      continue;
    }
    KIVPSetKey key = kivpCopySetKey(ev, lookup);
    if (key == nullptr) return;
    if (set->dictAdd(key.release(), value) == 0) {
      kivpRaiseOutOfMemory(ev);
      return;
    }
  }
}

}  // namespace

void kivpKeySetsAfterMoves(Environment* ev, PSMThreadData* td, uint64_t* movesSeen) {
  kivpExpectFrameworkMutexHeld();
  uint64_t moves = kivpOffsetMoveCount();
  if (moves == *movesSeen) return;
  *movesSeen = moves;
  auto objectKey = [&](KIVObject* value) {
    return kivpLookupObjectKey(ev, static_cast<KIVPPersistentObject*>(value));
  };
  KeyAfresh(ev, td->writtenSet, nullptr, objectKey);
  KeyAfresh(ev, td->writeSet, td->writtenSet, objectKey);
  KeyAfresh(ev, td->readSet, nullptr, [&](KIVObject* value) {
    return kivpLookupIdKey(ev, static_cast<KIVPPersistentId*>(value));
  });
}

KIVPStorePlacement::KIVPStorePlacement(KIVPPersistentStorageMgr* storageMgr, PSMThreadData* td,
                                       KIVPStorageOperation* operation)
    : storageMgr_(storageMgr),
      td_(td),
      operation_(operation),
      outer_(operation != nullptr ? operation->placement : nullptr) {
  if (operation_ != nullptr) operation_->placement = this;
}

KIVPStorePlacement::~KIVPStorePlacement() {
  if (operation_ != nullptr) operation_->placement = outer_;
}

KIVPPersistentObject* KIVPStorePlacement::kivpNext(Environment* ev) {
  KIVPFrameworkLock lock;
  for (;;) {
    if (kivEnvHasException(ev)) return nullptr;
    kivpKeySetsAfterMoves(ev, td_, &movesSeen_);
    if (td_->writeSet->otpCount() == 0) {
      if (aside_.empty()) return nullptr;
      for (KIVPPersistentObject* object : aside_) AddUnlessHeld(ev, td_, object);
      aside_.clear();
      asideObjects_.clear();
      waiting_.clear();
      continue;
    }
    KIVObject* first = td_->writeSet->kivpGetFirstObject(ev);
    if (first == nullptr) return nullptr;
    assert(dynamic_cast<KIVPPersistentObject*>(first) != nullptr &&
           "only kivpAddChildIfNecessary fills the write set, with persistent objects");
    auto* object = static_cast<KIVPPersistentObject*>(first);
    if (waiting_.count(object->kivpGetIOGroup(ev)) == 0) return object;
    SetAside(ev, object);
  }
}

void KIVPStorePlacement::SetAside(Environment* ev, KIVPPersistentObject* object) {
  kivpExpectFrameworkMutexHeld();
  dictKeyCharPjw* lookup = kivpLookupObjectKey(ev, object);
  if (lookup != nullptr) td_->writeSet->dictRemove(lookup);
  kivpGuarded(ev, [&] {
    if (asideObjects_.insert(object).second) aside_.push_back(object);
  });
}

void KIVPStorePlacement::kivpBeginGroup(Environment* ev, KIVPPersistentObject* object) {
  writing_ = object;
  writingGroup_ = object->kivpGetIOGroup(ev);
  waitAsked_ = false;
}

bool KIVPStorePlacement::kivpEndGroup(Environment* ev) {
  KIVPPersistentObject* object = writing_;
  KIVPIOGroup* group = writingGroup_;
  bool asked = waitAsked_;
  writing_ = nullptr;
  writingGroup_ = nullptr;
  waitAsked_ = false;
  if (!asked || !kivpExceptionPending(ev, KIVP_FRAMEWORK_ERROR, kPlacementWaits)) return false;
  kivEnvClearException(ev);
  // The group is encoded anew when it is written: what this write noted no longer counts.
  for (auto& [targetGroup, noted] : references_) {
    std::erase_if(noted, [&](const Reference& reference) { return reference.referrer == object; });
  }
  KIVPFrameworkLock lock;
  kivpGuarded(ev, [&] {
    waiting_.insert(group);
    waitedOnce_.insert(group);
  });
  SetAside(ev, object);
  return true;
}

void KIVPStorePlacement::kivpRequeueReferrers(Environment* ev, KIVPIOGroup* group) {
  auto found = references_.find(group);
  if (found == references_.end()) return;
  std::vector<Reference> noted = std::move(found->second);
  references_.erase(found);
  // The group's new objects have their offsets for the rest of the store now.
  KIVPFrameworkLock lock;
  for (const Reference& reference : noted) {
    if (reference.target->kivpGetGroupOffset(ev) == reference.offset) continue;
    // Written again, the referrer's group names the object's new offset.
    dictKeyCharPjw* lookup = kivpLookupObjectKey(ev, reference.referrer);
    if (lookup != nullptr) td_->writtenSet->dictDiscard(lookup);
    AddUnlessHeld(ev, td_, reference.referrer);
  }
}

KIVPStorePlacement::ReferenceScope::ReferenceScope(KIVPStorageOperation* operation)
    : placement_(operation != nullptr ? operation->placement : nullptr) {
  if (placement_ == nullptr) return;
  previous_ = placement_->referencing_;
  placement_->referencing_ = true;
}

KIVPStorePlacement::ReferenceScope::~ReferenceScope() {
  if (placement_ != nullptr) placement_->referencing_ = previous_;
}

void KIVPStorePlacement::kivpAddedWhileWriting(Environment* ev, KIVPStorageOperation* operation,
                                               KIVPPersistentObject* object) {
  KIVPStorePlacement* placement = operation != nullptr ? operation->placement : nullptr;
  if (placement != nullptr && placement->referencing_ && placement->writing_ != nullptr) {
    placement->NoteReference(ev, object);
  }
}

void KIVPStorePlacement::NoteReference(Environment* ev, KIVPPersistentObject* target) {
  // Most references stay within the group being written, whose objects are placed already.
  KIVPIOGroup* group = target->kivpGetIOGroup(ev);
  if (group == writingGroup_ || group == nullptr || !target->kivpOffsetProvisional(ev)) return;
  {
    // Only a target this store is still to write can move before the store ends.
    KIVPFrameworkLock lock;
    if (Holds(ev, td_->writtenSet, target)) return;
    if (!Holds(ev, td_->writeSet, target) && asideObjects_.count(target) == 0) return;
  }
  if (waitedOnce_.count(writingGroup_) == 0 && Shared(ev, target)) {
    waitAsked_ = true;
    kivpRaiseFrameworkError(ev, kPlacementWaits,
                            "the group waits for a new object of another group to be placed");
    return;
  }
  kivpGuarded(ev, [&] {
    references_[group].push_back({target, target->kivpGetGroupOffset(ev), writing_});
  });
}

bool KIVPStorePlacement::Shared(Environment* ev, KIVPPersistentObject* target) {
  KIVPIOGroup* group = target->kivpGetIOGroup(ev);
  auto known = shared_.find(group);
  if (known != shared_.end()) return known->second;
  // A group of new objects placed by this process alone bears a name that the id assigner
  // gave this process: only one with a record, or an object given its identifier, makes
  // it a group that others may know.
  bool recorded = false;
  bool given = false;
  {
    KIVPFrameworkLock lock;
    Iterator* members = group->kivpNewIterator(ev);
    while (KIVObject* member =
               members != nullptr ? group->kivpNextObjectInGroup(ev, members) : nullptr) {
      auto* object = dynamic_cast<KIVPPersistentObject*>(member);
      if (object == nullptr) continue;
      recorded = object->kivpGetMIOffset(ev) >= 0;
      if (recorded) break;
      given = given || !object->kivpOffsetProvisional(ev);
    }
    if (members != nullptr) group->kivpFreeIterator(ev, members);
  }
  bool shared = recorded;
  if (!shared && given) {
    // Asked outside the framework mutex: the group manager may ask its file or database.
    KIVLocalEnvironment local;
    KIVPPersistentId* id = target->kivpGetPersistentId(local);
    char groupName[KIVP_ID_BUFFER_SIZE];
    if (id != nullptr && kivpConfinedGroupName(local, id, groupName)) {
      KIVOwned<KIVPIOGroupMgrAbstract> manager(storageMgr_->kivpNewGroupMgr(local, id));
      shared = manager != nullptr && !kivEnvHasException(local) &&
               manager->kivpGroupExists(local, groupName);
    }
  }
  kivpGuarded(ev, [&] { shared_.emplace(group, shared); });
  return shared;
}
