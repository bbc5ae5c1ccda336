/*
 * Supplies the set keys, thread record and operation context that the storage operations share.
 * Searching a set uses the thread's one reusable look-up key, while adding an entry needs a copy
 * from kivpCopySetKey. The scopes keep their state in the thread's record and undo it on
 * destruction, so nested ones must end in reverse order.
 */
#include "storage/storage_operations_common.h"

#include <atomic>
#include <cerrno>

#include "framework/framework_mutex.h"
#include "framework/group_confinement.h"
#include "framework/raise.h"
#include "kiv/class.h"
#include "kiv/lookup_key.h"
#include "kivp/errors.h"
#include "kivp/framework_entry.h"
#include "kivp/name_space_mgr.h"
#include "kivp/persistent_id.h"
#include "kivp/persistent_object.h"

dictKeyCharPjw* kivpLookupKey(Environment* ev, const char* text, size_t length, uint32_t hash) {
  dictKeyCharPjw* key = kivThreadLookupKey<dictKeyCharPjw>(dictKeyCharPjwNewClass);
  if (key == nullptr) {
    kivpRaiseOutOfMemory(ev);
    return nullptr;
  }
  bool set = kivpGuarded(ev, false, [&] {
    key->dictKeyCharPjwSet(text, length, hash);
    return true;
  });
  // On failure the exception stays pending and the key is not freed, since it remains the thread's
  // for the next look-up.
  return set ? key : nullptr;
}

dictKeyCharPjw* kivpLookupIdKey(Environment* ev, KIVPPersistentId* id) {
  if (id == nullptr) return nullptr;
  size_t length = 0;
  uint32_t hash = 0;
  const char* idString = id->kivpIdStringWithHash(ev, &length, &hash);
  return kivpLookupKey(ev, idString, length, hash);
}

dictKeyCharPjw* kivpLookupObjectKey(Environment* ev, KIVPPersistentObject* obj) {
  if (obj == nullptr) return nullptr;
  KIVPFrameworkLock lock;
  KIVPPersistentId* id = obj->kivpGetPersistentId(ev);
  if (id == nullptr) return nullptr;
  return kivpLookupIdKey(ev, id);
}

KIVPSetKey kivpCopySetKey(Environment* ev, dictKeyCharPjw* key) {
  KIVPSetKey copy(kivCreateInstanceOf<dictKeyCharPjw>(dictKeyCharPjwNewClass(2, 1)));
  if (copy == nullptr) {
    kivpRaiseOutOfMemory(ev);
    return copy;
  }
  bool set = kivpGuarded(ev, false, [&] {
    copy->dictKeyCharPjwSet(key);
    return true;
  });
  // A key that did not get its text must not reach a set, so it is destroyed and the caller sees
  // null.
  if (!set) copy.reset();
  return copy;
}

PSMThreadData* kivpThreadRecord(KIVPPersistentStorageMgr* psm, Environment* ev) {
  PSMThreadData* td = psm->kivpPSMGetThreadData(ev);
  // Raised only when nothing is pending, so that an earlier error keeps its own code.
  if (td == nullptr && !kivEnvHasException(ev)) kivpRaiseOutOfMemory(ev);
  return td;
}

KIVPOperationScope::KIVPOperationScope(KIVPPersistentStorageMgr* psm, KIVPNameSpaceMgr* nameSpace,
                                       PSMThreadData* td)
    : td_(td) {
  // The record's operation is the thread's own: no other thread reads or sets it.
  if (td_ != nullptr && td_->operation != nullptr) {
    // A nested scope leaves own_ empty, which later tells its destructor that the record is not
    // its to clear.
    running_ = td_->operation;
    return;
  }
  own_.emplace(psm, nameSpace);
  running_ = &*own_;
  if (td_ != nullptr) td_->operation = running_;
}

KIVPOperationScope::KIVPOperationScope(KIVPPersistentStorageMgr* psm, KIVPNameSpaceMgr* nameSpace)
    : KIVPOperationScope(psm, nameSpace, psm->kivpPSMGetThreadData(KIVLocalEnvironment())) {}

KIVPOperationScope::~KIVPOperationScope() {
  // The record is cleared before own_ is destroyed as a member, so it never points to a context
  // that is gone.
  if (own_.has_value() && td_ != nullptr) td_->operation = nullptr;
}

KIVPWithoutChildrenScope::KIVPWithoutChildrenScope(PSMThreadData* td) : td_(td) {
  KIVPFrameworkLock lock;
  previous_ = td_->withoutChildren;
  td_->withoutChildren = true;
}

KIVPWithoutChildrenScope::~KIVPWithoutChildrenScope() {
  KIVPFrameworkLock lock;
  // Nested in a scope that set true, this puts back true; only the outer one returns the flag to
  // false.
  td_->withoutChildren = previous_;
}

KIVPPersistentObject* kivpAsPersistentObject(KIVObject* obj) {
  // A class once registered stays so, under the same name, for as long as the process runs.
  static std::atomic<KIVClass*> known{nullptr};
  KIVClass* persistentClass = known.load(std::memory_order_acquire);
  if (persistentClass == nullptr) {
    persistentClass = kivLookupClass(kivClassMgr(), kivpPersistentObjId, 0, 0);
    // A failed look-up is not remembered, so the next call tries again; threads that race here
    // store the same class.
    if (persistentClass != nullptr) known.store(persistentClass, std::memory_order_release);
  }
  if (!kivIsOfClass(obj, persistentClass)) return nullptr;
  return dynamic_cast<KIVPPersistentObject*>(obj);
}

KIVPPersistentObject* kivpFindInMemory(KIVPNameSpaceMgr* held, Environment* ev,
                                       KIVPPersistentId* id) {
  return held != nullptr ? held->kivpFindPersistentObjectById(ev, id) : nullptr;
}

bool kivpConfinedGroupName(Environment* ev, KIVPPersistentId* id, char* groupName) {
  // The name is filled in before the check, so groupName is written even when the answer is false.
  id->kivpGetIOGroupName(ev, groupName);
  return kivpGroupConfined(ev, groupName);
}
