// What the storage manager keeps: each thread's record of working sets and flags, and the
// manager's own state behind its public class. Internal to storage/ and to the tests that
// look into a thread's record.
#ifndef KIVP_STORAGE_STORAGE_MANAGER_STATE_H
#define KIVP_STORAGE_STORAGE_MANAGER_STATE_H

#include <cstdint>
#include <vector>

#include "kivp/storage_manager.h"
#include "kivp/thread_annotations.h"

class KIVPKeyedSet;
class KIVPNameSpaceMgr;
class KIVPStorageOperation;

// One thread's working sets and flags. The sets are keyed by dictKeyCharPjw keys holding
// id strings; their values are not owned.
struct PSMThreadData {
  KIVPKeyedSet* writeSet;    // objects still to be written by the running store
  KIVPKeyedSet* writtenSet;  // objects written, or counted as written, by that store
  KIVPKeyedSet* readSet;     // identifiers still to be restored by the running restore
  bool restoring;            // a restore runs on the thread
  bool storing;              // a store runs on the thread
  bool withoutChildren;      // stores leave out the objects that attributes refer to
  // The context of the outermost operation running on the thread, or null; set and read
  // only by the thread the record belongs to, so no lock guards it.
  KIVPStorageOperation* operation;
};

struct KIVPPersistentStorageMgr::State {
  std::vector<PSMThreadData*> threadData KIVP_GUARDED_BY_FRAMEWORK_MUTEX;  // by thread number
  // By thread number, a token of the thread that last took the record (never given to
  // another thread).
  std::vector<uint64_t> threadOwners KIVP_GUARDED_BY_FRAMEWORK_MUTEX;
  // Set by kivInit and cleared by kivUninit, which run before and after every operation.
  KIVPNameSpaceMgr* nameSpaceMgr = nullptr;
  bool childrenDisabled KIVP_GUARDED_BY_FRAMEWORK_MUTEX = false;
};

#endif
