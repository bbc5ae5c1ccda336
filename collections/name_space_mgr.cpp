#include "kivp/name_space_mgr.h"

#include <cerrno>
#include <new>

#include "framework/framework_mutex.h"
#include "framework/raise.h"
#include "kiv/dict_key_char.h"
#include "kiv/owned.h"
#include "kiv/single_instance.h"
#include "kivp/errors.h"
#include "kivp/framework_entry.h"
#include "kivp/io_group.h"
#include "kivp/persistent_id.h"
#include "kivp/persistent_object.h"

namespace {

// A plain string key holding name; raises (1, ENOMEM) and yields null when memory is out.
KIVOwned<dictKeyChar> NewNameKey(Environment* ev, const char* name) {
  KIVOwned<dictKeyChar> key(kivCreateInstanceOf<dictKeyChar>(dictKeyCharNewClass(2, 1)));
  if (key == nullptr) {
    kivpRaiseOutOfMemory(ev);
    return key;
  }
  key->dictKeyCharSet(name);
  return key;
}

// A plain string key holding group's name. Expects the framework mutex held.
KIVOwned<dictKeyChar> NewGroupKey(Environment* ev,
                                  KIVPIOGroup* group) KIVP_REQUIRES_FRAMEWORK_MUTEX {
  char name[KIVP_ID_BUFFER_SIZE];
  return NewNameKey(ev, group->kivpGetGroupName(ev, name));
}

}  // namespace

KIVPPersistentObject* KIVPNameSpaceMgr::kivpFindPersistentObjectById(Environment* ev,
                                                                     KIVPPersistentId* id) {
  // Under the mutex: readers of one group that share it join shells to it meanwhile.
  KIVPFrameworkLock lock;
  KIVPIOGroup* group = kivpFindGroupById(ev, id);
  if (group == nullptr) return nullptr;
  return dynamic_cast<KIVPPersistentObject*>(group->kivpFindById(ev, id));
}

KIVPPersistentObject* KIVPNameSpaceMgr::kivpFindPersistentObject(Environment* ev,
                                                                 std::string_view groupName,
                                                                 int32_t groupOffset) {
  KIVPFrameworkLock lock;
  KIVPIOGroup* group = FindGroup(ev, groupName);
  if (group == nullptr) return nullptr;
  return dynamic_cast<KIVPPersistentObject*>(group->kivpFindByKey(ev, groupOffset));
}

KIVPIOGroup* KIVPNameSpaceMgr::kivpFindGroupById(Environment* ev, KIVPPersistentId* id) {
  if (id == nullptr) return nullptr;
  char name[KIVP_ID_BUFFER_SIZE];
  id->kivpGetIOGroupName(ev, name);
  return FindGroup(ev, name);
}

KIVPIOGroup* KIVPNameSpaceMgr::FindGroup(Environment* ev, std::string_view name) {
  KIVPFrameworkLock lock;
  if (groupTable_ == nullptr) return nullptr;
  if (lastFound_ != nullptr && name == lastFoundName_) return lastFound_;
  // One key serves every look-up, so that a look-up makes no object. Guarded by the
  // framework mutex; made on first use and never destroyed.
  static dictKeyChar* lookupKey = nullptr;
  if (lookupKey == nullptr) {
    lookupKey = NewNameKey(ev, "").release();
    if (lookupKey == nullptr) return nullptr;
  }
  bool set = kivpGuarded(ev, false, [&] {
    lookupKey->dictKeyCharSet(name.data(), name.size());
    return true;
  });
  if (!set) return nullptr;
  auto* found = static_cast<KIVPIOGroup*>(groupTable_->dictFind(lookupKey));
  if (found == nullptr) return nullptr;
  try {
    lastFoundName_.assign(name);
    lastFound_ = found;
  } catch (const std::bad_alloc&) {
    ForgetLastFound();  // the answer stands; it is only not remembered
  }
  return found;
}

void KIVPNameSpaceMgr::ForgetLastFound() {
  lastFound_ = nullptr;
  lastFoundName_.clear();
}

void KIVPNameSpaceMgr::kivpRegisterGroup(Environment* ev, KIVPIOGroup* group) {
  if (group == nullptr) return;
  KIVPFrameworkLock lock;
  KIVOwned<dictKeyChar> key = NewGroupKey(ev, group);
  if (key == nullptr) return;
  if (groupTable_ == nullptr) {
    kivpRaiseOutOfMemory(ev);
    return;
  }
  if (groupTable_->dictFind(key.get()) != nullptr) {
    kivpRaiseFrameworkError(ev, KIVP_ERR_GROUP_ALREADY_REGISTERED);
    return;
  }
  ForgetLastFound();
  // The table takes the key, and destroys it itself when it cannot store it, which after
  // the look-up above only happens when memory is out.
  if (groupTable_->dictAdd(key.release(), group) == 0) {
    kivpRaiseOutOfMemory(ev);
  }
}

void KIVPNameSpaceMgr::kivpUnRegisterGroup(Environment* ev, KIVPIOGroup* group) {
  if (group == nullptr) return;
  KIVPFrameworkLock lock;
  ForgetLastFound();
  KIVOwned<dictKeyChar> key = NewGroupKey(ev, group);
  if (key == nullptr) return;
  if (groupTable_ != nullptr) groupTable_->dictDiscard(key.get());
}

void KIVPNameSpaceMgr::kivInit() {
  KIVPFrameworkLock lock;
  groupTable_ = kivCreateInstanceOf<Dictionary>(DictionaryNewClass(2, 1));
  if (groupTable_ != nullptr) groupTable_->dictInit(static_cast<unsigned long>(kivpTblSize));
}

void KIVPNameSpaceMgr::kivUninit() {
  KIVPFrameworkLock lock;
  kivDestroyObject(groupTable_);
  groupTable_ = nullptr;
  ForgetLastFound();
}

void KIVPNameSpaceMgr::kivDumpSelfInt(long level) { KIVObject::kivDumpSelfInt(level); }

KIV_DEFINE_CLASS(KIVPNameSpaceMgr, KIVObjectNewClass(1, 4), KIVMSingleInstanceNewClass(2, 1))
