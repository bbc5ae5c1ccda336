// Internal to storage/: the group managers one outer operation reads with, one per manager
// class and group, made at the operation's first read of the group and destroyed when the
// operation ends (or, past a few groups, to make room for another one), so that a restore
// of many objects of one group makes one manager for them all.
//
// A manager kept here holds no medium between two uses: each use opens the group's file
// and frees the medium again, as a manager made for that use alone would (the open of a
// reading operation is served from the operation's kept copy, without a system call). So
// keeping it holds no group in the process, no share-mode lock and no file: what keeps a
// store of the group out, by a thread of this process or by another process, is the hold
// and the shared lock of the one use running, as without kept managers. Holding them for
// the whole operation would keep another process's store waiting for a whole restore, and
// a store nested in the restore (an activation's) would wait for its own thread.
//
// Belongs to its operation, and so to the operation's thread alone: nothing here takes a
// lock.
#ifndef KIVP_STORAGE_OPERATION_GROUP_MANAGERS_H
#define KIVP_STORAGE_OPERATION_GROUP_MANAGERS_H

#include <string>
#include <unordered_map>

#include "kiv/environment.h"
#include "kiv/owned.h"
#include "kivp/io_group_mgr_abstract.h"

class KIVPPersistentId;
class KIVPPersistentStorageMgr;

class KIVPOperationGroupManagers {
  struct Entry;

 public:
  // One use of a manager: the kept one of its class and group when no other use of it is
  // running (a nested read gets one of its own, destroyed when its use ends). The user
  // frees every medium it opens on it before the use ends; a use that ends with an
  // exception pending destroys the kept manager too, since the failure may have left a
  // medium open on it.
  class Use {
   public:
    // The manager of the class id names for groupName, made by storageMgr's
    // kivpNewGroupMgr when none is kept; get() is null with the exception pending when
    // none can be made.
    Use(KIVPOperationGroupManagers* managers, Environment* ev, KIVPPersistentStorageMgr* storageMgr,
        KIVPPersistentId* id, const char* groupName);
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;
    ~Use();

    KIVPIOGroupMgrAbstract* get() const { return manager_; }
    KIVPIOGroupMgrAbstract* operator->() const { return manager_; }

   private:
    Environment* ev_;
    KIVPOperationGroupManagers* managers_;
    std::string key_;
    Entry* kept_ = nullptr;                 // the kept manager used, or null
    KIVOwned<KIVPIOGroupMgrAbstract> own_;  // a manager of this use alone, or null
    KIVPIOGroupMgrAbstract* manager_ = nullptr;
  };

  KIVPOperationGroupManagers() = default;
  KIVPOperationGroupManagers(const KIVPOperationGroupManagers&) = delete;
  KIVPOperationGroupManagers& operator=(const KIVPOperationGroupManagers&) = delete;

 private:
  struct Entry {
    KIVOwned<KIVPIOGroupMgrAbstract> manager;
    bool inUse = false;
  };
  std::unordered_map<std::string, Entry> managers_;  // by manager class and group name
};

#endif
