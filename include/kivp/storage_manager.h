// KIVPPersistentStorageMgr, the application's entry point for storing, restoring,
// testing and deleting persistent objects. One instance (metaclass KIVMSingleInstance),
// reachable through kivpPersistentStorageMgr. For every operation it makes an IO group
// manager of the class the object's identifier names, lets it read or write the object's
// whole group, and destroys it. Each thread works in its own record of sets and flags,
// so stores and restores on different threads run side by side.
#ifndef KIVP_STORAGE_MANAGER_H
#define KIVP_STORAGE_MANAGER_H

#include <cstdint>

#include "kiv/class_records.h"
#include "kiv/environment.h"

class KIVPIOGroup;
class KIVPIOGroupMgrAbstract;
class KIVPPersistentId;
class KIVPPersistentObject;

// One thread's working sets and flags, handed out by kivpPSMGetThreadData. Its fields
// are the library's own, not declared here.
struct PSMThreadData;

// Values of kivpSetPSMFlags.
enum : int16_t {
  KIVP_PSM_DISABLE_CHILDREN = 1,
  KIVP_PSM_ENABLE_CHILDREN = 2,
  KIVP_PSM_STORING_ON = 3,
  KIVP_PSM_STORING_OFF = 4,
  KIVP_PSM_RESTORING_ON = 5,
  KIVP_PSM_RESTORING_OFF = 6,
};

// The storage manager: stores, restores, tests and deletes objects.
class KIV_EXPORT KIVPPersistentStorageMgr : public KIVObject {
 public:
  // Stores obj with every object it reaches through registered persistent pointers and
  // attribute references. Inside a store running on the thread, only adds obj to it.
  // KIVP_ERR_NOT_PERSISTENT_OBJECT when obj is not a persistent object, KIVP_ERR_OBJECT_UNDEFINED
  // when it is undefined; the same for a registered pointer or a reference it reaches. A store that
  // fails leaves nothing for the thread's next store: groups written before the failure stay
  // written.
  virtual void kivpStoreObject(Environment* ev, KIVObject* obj);
  // Restores the object id names and the objects it refers to; returns it, or null.
  virtual KIVPPersistentObject* kivpRestoreObject(Environment* ev, KIVPPersistentId* id);
  // As kivpStoreObject, without following attribute references.
  virtual void kivpStoreObjectWithoutChildren(Environment* ev, KIVObject* obj);
  // Restores the object and its registered persistent pointers only.
  virtual KIVPPersistentObject* kivpRestoreObjectWithoutChildren(Environment* ev,
                                                                 KIVPPersistentId* id);
  // Destroys the object if it is in memory, and marks its entry in its group file deleted.
  virtual void kivpDeleteObject(Environment* ev, KIVPPersistentId* id);
  // Whether id's group file exists and lists a live object with id's offset.
  virtual bool kivpObjectExists(Environment* ev, KIVPPersistentId* id);
  // Adds obj and its registered pointers to the running store (the media call it for
  // each reference written). KIVP_ERR_NOT_STORING outside a store.
  virtual void kivpAddObjectToWriteSet(Environment* ev, KIVObject* obj);
  // The object in memory, created from its group file if needed (data maybe unread).
  virtual KIVPPersistentObject* kivpRestoreObjectToNameSpace(Environment* ev, KIVPPersistentId* id);
  // Schedules id in the running restore; the set keeps id itself, which must live until
  // the restore ends. KIVP_ERR_NOT_RESTORING outside a restore.
  virtual void kivpAddIdToReadSet(Environment* ev, KIVPPersistentId* id);
  // The object in memory with its data read, activated.
  virtual KIVPPersistentObject* kivpRestoreStableObject(Environment* ev, KIVPPersistentId* id);
  // Makes the unread objects among obj's registered pointers stable at once.
  virtual void kivpAddRegisteredChildrenToReadSet(Environment* ev, KIVPPersistentObject* obj);
  // Adds obj and, depth first, its registered pointers to the write set, visiting each
  // object once per outermost call (so pointers may form cycles).
  virtual void kivpPrepareWriteSet(Environment* ev, KIVPPersistentObject* obj);
  // Writes the groups of the objects in the write set until it is empty.
  virtual void kivpStoreWriteSet(Environment* ev);
  // Adds obj to the write set unless it is in the write set or the written set.
  virtual void kivpAddChildIfNecessary(Environment* ev, KIVPPersistentObject* obj);
  // Moves every object of group from the write set to the written set.
  virtual void kivpRemoveIOGroupFromSet(Environment* ev, KIVPIOGroup* group);
  // kivpRestoreObject of the identifier idString denotes; KIVP_ERR_BAD_ID_STRING when malformed.
  virtual KIVPPersistentObject* kivpRestoreObjectFromIdString(Environment* ev,
                                                              const char* idString);
  // Changes one flag (KIVP_PSM_* values); other values change nothing.
  virtual void kivpSetPSMFlags(Environment* ev, int16_t flag);
  // Moves obj from the write set to the written set.
  virtual void kivpRemoveObjectFromSet(Environment* ev, KIVPPersistentObject* obj);
  // A new group manager of the class id names (owned by the caller), or null with
  // KIVP_ERR_NO_GROUP_MANAGER.
  virtual KIVPIOGroupMgrAbstract* kivpNewGroupMgr(Environment* ev, KIVPPersistentId* id);
  // Sets every entry of the thread table to null (records are not released).
  virtual void kivpPSMInitThreadData(Environment* ev);
  // Releases every record of the thread table.
  virtual void kivpPSMUninitThreadData(Environment* ev);
  // The calling thread's record, made on first use. Never shared by two live threads: a
  // thread that takes over the number of one that ended finds the record emptied and its
  // flags cleared. Null with KIVP_SYSTEM_ERROR ENOMEM when it cannot be made.
  virtual PSMThreadData* kivpPSMGetThreadData(Environment* ev);

  KIVPPersistentStorageMgr();
  ~KIVPPersistentStorageMgr() override;
  void kivInit() override;
  void kivUninit() override;

 private:
  struct State;   // the thread table, the name space manager and the flag shared by all threads
  State* state_;  // owned; set by the constructor and never replaced, so read without a lock
};

KIV_DECLARE_CLASS(KIVPPersistentStorageMgr)

#endif
