// What the storage manager's store, restore and delete operations share: the keys of the
// per-thread sets, the calling thread's record, and the test that an object is a
// persistent object. Internal to storage/.
#ifndef KIVP_STORAGE_STORAGE_OPERATIONS_COMMON_H
#define KIVP_STORAGE_STORAGE_OPERATIONS_COMMON_H

#include <optional>

#include "framework/raise.h"
#include "kiv/environment.h"
#include "kiv/object.h"
#include "kiv/owned.h"
#include "kivp/dict_key_char_pjw.h"
#include "storage/storage_manager_state.h"
#include "storage/storage_operation.h"

class KIVPNameSpaceMgr;
class KIVPPersistentId;
class KIVPPersistentObject;

// A key of the read, write and written sets: a dictKeyCharPjw holding an id string.
// Release it into dictAdd, which keeps it; otherwise the owner destroys it.
using KIVPSetKey = KIVOwned<dictKeyCharPjw>;

// The calling thread's look-up key of the sets, set to the length characters at text whose
// kivpPjwHash is hash, or null with (1, ENOMEM) when it cannot be made. It serves dictFind,
// dictRemove and dictTakeKey, never dictAdd; the next look-up key asked for on this thread
// overwrites it.
dictKeyCharPjw* kivpLookupKey(Environment* ev, const char* text, size_t length, uint32_t hash);

// kivpLookupKey of id's id string and its hash; null, raising nothing, for a null id.
dictKeyCharPjw* kivpLookupIdKey(Environment* ev, KIVPPersistentId* id);

// The look-up key of obj's own identifier, as kivpLookupIdKey; null, raising nothing, when
// obj is null or has no identifier. The identifier is read under the framework mutex, since
// building its id string fills its cache.
dictKeyCharPjw* kivpLookupObjectKey(Environment* ev, KIVPPersistentObject* obj);

// A new key holding what key holds, for dictAdd; null with (1, ENOMEM) when it cannot be
// made.
KIVPSetKey kivpCopySetKey(Environment* ev, dictKeyCharPjw* key);

// The calling thread's record from psm, or null with an exception pending.
PSMThreadData* kivpThreadRecord(KIVPPersistentStorageMgr* psm, Environment* ev);

// Sets the thread's withoutChildren for a scope and then puts back the value it had, so
// that a store or restore without children nested in another leaves the outer one's mode
// as it was.
class KIVPWithoutChildrenScope {
 public:
  explicit KIVPWithoutChildrenScope(PSMThreadData* td);
  KIVPWithoutChildrenScope(const KIVPWithoutChildrenScope&) = delete;
  KIVPWithoutChildrenScope& operator=(const KIVPWithoutChildrenScope&) = delete;
  ~KIVPWithoutChildrenScope();

 private:
  PSMThreadData* td_;
  bool previous_ = false;
};

// The context of the thread's outermost operation (storage/storage_operation.h) for as
// long as it runs: the first scope on the thread makes it (the settings read, the file
// system and the clock taken, psm's name space and a reference sink of psm put in) and
// puts it in the thread's record, the scopes nested in it find it there. The storage
// manager hands it to every group manager it makes.
class KIVPOperationScope {
 public:
  KIVPOperationScope(KIVPPersistentStorageMgr* psm, KIVPNameSpaceMgr* nameSpace, PSMThreadData* td);
  // The same for the calling thread's record, found quietly: without one (no memory), the
  // scope's context is its own, which nothing nested in it finds.
  KIVPOperationScope(KIVPPersistentStorageMgr* psm, KIVPNameSpaceMgr* nameSpace);
  KIVPOperationScope(const KIVPOperationScope&) = delete;
  KIVPOperationScope& operator=(const KIVPOperationScope&) = delete;
  ~KIVPOperationScope();

  // The context of the operation; never null.
  KIVPStorageOperation* get() const { return running_; }

 private:
  PSMThreadData* td_;
  KIVPStorageOperation* running_ = nullptr;
  std::optional<KIVPStorageOperation> own_;
};

// obj as a persistent object when it is an instance of KIVPPersistentObject or of a
// subclass (looked up by kivpPersistentObjId, any version), otherwise null.
KIVPPersistentObject* kivpAsPersistentObject(KIVObject* obj);

// The object in memory that id names, looked up in the name space manager held (none when
// held is null), or null.
KIVPPersistentObject* kivpFindInMemory(KIVPNameSpaceMgr* held, Environment* ev,
                                       KIVPPersistentId* id);

// Copies id's group name into groupName (KIVP_ID_BUFFER_SIZE bytes) and answers whether the
// group lies inside the directories KIVP_CONFINE allows; otherwise
// KIVP_ERR_GROUP_OUTSIDE_ALLOWED_DIRECTORIES is raised before anything opens the group.
bool kivpConfinedGroupName(Environment* ev, KIVPPersistentId* id, char* groupName);

#endif
