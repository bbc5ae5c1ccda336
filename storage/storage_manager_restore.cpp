// Restoring: the identifier asked for goes into the calling thread's read set; each
// identifier taken from the set is brought into the name space (its group's table of
// contents read when no object of the group offset is in memory), its object's data read
// when it is unread, and the object activated. References read from an object's data
// bring their objects into the name space and put them into the read set, so the same
// loop makes them stable.
#include <algorithm>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "framework/error_messages.h"
#include "framework/framework_mutex.h"
#include "framework/raise.h"
#include "kivp/errors.h"
#include "kivp/io_group_mgr_abstract.h"
#include "kivp/keyed_set.h"
#include "kivp/persistent_id.h"
#include "kivp/persistent_object.h"
#include "kivp/storage_manager.h"
#include "media/kept_file_copies.h"
#include "storage/read_claims.h"
#include "storage/storage_operations_common.h"
#include "storage/store_placement.h"

namespace {

void RemoveFromReadSet(PSMThreadData* td, dictKey* key) {
  if (key == nullptr) return;
  KIVPFrameworkLock lock;
  td->readSet->dictRemove(key);
}

// An identifier's id string and hash as a key of the read set takes them, copied out so that
// they outlive whatever the restore does to the identifier.
class IdStringCopy {
 public:
  explicit IdStringCopy(Environment* ev, KIVPPersistentId* id) {
    KIVPFrameworkLock lock;
    const char* idString = id->kivpIdStringWithHash(ev, &length_, &hash_);
    std::memcpy(text_, idString, length_);
  }
  // Whether key holds the same id string.
  bool sameAs(dictKeyCharPjw* key) const {
    return std::string_view(key->dictKeyCharGet()) == std::string_view(text_, length_);
  }
  // The calling thread's look-up key set to the copy, or null with (1, ENOMEM) raised.
  dictKeyCharPjw* lookupKey(Environment* ev) const {
    return kivpLookupKey(ev, text_, length_, hash_);
  }

 private:
  char text_[KIVP_ID_BUFFER_SIZE];
  size_t length_ = 0;  // at most KIVP_ID_BUFFER_SIZE - 1, as kivpIdStringWithHash caps it
  uint32_t hash_ = 0;
};

void SetFlagQuietly(KIVPPersistentStorageMgr* psm, int16_t flag) {
  KIVLocalEnvironment local;
  psm->kivpSetPSMFlags(local, flag);
}

// Notes a group as being read by the operation for a scope.
class GroupBeingRead {
 public:
  GroupBeingRead(KIVPStorageOperation* operation, const char* groupName)
      : groups_(operation->groupsBeingRead) {
    groups_.emplace_back(groupName);
  }
  GroupBeingRead(const GroupBeingRead&) = delete;
  GroupBeingRead& operator=(const GroupBeingRead&) = delete;
  ~GroupBeingRead() { groups_.pop_back(); }

 private:
  std::vector<std::string>& groups_;
};

// "no object at offset <offset> in group file <file>".
std::string NotInGroupMessage(KIVPPersistentId* id, const char* groupName) {
  KIVLocalEnvironment local;
  return "no object at offset " + std::to_string(id->kivpGetGroupOffset(local)) +
         " in group file " + kivpGroupFileForMessages(groupName);
}

bool IsBeingRead(KIVPStorageOperation* operation, const char* groupName) {
  const std::vector<std::string>& groups = operation->groupsBeingRead;
  return std::find(groups.begin(), groups.end(), groupName) != groups.end();
}

}  // namespace

KIVPPersistentObject* KIVPPersistentStorageMgr::kivpRestoreObject(Environment* ev,
                                                                  KIVPPersistentId* id) {
  return kivpGuarded<KIVPPersistentObject*>(ev, nullptr, [&]() -> KIVPPersistentObject* {
    PSMThreadData* td = kivpThreadRecord(this, ev);
    if (td == nullptr) return nullptr;
    KIVPOperationScope operation(this, state_->nameSpaceMgr, td);
    // The group files read during the restore are kept in memory until it ends.
    KIVPReadingScope reading(operation.get()->KeptCopies());
    bool nested;
    {
      KIVPFrameworkLock lock;
      nested = td->restoring;
    }
    if (nested) {
      KIVPPersistentObject* obj = kivpRestoreObjectToNameSpace(ev, id);
      if (!kivEnvHasException(ev) && obj != nullptr) {
        kivpAddIdToReadSet(ev, obj->kivpGetPersistentId(ev));
      }
      return obj;
    }

    SetFlagQuietly(this, KIVP_PSM_RESTORING_ON);
    // Whatever happens, the restore ends with the read set empty and restoring cleared.
    struct RestoreEnding {
      KIVPPersistentStorageMgr* psm;
      PSMThreadData* td;
      ~RestoreEnding() {
        {
          KIVPFrameworkLock lock;
          // Clearing walks every bucket: a set the loop emptied is left as it is.
          if (td->readSet->otpCount() != 0) td->readSet->dictClear();
        }
        SetFlagQuietly(psm, KIVP_PSM_RESTORING_OFF);
      }
    } ending{this, td};

    kivpAddIdToReadSet(ev, id);
    KIVPPersistentObject* result = nullptr;
    uint64_t movesSeen = 0;  // a new object that moved changed its id string
    for (;;) {
      KIVObject* first;
      {
        KIVPFrameworkLock lock;
        kivpKeySetsAfterMoves(ev, td, &movesSeen);
        if (kivEnvHasException(ev) || td->readSet->otpCount() == 0) break;
        first = td->readSet->kivpGetFirstObject(ev);
      }
      if (first == nullptr) break;
      assert(dynamic_cast<KIVPPersistentId*>(first) != nullptr &&
             "only kivpAddIdToReadSet fills the read set, with persistent identifiers");
      auto* next = static_cast<KIVPPersistentId*>(first);
      IdStringCopy taken(ev, next);
      if (kivEnvHasException(ev)) break;
      KIVPPersistentObject* obj = kivpRestoreStableObject(ev, next);
      if (kivEnvHasException(ev)) break;
      if (obj != nullptr && result == nullptr) result = obj;
      // The entry taken goes as well as the object's own: an identifier naming another
      // manager class for the same group and offset yields an object whose id string
      // differs, and the loop would otherwise take that identifier for ever.
      dictKeyCharPjw* objectKey = kivpLookupObjectKey(ev, obj);
      RemoveFromReadSet(td, objectKey);
      if (objectKey == nullptr || !taken.sameAs(objectKey)) {
        RemoveFromReadSet(td, taken.lookupKey(ev));
      }
      if (obj != nullptr) kivpAddRegisteredChildrenToReadSet(ev, obj);
    }
    return result;
  });
}

KIVPPersistentObject* KIVPPersistentStorageMgr::kivpRestoreObjectWithoutChildren(
    Environment* ev, KIVPPersistentId* id) {
  return kivpGuarded<KIVPPersistentObject*>(ev, nullptr, [&]() -> KIVPPersistentObject* {
    PSMThreadData* td = kivpThreadRecord(this, ev);
    if (td == nullptr) return nullptr;
    SetFlagQuietly(this, KIVP_PSM_RESTORING_ON);
    kivpAddIdToReadSet(ev, id);
    SetFlagQuietly(this, KIVP_PSM_RESTORING_OFF);
    KIVPWithoutChildrenScope withoutChildren(td);
    return KIVPPersistentStorageMgr::kivpRestoreObject(ev, id);
  });
}

KIVPPersistentObject* KIVPPersistentStorageMgr::kivpRestoreObjectFromIdString(
    Environment* ev, const char* idString) {
  return kivpGuarded<KIVPPersistentObject*>(ev, nullptr, [&]() -> KIVPPersistentObject* {
    KIVOwned<KIVPPersistentId> id(
        kivCreateInstanceOf<KIVPPersistentId>(KIVPPersistentIdNewClass(2, 1)));
    if (id == nullptr) {
      kivpRaiseOutOfMemory(ev);
      return nullptr;
    }
    id->kivutSetIdString(ev, idString);
    if (kivEnvHasException(ev)) return nullptr;
    // The read set refers to id only while this restore runs, so id may go afterwards.
    return kivpRestoreObject(ev, id.get());
  });
}

KIVPPersistentObject* KIVPPersistentStorageMgr::kivpRestoreObjectToNameSpace(Environment* ev,
                                                                             KIVPPersistentId* id) {
  return kivpGuarded<KIVPPersistentObject*>(ev, nullptr, [&]() -> KIVPPersistentObject* {
    // A read also when called on its own: the group file is shared with other readers.
    KIVPOperationScope operation(this, state_->nameSpaceMgr);
    KIVPReadingScope reading(operation.get()->KeptCopies());
    if (id == nullptr) {
      kivpRaiseFrameworkError(ev, KIVP_ERR_BAD_ID_STRING);
      return nullptr;
    }
    // A new object with a provisional offset is the object id names only while the group
    // lists no other there: reading the group moves it out of the way of one that does.
    KIVPPersistentObject* placed = kivpFindInMemory(state_->nameSpaceMgr, ev, id);
    if (placed != nullptr && !placed->kivpOffsetProvisional(ev)) return placed;
    KIVPPersistentObject* obj = nullptr;

    char groupName[KIVP_ID_BUFFER_SIZE];
    if (!kivpConfinedGroupName(ev, id, groupName)) return nullptr;
    // One thread at a time makes a group's shells (readers share the group): a thread that
    // asks for an object of a group whose shells another thread is making waits for it,
    // and then finds the object in memory if the group lists it. The group is claimed once
    // it is held, as this thread holds it already while it reads one of its records.
    auto madeMeanwhile = [&]() -> KIVPPersistentObject* {
      KIVPPersistentObject* made = kivpFindInMemory(state_->nameSpaceMgr, ev, id);
      return made != nullptr && !made->kivpOffsetProvisional(ev) ? made : nullptr;
    };
    if (IsBeingRead(operation.get(), groupName)) {
      KIVPReadClaim shells(KIVPReadClaim::OfGroup(groupName));
      if (KIVPPersistentObject* made = madeMeanwhile()) return made;
      kivpRaiseFrameworkError(ev, KIVP_ERR_OBJECT_NOT_IN_GROUP,
                              NotInGroupMessage(id, groupName).c_str());
      return nullptr;
    }
    KIVPOperationGroupManagers::Use manager(&operation.get()->GroupManagers(), ev, this, id,
                                            groupName);
    if (kivEnvHasException(ev) || manager.get() == nullptr) {
      kivpRaiseFrameworkError(ev, KIVP_ERR_NO_GROUP_MANAGER);
      return nullptr;
    }
    bool exists = manager->kivpGroupExists(ev, groupName);
    if (placed != nullptr && !kivEnvHasException(ev) && !exists) return placed;
    if (!exists || kivEnvHasException(ev)) {
      kivpRaiseFrameworkError(ev, KIVP_ERR_GROUP_MISSING,
                              kivpMissingGroupMessage(groupName).c_str());
      return nullptr;
    }
    manager->kivpNewMediaInterface(ev, groupName);
    if (kivEnvHasException(ev)) return nullptr;
    KIVPReadClaim shells(KIVPReadClaim::OfGroup(groupName));
    bool listed = false;
    if (KIVPPersistentObject* made = madeMeanwhile()) {
      obj = made;
    } else {
      listed = manager->kivpObjectInGroup(ev, id);
    }
    if (obj == nullptr && !kivEnvHasException(ev)) {
      if (placed != nullptr && !listed) {
        obj = placed;
      } else if (listed) {
        obj = manager->kivpReadGroup(ev, id);
        if (!kivEnvHasException(ev) && obj == nullptr) {
          kivpRaiseFrameworkError(
              ev, KIVP_ERR_OBJECT_NOT_READ,
              ("group file " + kivpGroupFileForMessages(groupName) + " lists offset " +
               std::to_string(id->kivpGetGroupOffset(ev)) + " but yields no object for it")
                  .c_str());
        }
      } else {
        kivpRaiseFrameworkError(ev, KIVP_ERR_OBJECT_NOT_IN_GROUP,
                                NotInGroupMessage(id, groupName).c_str());
      }
    }
    KIVLocalEnvironment local;
    manager->kivpFreeMediaInterface(local);
    return obj;
  });
}

KIVPPersistentObject* KIVPPersistentStorageMgr::kivpRestoreStableObject(Environment* ev,
                                                                        KIVPPersistentId* id) {
  return kivpGuarded<KIVPPersistentObject*>(ev, nullptr, [&]() -> KIVPPersistentObject* {
    KIVPOperationScope operation(this, state_->nameSpaceMgr);
    KIVPReadingScope reading(operation.get()->KeptCopies());
    if (id == nullptr) {
      kivpRaiseFrameworkError(ev, KIVP_ERR_BAD_ID_STRING);
      return nullptr;
    }
    KIVPPersistentObject* obj = kivpFindInMemory(state_->nameSpaceMgr, ev, id);
    if (obj == nullptr || obj->kivpOffsetProvisional(ev)) {
      obj = kivpRestoreObjectToNameSpace(ev, id);
      if (kivEnvHasException(ev) || obj == nullptr) return nullptr;
    }
    if (obj->kivpCheckState(ev, KIVP_STATE_UNSTABLE)) {
      char groupName[KIVP_ID_BUFFER_SIZE];
      if (!kivpConfinedGroupName(ev, id, groupName)) return nullptr;
      // The operation's manager of the group, made also when there is no group to read from.
      KIVPOperationGroupManagers::Use manager(&operation.get()->GroupManagers(), ev, this, id,
                                              groupName);
      if (!kivEnvHasException(ev) && manager.get() != nullptr && groupName[0] != '\0') {
        manager->kivpNewMediaInterface(ev, groupName);
        if (!kivEnvHasException(ev)) {
          {
            // Another thread may have read the record while this one waited for it.
            KIVPReadClaim claim(KIVPReadClaim::OfObject(obj));
            if (obj->kivpCheckState(ev, KIVP_STATE_UNSTABLE)) {
              GroupBeingRead reading(operation.get(), groupName);
              manager->kivpReadObjectData(ev, obj);
            }
          }
          KIVLocalEnvironment local;
          manager->kivpFreeMediaInterface(local);
        }
      }
    }
    if (!kivEnvHasException(ev)) obj->kivpActivated(ev);
    return obj;
  });
}

void KIVPPersistentStorageMgr::kivpAddIdToReadSet(Environment* ev, KIVPPersistentId* id) {
  kivpGuarded(ev, [&] {
    PSMThreadData* td = kivpThreadRecord(this, ev);
    if (td == nullptr) return;
    KIVPFrameworkLock lock;
    if (state_->childrenDisabled || td->withoutChildren) return;
    if (!td->restoring) {
      kivpRaiseFrameworkError(ev, KIVP_ERR_NOT_RESTORING);
      return;
    }
    if (id == nullptr) {
      kivpRaiseFrameworkError(ev, KIVP_ERR_BAD_ID_STRING);
      return;
    }
    dictKeyCharPjw* lookup = kivpLookupIdKey(ev, id);
    if (lookup == nullptr) return;
    // An identifier whose key is present already stays in the set once.
    if (td->readSet->dictFind(lookup) != nullptr) return;
    KIVPSetKey key = kivpCopySetKey(ev, lookup);
    if (key == nullptr) return;
    if (td->readSet->dictAdd(key.release(), id) == 0) kivpRaiseOutOfMemory(ev);
  });
}

void KIVPPersistentStorageMgr::kivpAddRegisteredChildrenToReadSet(Environment* ev,
                                                                  KIVPPersistentObject* obj) {
  kivpGuarded(ev, [&] {
    if (obj == nullptr) return;
    int32_t count = obj->kivpPersistentPointerCount(ev);
    for (int32_t i = 0; i < count && !kivEnvHasException(ev); ++i) {
      KIVPPersistentObject* child =
          kivpAsPersistentObject(obj->kivpGetNthPersistentPointer(ev, static_cast<uint32_t>(i)));
      if (child != nullptr && child->kivpCheckState(ev, KIVP_STATE_UNSTABLE)) {
        kivpRestoreStableObject(ev, child->kivpGetPersistentId(ev));
      }
    }
  });
}
