// Storing: the write set of the calling thread is filled with the object and, depth first,
// its registered persistent pointers; then the group of one object of the set after the
// other is written by the group manager the object's identifier names, and every object
// of a written group is counted as written. References the media write add to the write
// set while a group is written, so they are stored in the same operation.
#include <cstdint>
#include <unordered_set>

#include "framework/framework_mutex.h"
#include "framework/raise.h"
#include "framework/store_scope.h"
#include "kiv/iterator.h"
#include "kivp/errors.h"
#include "kivp/io_group.h"
#include "kivp/io_group_mgr_abstract.h"
#include "kivp/keyed_set.h"
#include "kivp/persistent_id.h"
#include "kivp/persistent_object.h"
#include "kivp/storage_manager.h"
#include "media/kept_file_copies.h"
#include "storage/storage_operations_common.h"
#include "storage/store_placement.h"

namespace {

// Visits each object at most once per outermost kivpPrepareWriteSet of an operation, so
// registered pointers that form a cycle end the traversal. The outermost call owns the
// operation's traversal and clears it at its end.
class TraversalVisit {
 public:
  explicit TraversalVisit(KIVPStorageOperation::Traversal* traversal) : traversal_(traversal) {
    if (!traversal_->running) {
      traversal_->running = true;
      owner_ = true;
    }
  }
  TraversalVisit(const TraversalVisit&) = delete;
  TraversalVisit& operator=(const TraversalVisit&) = delete;
  ~TraversalVisit() {
    if (!owner_) return;
    traversal_->running = false;
    traversal_->first = nullptr;
    traversal_->others.clear();
  }
  // True the first time obj (not null) is met in this traversal.
  bool first(KIVPPersistentObject* obj) {
    if (traversal_->first == nullptr) {
      traversal_->first = obj;
      return true;
    }
    return obj != traversal_->first && traversal_->others.insert(obj).second;
  }

 private:
  KIVPStorageOperation::Traversal* traversal_;
  bool owner_ = false;
};

// obj as a persistent object that may be stored: KIVP_ERR_NOT_PERSISTENT_OBJECT when it is not a
// persistent object, KIVP_ERR_OBJECT_UNDEFINED when it is undefined; null then.
KIVPPersistentObject* StorableObject(Environment* ev, KIVObject* obj) {
  KIVPPersistentObject* po = kivpAsPersistentObject(obj);
  if (po == nullptr) {
    kivpRaiseFrameworkError(ev, KIVP_ERR_NOT_PERSISTENT_OBJECT);
    return nullptr;
  }
  if (po->kivpCheckState(ev, KIVP_STATE_UNDEFINED)) {
    kivpRaiseFrameworkError(ev, KIVP_ERR_OBJECT_UNDEFINED);
    return nullptr;
  }
  return po;
}

// Moves obj from td's write set to its written set, its key along with it. The caller holds
// the framework mutex.
void MoveToWrittenSet(Environment* ev, PSMThreadData* td,
                      KIVPPersistentObject* obj) KIVP_REQUIRES_FRAMEWORK_MUTEX {
  kivpExpectFrameworkMutexHeld();
  dictKeyCharPjw* lookup = kivpLookupObjectKey(ev, obj);
  if (lookup == nullptr) return;
  KIVPSetKey key(static_cast<dictKeyCharPjw*>(td->writeSet->dictTakeKey(lookup)));
  if (td->writtenSet->dictFind(lookup) != nullptr) return;
  if (key == nullptr) key = kivpCopySetKey(ev, lookup);
  if (key == nullptr) return;
  if (td->writtenSet->dictAdd(key.release(), obj) == 0) kivpRaiseOutOfMemory(ev);
}

bool InWriteSet(Environment* ev, PSMThreadData* td, KIVPPersistentObject* obj) {
  KIVPFrameworkLock lock;
  dictKeyCharPjw* lookup = kivpLookupObjectKey(ev, obj);
  return lookup != nullptr && td->writeSet->dictFind(lookup) != nullptr;
}

// Closes the medium of a group write. A failure to close is reported unless the write
// itself failed, whose exception stays the one reported.
void FreeMediumAfterWrite(Environment* ev, KIVPIOGroupMgrAbstract* manager) {
  if (kivEnvHasException(ev)) {
    KIVLocalEnvironment local;
    manager->kivpFreeMediaInterface(local);
  } else {
    manager->kivpFreeMediaInterface(ev);
  }
}

}  // namespace

void KIVPPersistentStorageMgr::kivpStoreObjectWithoutChildren(Environment* ev, KIVObject* obj) {
  kivpGuarded(ev, [&] {
    PSMThreadData* td = kivpThreadRecord(this, ev);
    if (td == nullptr) return;
    KIVPWithoutChildrenScope withoutChildren(td);
    kivpStoreObject(ev, obj);
  });
}

void KIVPPersistentStorageMgr::kivpStoreObject(Environment* ev, KIVObject* obj) {
  kivpGuarded(ev, [&] {
    PSMThreadData* td = kivpThreadRecord(this, ev);
    if (td == nullptr) return;
    KIVPOperationScope operation(this, state_->nameSpaceMgr, td);
    // What the store writes goes to the files; no copy kept of them is used meanwhile.
    KIVPWritingScope writing(operation.get()->KeptCopies());
    bool nested;
    {
      KIVPFrameworkLock lock;
      nested = td->storing;
    }
    if (nested) {
      kivpAddObjectToWriteSet(ev, obj);
      return;
    }
    kivpSetPSMFlags(ev, KIVP_PSM_STORING_ON);
    // Whatever happens, the store ends with both sets empty and storing cleared: objects
    // a failed store left unwritten are not carried into the thread's next store, which
    // could otherwise meet them destroyed, or fail on them again and again.
    struct StoreEnding {
      KIVPPersistentStorageMgr* psm;
      PSMThreadData* td;
      ~StoreEnding() {
        {
          KIVPFrameworkLock lock;
          td->writtenSet->dictClear();
          td->writeSet->dictClear();
        }
        KIVLocalEnvironment local;
        psm->kivpSetPSMFlags(local, KIVP_PSM_STORING_OFF);
      }
    } ending{this, td};
    KIVPPersistentObject* po = StorableObject(ev, obj);
    if (po == nullptr) return;
    for (;;) {
      // Media with transactions commit what this store wrote to them together, at its end.
      KIVPStoreScope scope(operation.get());
      kivpPrepareWriteSet(ev, po);
      if (!kivEnvHasException(ev)) kivpStoreWriteSet(ev);
      if (!scope.kivpFinish(ev)) return;
      // Rolled back, with memory as before: the store runs again from its start, making
      // every decision afresh (the media's participants bound how often).
      kivEnvClearException(ev);
      KIVPFrameworkLock lock;
      td->writtenSet->dictClear();
      td->writeSet->dictClear();
    }
  });
}

void KIVPPersistentStorageMgr::kivpAddObjectToWriteSet(Environment* ev, KIVObject* obj) {
  kivpGuarded(ev, [&] {
    PSMThreadData* td = kivpThreadRecord(this, ev);
    if (td == nullptr) return;
    {
      KIVPFrameworkLock lock;
      if (state_->childrenDisabled || td->withoutChildren) return;
      if (!td->storing) {
        kivpRaiseFrameworkError(ev, KIVP_ERR_NOT_STORING);
        return;
      }
    }
    KIVPPersistentObject* po = StorableObject(ev, obj);
    if (po == nullptr) return;
    kivpPrepareWriteSet(ev, po);
    // A reference written to a new object of another group may have to wait for the
    // object's final offset.
    if (!kivEnvHasException(ev)) KIVPStorePlacement::kivpAddedWhileWriting(ev, td->operation, po);
  });
}

// A registered pointer is stored like an attribute reference: one that is not a
// persistent object, or is undefined (and so has no identifier), ends the store with
// KIVP_ERR_NOT_PERSISTENT_OBJECT or KIVP_ERR_OBJECT_UNDEFINED rather than being left out silently.
void KIVPPersistentStorageMgr::kivpPrepareWriteSet(Environment* ev, KIVPPersistentObject* obj) {
  kivpGuarded(ev, [&] {
    if (obj == nullptr) return;
    KIVPOperationScope operation(this, state_->nameSpaceMgr);
    TraversalVisit visit(&operation.get()->traversal);
    if (!visit.first(obj)) return;
    kivpAddChildIfNecessary(ev, obj);
    if (kivEnvHasException(ev)) return;
    int32_t count = obj->kivpPersistentPointerCount(ev);
    for (int32_t i = 0; i < count && !kivEnvHasException(ev); ++i) {
      KIVObject* child = obj->kivpGetNthPersistentPointer(ev, static_cast<uint32_t>(i));
      if (child == nullptr) continue;
      KIVPPersistentObject* storable = StorableObject(ev, child);
      if (storable != nullptr) kivpPrepareWriteSet(ev, storable);
    }
  });
}

void KIVPPersistentStorageMgr::kivpAddChildIfNecessary(Environment* ev, KIVPPersistentObject* obj) {
  kivpGuarded(ev, [&] {
    if (obj == nullptr) return;
    PSMThreadData* td = kivpThreadRecord(this, ev);
    if (td == nullptr) return;
    dictKeyCharPjw* lookup = kivpLookupObjectKey(ev, obj);
    if (kivEnvHasException(ev)) return;
    if (lookup == nullptr) {
      kivpRaiseFrameworkError(ev, KIVP_ERR_OBJECT_UNDEFINED);
      return;
    }
    KIVPFrameworkLock lock;
    if (td->writtenSet->dictFind(lookup) != nullptr) return;
    if (td->writeSet->dictFind(lookup) != nullptr) return;
    KIVPSetKey key = kivpCopySetKey(ev, lookup);
    if (key == nullptr) return;
    if (td->writeSet->dictAdd(key.release(), obj) == 0) kivpRaiseOutOfMemory(ev);
  });
}

void KIVPPersistentStorageMgr::kivpStoreWriteSet(Environment* ev) {
  kivpGuarded(ev, [&] {
    PSMThreadData* td = kivpThreadRecord(this, ev);
    if (td == nullptr) return;
    // Which group goes next, so that references name new objects' final offsets.
    KIVPStorePlacement placement(this, td, td->operation);
    for (;;) {
      KIVPPersistentObject* obj = placement.kivpNext(ev);
      if (obj == nullptr) return;
      KIVPPersistentId* id = obj->kivpGetPersistentId(ev);
      if (id == nullptr) {
        kivpRaiseFrameworkError(ev, KIVP_ERR_OBJECT_UNDEFINED);
        return;
      }
      char groupName[KIVP_ID_BUFFER_SIZE];
      if (!kivpConfinedGroupName(ev, id, groupName)) return;
      KIVOwned<KIVPIOGroupMgrAbstract> manager(kivpNewGroupMgr(ev, id));
      if (kivEnvHasException(ev)) continue;
      if (manager == nullptr) {
        kivpRaiseFrameworkError(ev, KIVP_ERR_NO_GROUP_MANAGER);
        continue;
      }
      manager->kivpNewMediaInterface(ev, groupName);
      if (kivEnvHasException(ev)) continue;
      placement.kivpBeginGroup(ev, obj);
      bool whole = manager->kivpWriteGroup(ev, obj);
      bool waits = placement.kivpEndGroup(ev);
      if (!waits && !kivEnvHasException(ev)) {
        KIVPIOGroup* group = whole ? obj->kivpGetIOGroup(ev) : nullptr;
        if (group != nullptr) {
          kivpRemoveIOGroupFromSet(ev, group);
          // An object that its group link names but that is not filed in the group
          // would otherwise stay first in the write set for ever.
          if (!kivEnvHasException(ev) && InWriteSet(ev, td, obj)) kivpRemoveObjectFromSet(ev, obj);
        } else {
          kivpRemoveObjectFromSet(ev, obj);
        }
        if (!kivEnvHasException(ev)) placement.kivpRequeueReferrers(ev, obj->kivpGetIOGroup(ev));
      }
      FreeMediumAfterWrite(ev, manager.get());
    }
  });
}

void KIVPPersistentStorageMgr::kivpRemoveIOGroupFromSet(Environment* ev, KIVPIOGroup* group) {
  kivpGuarded(ev, [&] {
    if (group == nullptr) return;
    PSMThreadData* td = kivpThreadRecord(this, ev);
    if (td == nullptr) return;
    KIVOwned<Iterator> iterator(kivCreateInstanceOf<Iterator>(IteratorNewClass(2, 1)));
    if (iterator == nullptr) {
      kivpRaiseOutOfMemory(ev);
      return;
    }
    KIVPFrameworkLock lock;
    iterator->iterStart(group);
    for (KIVObject* member = iterator->iterNext(); member != nullptr && !kivEnvHasException(ev);
         member = iterator->iterNext()) {
      if (auto* obj = dynamic_cast<KIVPPersistentObject*>(member)) MoveToWrittenSet(ev, td, obj);
    }
  });
}

void KIVPPersistentStorageMgr::kivpRemoveObjectFromSet(Environment* ev, KIVPPersistentObject* obj) {
  kivpGuarded(ev, [&] {
    if (obj == nullptr) return;
    PSMThreadData* td = kivpThreadRecord(this, ev);
    if (td == nullptr) return;
    KIVPFrameworkLock lock;
    MoveToWrittenSet(ev, td, obj);
  });
}
