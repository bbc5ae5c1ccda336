// The storage manager's side of object references in media (media/object_references.h).
#include <cstdint>
#include <string_view>

#include "framework/framework_mutex.h"
#include "kivp/name_space_mgr.h"
#include "kivp/persistent_object.h"
#include "storage/storage_manager_state.h"
#include "storage/storage_operation.h"
#include "storage/storage_references.h"
#include "storage/store_placement.h"

KIVPStorageOperation* KIVPStorageReferences::Operation() {
  if (operation_ != nullptr) return operation_;
  PSMThreadData* td = storageMgr_->kivpPSMGetThreadData(KIVLocalEnvironment());
  return td != nullptr ? td->operation : nullptr;
}

void KIVPStorageReferences::kivpReferenceWritten(Environment* ev, KIVObject* object) {
  // A reference to a new object of another group may have to wait for its final offset.
  KIVPStorePlacement::ReferenceScope reference(Operation());
  storageMgr_->kivpAddObjectToWriteSet(ev, object);
}

KIVPPersistentObject* KIVPStorageReferences::kivpReferenceRead(Environment* ev,
                                                               KIVPPersistentId* id) {
  KIVPPersistentObject* found = storageMgr_->kivpRestoreObject(ev, id);
  // The read set keeps the identifier it is given: the object's own, which outlives the
  // restore, not the caller's.
  if (!kivEnvHasException(ev) && found != nullptr) {
    storageMgr_->kivpAddIdToReadSet(ev, found->kivpGetPersistentId(ev));
  }
  return found;
}

KIVPPersistentObject* KIVPStorageReferences::kivpReferenceReadInMemory(Environment* ev,
                                                                       std::string_view groupName,
                                                                       int32_t groupOffset) {
  PSMThreadData* td = storageMgr_->kivpPSMGetThreadData(ev);
  if (td == nullptr) return nullptr;
  {
    KIVPFrameworkLock lock;
    if (!td->restoring) return nullptr;
  }
  // The name space kivpRestoreObject looks in first, which answers by group name and offset.
  if (nameSpace_ == nullptr) return nullptr;
  KIVPPersistentObject* found = nameSpace_->kivpFindPersistentObject(ev, groupName, groupOffset);
  // A stored reference names a new object of this process only once that object is stored:
  // until then the restore asks the group whom the offset belongs to.
  if (found != nullptr && found->kivpOffsetProvisional(ev)) return nullptr;
  if (found != nullptr && !kivEnvHasException(ev)) {
    storageMgr_->kivpAddIdToReadSet(ev, found->kivpGetPersistentId(ev));
  }
  return found;
}
