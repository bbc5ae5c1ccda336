// Internal to storage/: the storage manager's context of one outermost operation of a
// thread. The part every layer sees is the KIVPOperation it derives from; what only the
// storage manager keeps for the operation is here. It is made by the first
// KIVPOperationScope on the thread (storage/storage_operations_common.h) and belongs to
// that thread alone: nothing in it needs a lock.
#ifndef KIVP_STORAGE_STORAGE_OPERATION_H
#define KIVP_STORAGE_STORAGE_OPERATION_H

#include <string>
#include <unordered_set>
#include <vector>

#include "framework/operation.h"
#include "media/kept_file_copies.h"
#include "storage/operation_group_managers.h"
#include "storage/storage_references.h"

class KIVPNameSpaceMgr;
class KIVPPersistentObject;
class KIVPPersistentStorageMgr;
class KIVPStorePlacement;

class KIVPStorageOperation final : public KIVPOperation {
 public:
  // The context of an operation of storageMgr, whose objects are filed in nameSpace.
  KIVPStorageOperation(KIVPPersistentStorageMgr* storageMgr, KIVPNameSpaceMgr* nameSpace);
  KIVPStorageOperation(const KIVPStorageOperation&) = delete;
  KIVPStorageOperation& operator=(const KIVPStorageOperation&) = delete;

  // The objects the outermost kivpPrepareWriteSet running has visited: the first one kept
  // aside, so that a traversal that meets no other object (that of every reference
  // written) fills no set.
  struct Traversal {
    bool running = false;
    KIVPPersistentObject* first = nullptr;
    std::unordered_set<KIVPPersistentObject*> others;
  };
  Traversal traversal;

  // The groups whose files the operation holds open while it reads an object's data. A
  // reference read from such a record to an object of the same group that is not in
  // memory names an object the group's table of contents does not list: every listed
  // object became known in memory when the table was read. Opening the file a second time
  // would only wait for this very thread to let go.
  std::vector<std::string> groupsBeingRead;

  // The placement of the groups of the store running, or null.
  KIVPStorePlacement* placement = nullptr;

  // The group managers the operation's restores read with, one per group.
  KIVPOperationGroupManagers& GroupManagers() { return groupManagers_; }

 private:
  KIVPStorageReferences references_;
  KIVPKeptCopies keptCopies_;
  // Last, so that the managers go first, while what they were handed still stands.
  KIVPOperationGroupManagers groupManagers_;
};

#endif
