#include "storage/storage_operations_common.h"

#include <cerrno>

#include "framework/framework_mutex.h"
#include "framework/group_confinement.h"
#include "framework/raise.h"
#include "kiv/class.h"
#include "kivp/errors.h"
#include "kivp/framework_entry.h"
#include "kivp/name_space_mgr.h"
#include "kivp/persistent_id.h"
#include "kivp/persistent_object.h"

namespace {

KIVPSetKey NewKey(Environment* ev) {
  KIVPSetKey key(kivCreateInstanceOf<dictKeyCharPjw>(dictKeyCharPjwNewClass(2, 1)));
  if (key == nullptr) kivpRaiseOutOfMemory(ev);
  return key;
}

}  // namespace

KIVPSetKey kivpMakeIdKey(Environment* ev, KIVPPersistentId* id) {
  if (id == nullptr) return nullptr;
  KIVPSetKey key = NewKey(ev);
  if (key == nullptr) return nullptr;
  size_t length = 0;
  uint32_t hash = 0;
  const char* idString = id->kivpIdStringWithHash(ev, &length, &hash);
  key->dictKeyCharPjwSet(idString, length, hash);
  return key;
}

KIVPSetKey kivpMakeObjectKey(Environment* ev, KIVPPersistentObject* obj) {
  if (obj == nullptr) return nullptr;
  KIVPFrameworkLock lock;
  KIVPPersistentId* id = obj->kivpGetPersistentId(ev);
  if (id == nullptr) return nullptr;
  return kivpMakeIdKey(ev, id);
}

PSMThreadData* kivpThreadRecord(KIVPPersistentStorageMgr* psm, Environment* ev) {
  PSMThreadData* td = psm->kivpPSMGetThreadData(ev);
  if (td == nullptr && !kivEnvHasException(ev)) kivpRaiseOutOfMemory(ev);
  return td;
}

KIVPWithoutChildrenScope::KIVPWithoutChildrenScope(PSMThreadData* td) : td_(td) {
  KIVPFrameworkLock lock;
  previous_ = td_->withoutChildren;
  td_->withoutChildren = true;
}

KIVPWithoutChildrenScope::~KIVPWithoutChildrenScope() {
  KIVPFrameworkLock lock;
  td_->withoutChildren = previous_;
}

KIVPPersistentObject* kivpAsPersistentObject(KIVObject* obj) {
  KIVClass* persistentClass = kivLookupClass(kivClassMgr(), kivpPersistentObjId, 0, 0);
  if (!kivIsOfClass(obj, persistentClass)) return nullptr;
  return dynamic_cast<KIVPPersistentObject*>(obj);
}

KIVPPersistentObject* kivpFindInMemory(KIVPNameSpaceMgr* held, Environment* ev,
                                       KIVPPersistentId* id) {
  KIVPNameSpaceMgr* nameSpace = held != nullptr ? held : kivpNameSpaceMgr;
  return nameSpace != nullptr ? nameSpace->kivpFindPersistentObjectById(ev, id) : nullptr;
}

bool kivpConfinedGroupName(Environment* ev, KIVPPersistentId* id, char* groupName) {
  id->kivpGetIOGroupName(ev, groupName);
  return kivpGroupConfined(ev, groupName);
}
