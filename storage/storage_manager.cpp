// The storage manager's class, its data and flags, the per-thread records and the making
// of group managers. The store, restore, existence and deletion operations live in their
// own files.
#include "kivp/storage_manager.h"
#include "framework/raise.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <new>
#include <string>

#include "framework/class_lineage.h"
#include "framework/framework_mutex.h"
#include "framework/framework_state.h"
#include "kiv/memory.h"
#include "kiv/single_instance.h"
#include "kiv/thread.h"
#include "kivp/ascii_group_mgr.h"
#include "kivp/binary_group_mgr.h"
#include "kivp/errors.h"
#include "kivp/framework_entry.h"
#include "kivp/io_group_mgr_abstract.h"
#include "kivp/keyed_set.h"
#include "kivp/name_space_mgr.h"
#include "kivp/persistent_id.h"
#include "storage/storage_manager_state.h"
#include "storage/storage_operation.h"

namespace {

// The table starts with one entry for each of the first 257 thread numbers and grows when
// a higher number turns up.
constexpr size_t kInitialThreadEntries = 257;

// The sets of a record, in the order they are made.
KIVPKeyedSet* PSMThreadData::*const kRecordSets[] = {
    &PSMThreadData::writeSet,
    &PSMThreadData::writtenSet,
    &PSMThreadData::readSet,
};

void ReleaseRecord(PSMThreadData* record) {
  if (record == nullptr) return;
  for (KIVPKeyedSet* PSMThreadData::*set : kRecordSets) kivDestroyObject(record->*set);
  kivMemFree(record);
}

// A record with three empty sets and every flag false, or null when memory is out.
PSMThreadData* NewRecord() {
  auto* record = static_cast<PSMThreadData*>(kivMemAllocZeroed(1, sizeof(PSMThreadData)));
  if (record == nullptr) return nullptr;
  KIVClass* setClass = KIVPKeyedSetNewClass(2, 1);
  for (KIVPKeyedSet* PSMThreadData::*set : kRecordSets) {
    record->*set = kivCreateInstanceOf<KIVPKeyedSet>(setClass);
    if (record->*set == nullptr) {
      ReleaseRecord(record);
      return nullptr;
    }
    (record->*set)->dictInit(kivpTblSize);
  }
  record->withoutChildren = false;
  record->storing = false;
  record->restoring = false;
  return record;
}

// Empties a record's sets and clears its flags.
void ClearRecord(PSMThreadData* record) {
  for (KIVPKeyedSet* PSMThreadData::*set : kRecordSets) (record->*set)->dictClear();
  record->withoutChildren = false;
  record->storing = false;
  record->restoring = false;
}

// A token unique to the calling thread and never given to another thread, unlike thread
// numbers, which are handed back when a thread ends.
uint64_t CurrentThreadToken() {
  static std::atomic<uint64_t> next{1};
  thread_local uint64_t token = 0;
  if (token == 0) token = next.fetch_add(1, std::memory_order_relaxed);
  return token;
}

struct ThreadFlag {
  int16_t flag;
  bool PSMThreadData::*field;
  bool value;
};

constexpr ThreadFlag kThreadFlags[] = {
    {KIVP_PSM_STORING_ON, &PSMThreadData::storing, true},
    {KIVP_PSM_STORING_OFF, &PSMThreadData::storing, false},
    {KIVP_PSM_RESTORING_ON, &PSMThreadData::restoring, true},
    {KIVP_PSM_RESTORING_OFF, &PSMThreadData::restoring, false},
};

// The group manager class named name, any version, or null. The name comes from an
// identifier, perhaps read from a file: only a group manager class is handed out, never an
// arbitrary class that happens to have that name. A class once registered stays so under
// its name, so the class last found on the thread serves while the name is the same.
KIVClass* GroupManagerClass(const char* name) {
  thread_local std::string lastName;
  thread_local KIVClass* lastFound = nullptr;
  if (lastFound != nullptr && lastName == name) return lastFound;
  KIVClass* found = kivLookupClassByName(name);
  if (!kivpClassDerivesFrom(found, KIVPIOGroupMgrAbstractNewClass(2, 1))) return nullptr;
  try {
    lastName = name;
    lastFound = found;
  } catch (const std::bad_alloc&) {
    lastFound = nullptr;  // found stands; it is only not remembered
  }
  return found;
}

}  // namespace

// kivCreateInstance reports a state that cannot be made as memory out, as for the object.
KIVPPersistentStorageMgr::KIVPPersistentStorageMgr() : state_(new State) {}

KIVPPersistentStorageMgr::~KIVPPersistentStorageMgr() { delete state_; }

void KIVPPersistentStorageMgr::kivInit() {
  // The name space manager is made before the framework mutex is taken: its metaclass
  // holds its own lock while the instance initialises, and that initialisation takes the
  // framework mutex, so taking the two the other way round could deadlock.
  auto* nameSpaceMgr = kivCreateInstanceOf<KIVPNameSpaceMgr>(KIVPNameSpaceMgrNewClass(2, 1));
  {
    KIVPFrameworkLock hold;
    state_->childrenDisabled = false;
    kivpPersistentStorageMgr = this;
    state_->nameSpaceMgr = nameSpaceMgr;
    kivpNameSpaceMgr = nameSpaceMgr;
    try {
      state_->threadData.resize(kInitialThreadEntries, nullptr);
    } catch (const std::bad_alloc&) {
      // The table grows on first use instead.
    }
    KIVLocalEnvironment ev;
    kivpPSMInitThreadData(ev);
  }
  KIVPAsciiNewClass(0, 0);
  KIVPBinaryNewClass(0, 0);
}

void KIVPPersistentStorageMgr::kivUninit() {
  KIVPNameSpaceMgr* nameSpaceMgr = nullptr;
  {
    KIVPFrameworkLock hold;
    nameSpaceMgr = state_->nameSpaceMgr;
    state_->nameSpaceMgr = nullptr;
    kivpForgetManagers(this, nameSpaceMgr);
    KIVLocalEnvironment ev;
    kivpPSMUninitThreadData(ev);
  }
  // Outside the mutex for the reason given in kivInit.
  kivDestroyObject(nameSpaceMgr);
}

void KIVPPersistentStorageMgr::kivpSetPSMFlags(Environment* ev, int16_t flag) {
  if (flag == KIVP_PSM_DISABLE_CHILDREN || flag == KIVP_PSM_ENABLE_CHILDREN) {
    KIVPFrameworkLock hold;
    state_->childrenDisabled = flag == KIVP_PSM_DISABLE_CHILDREN;
    return;
  }
  for (const ThreadFlag& entry : kThreadFlags) {
    if (entry.flag != flag) continue;
    PSMThreadData* record = kivpPSMGetThreadData(ev);
    if (record == nullptr) return;
    KIVPFrameworkLock hold;
    record->*entry.field = entry.value;
    return;
  }
}

KIVPIOGroupMgrAbstract* KIVPPersistentStorageMgr::kivpNewGroupMgr(Environment* ev,
                                                                  KIVPPersistentId* id) {
  if (id == nullptr) {
    kivpRaiseFrameworkError(ev, KIVP_ERR_NO_GROUP_MANAGER);
    return nullptr;
  }
  char managerClass[KIVP_ID_BUFFER_SIZE];
  KIVClass* found = GroupManagerClass(id->kivpGetIOGroupMgrClassName(ev, managerClass));
  if (found == nullptr) {
    kivpRaiseFrameworkError(ev, KIVP_ERR_NO_GROUP_MANAGER);
    return nullptr;
  }
  auto* manager = kivCreateInstanceOf<KIVPIOGroupMgrAbstract>(found);
  if (manager == nullptr) {
    kivpRaiseOutOfMemory(ev);
    return nullptr;
  }
  // Inside an operation of this thread the manager works for it; otherwise for its own.
  if (PSMThreadData* td = kivpPSMGetThreadData(KIVLocalEnvironment())) {
    manager->kivpUseOperation(td->operation);
  }
  return manager;
}

void KIVPPersistentStorageMgr::kivpPSMInitThreadData(Environment*) {
  KIVPFrameworkLock hold;
  std::fill(state_->threadData.begin(), state_->threadData.end(), nullptr);
}

void KIVPPersistentStorageMgr::kivpPSMUninitThreadData(Environment*) {
  KIVPFrameworkLock hold;
  for (PSMThreadData*& record : state_->threadData) {
    ReleaseRecord(record);
    record = nullptr;
  }
}

// Thread numbers are never shared by two live threads, so neither is a record. A record
// stays when its thread ends (the table holds no more records than threads were ever
// alive at once); the next thread given the same number takes it over, emptied, so that
// nothing a thread left behind, such as a flag set through kivpSetPSMFlags, reaches it.
PSMThreadData* KIVPPersistentStorageMgr::kivpPSMGetThreadData(Environment* ev) {
  size_t number = static_cast<size_t>(kivCurrentThreadId());
  uint64_t token = CurrentThreadToken();
  KIVPFrameworkLock hold;
  bool grown = kivpGuarded(ev, false, [&] {
    kivpExpectFrameworkMutexHeld();
    if (number >= state_->threadData.size()) state_->threadData.resize(number + 1, nullptr);
    if (number >= state_->threadOwners.size())
      state_->threadOwners.resize(state_->threadData.size(), 0);
    return true;
  });
  if (!grown) return nullptr;
  PSMThreadData*& entry = state_->threadData[number];
  if (entry == nullptr) {
    entry = NewRecord();
    if (entry == nullptr) {
      kivpRaiseOutOfMemory(ev);
      return nullptr;
    }
  } else if (state_->threadOwners[number] != token) {
    ClearRecord(entry);
  }
  state_->threadOwners[number] = token;
  return entry;
}

KIV_DEFINE_CLASS(KIVPPersistentStorageMgr, KIVObjectNewClass(1, 4),
                 KIVMSingleInstanceNewClass(2, 1))
