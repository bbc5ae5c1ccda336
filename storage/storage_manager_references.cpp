// The storage manager's side of object references in media (media/object_references.h).
#include <cerrno>
#include <cstdint>
#include <string_view>

#include "framework/framework_mutex.h"
#include "framework/operation.h"
#include "kivp/errors.h"
#include "kivp/framework_entry.h"
#include "kivp/name_space_mgr.h"
#include "kivp/persistent_object.h"
#include "kivp/storage_manager.h"
#include "storage/storage_references.h"
#include "storage/store_placement.h"

KIVPReferenceSink* kivpReferenceSink(KIVPOperation* operation) {
  // For a medium used outside the storage manager's operations; holds nothing of its own.
  static KIVPStorageReferences framework(nullptr, nullptr);
  KIVPReferenceSink* sink = operation != nullptr ? operation->References() : nullptr;
  return sink != nullptr ? sink : &framework;
}

KIVPPersistentStorageMgr* KIVPStorageReferences::StorageManager(Environment* ev) {
  if (storageMgr_ != nullptr) return storageMgr_;
  KIVPPersistentStorageMgr* storageMgr = nullptr;
  KIVPNameSpaceMgr* nameSpaceMgr = nullptr;
  if (kivpInitPersistenceFW(&storageMgr, &nameSpaceMgr) != 0 || storageMgr == nullptr) {
    kivpRaiseException(ev, KIVP_SYSTEM_ERROR, ENOMEM);
    return nullptr;
  }
  return storageMgr;
}

void KIVPStorageReferences::kivpReferenceWritten(Environment* ev, KIVObject* object) {
  KIVPPersistentStorageMgr* storageMgr = StorageManager(ev);
  // A reference to a new object of another group may have to wait for its final offset.
  KIVPStorePlacement::ReferenceScope reference;
  if (storageMgr != nullptr) storageMgr->kivpAddObjectToWriteSet(ev, object);
}

KIVPPersistentObject* KIVPStorageReferences::kivpReferenceRead(Environment* ev,
                                                               KIVPPersistentId* id) {
  KIVPPersistentStorageMgr* storageMgr = StorageManager(ev);
  if (storageMgr == nullptr) return nullptr;
  KIVPPersistentObject* found = storageMgr->kivpRestoreObject(ev, id);
  // The read set keeps the identifier it is given: the object's own, which outlives the
  // restore, not the caller's.
  if (!kivEnvHasException(ev) && found != nullptr) {
    storageMgr->kivpAddIdToReadSet(ev, found->kivpGetPersistentId(ev));
  }
  return found;
}

KIVPPersistentObject* KIVPStorageReferences::kivpReferenceReadInMemory(Environment* ev,
                                                                       std::string_view groupName,
                                                                       int32_t groupOffset) {
  KIVPPersistentStorageMgr* storageMgr = StorageManager(ev);
  if (storageMgr == nullptr) return nullptr;
  PSMThreadData* td = storageMgr->kivpPSMGetThreadData(ev);
  if (td == nullptr) return nullptr;
  {
    KIVPFrameworkLock lock;
    if (!td->restoring) return nullptr;
  }
  // The name space kivpRestoreObject looks in first, which answers by group name and offset.
  KIVPNameSpaceMgr* nameSpace = nameSpace_ != nullptr ? nameSpace_ : kivpNameSpaceMgr;
  if (nameSpace == nullptr) return nullptr;
  KIVPPersistentObject* found = nameSpace->kivpFindPersistentObject(ev, groupName, groupOffset);
  // A stored reference names a new object of this process only once that object is stored:
  // until then the restore asks the group whom the offset belongs to.
  if (found != nullptr && found->kivpOffsetProvisional(ev)) return nullptr;
  if (found != nullptr && !kivEnvHasException(ev)) {
    storageMgr->kivpAddIdToReadSet(ev, found->kivpGetPersistentId(ev));
  }
  return found;
}
