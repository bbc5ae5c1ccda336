#include "kivp/persistent_object.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <new>
#include <unordered_set>

#include "framework/framework_mutex.h"
#include "framework/framework_services.h"
#include "framework/raise.h"
#include "kiv/print.h"
#include "kivp/encoder_decoder_abstract.h"
#include "kivp/errors.h"
#include "kivp/framework_entry.h"
#include "kivp/id_assigner_abstract.h"
#include "kivp/io_group.h"
#include "kivp/m_persistent_object.h"
#include "kivp/name_space_mgr.h"
#include "kivp/object_set.h"
#include "kivp/persistent_id.h"

namespace {

// A new identifier for the object, or null with (1, ENOMEM).
KIVPPersistentId* NewIdentifier(Environment* ev) {
  auto* id = kivCreateInstanceOf<KIVPPersistentId>(KIVPPersistentIdNewClass(2, 1));
  if (id == nullptr) kivpRaiseOutOfMemory(ev);
  return id;
}

// The groups that joining objects made. Such a group ends when its last object leaves:
// an object links to a group only while it is filed there, so nothing refers to it any
// more. A group that someone else made and registered stays theirs. Guarded by the
// framework mutex.
std::unordered_set<KIVPIOGroup*>& GroupsMadeHere() KIVP_REQUIRES_FRAMEWORK_MUTEX {
  static auto* groups = new std::unordered_set<KIVPIOGroup*>;  // never destroyed
  return *groups;
}

// A new, registered group named as id names it, or null with the exception pending.
// Expects the framework mutex held.
KIVPIOGroup* NewRegisteredGroup(Environment* ev, KIVPNameSpaceMgr* names,
                                KIVPPersistentId* id) KIVP_REQUIRES_FRAMEWORK_MUTEX {
  auto* group = kivCreateInstanceOf<KIVPIOGroup>(KIVPIOGroupNewClass(2, 1));
  if (group == nullptr) {
    kivpRaiseOutOfMemory(ev);
    return nullptr;
  }
  group->dictInit(kivpTblSize);
  char groupName[KIVP_ID_BUFFER_SIZE];
  group->kivpSetGroupName(ev, id->kivpGetIOGroupName(ev, groupName));
  kivpGuarded(ev, [&] {
    kivpExpectFrameworkMutexHeld();
    GroupsMadeHere().insert(group);
  });
  if (!kivEnvHasException(ev)) names->kivpRegisterGroup(ev, group);
  if (kivEnvHasException(ev)) {
    GroupsMadeHere().erase(group);
    kivDestroyObject(group);
    return nullptr;
  }
  return group;
}

// An empty group leaves the name space (when it is the one registered under id's group
// name), and ends when it was made here. Expects the framework mutex held.
void DiscardGroupIfEmpty(Environment* ev, KIVPIOGroup* group,
                         KIVPPersistentId* id) KIVP_REQUIRES_FRAMEWORK_MUTEX {
  if (group->kivpCount(ev) != 0) return;
  if (KIVPNameSpaceMgr* names = kivpFrameworkNameSpace()) {
    if (names->kivpFindGroupById(ev, id) == group) names->kivpUnRegisterGroup(ev, group);
  }
  if (GroupsMadeHere().erase(group) != 0) kivDestroyObject(group);
}

}  // namespace

// No other thread knows the object yet: its instance data is set without the mutex.
void KIVPPersistentObject::kivInit() KIVP_NO_THREAD_SAFETY_ANALYSIS {
  kivpFrameworkStart();
  mediaOffset_ = -1;
  shellOffset_ = 0;
  sharesGroupNames_ = false;
  offsetChosen_ = false;
  group_ = nullptr;
  details_.reset();
  state_ = KIVP_STATE_UNDEFINED;
}

void KIVPPersistentObject::kivUninit() {
  KIVLocalEnvironment ev;
  {
    // An ending shell needs no identifier of its own to leave its group.
    KIVPFrameworkLock hold;
    if (sharesGroupNames_) leaveGroup(ev);
  }
  kivpUnInitIOGroup(ev);
  KIVPFrameworkLock hold;
  if (details_ != nullptr) {
    kivDestroyObject(details_->id);
    kivDestroyObject(details_->pointers);
    kivDestroyObject(details_->encoderDecoder);
    details_.reset();
  }
}

void KIVPPersistentObject::kivDumpSelfInt(long) {
  KIVLocalEnvironment ev;
  {
    KIVPFrameworkLock hold;
    if (KIVPPersistentId* id = identity(ev)) {
      char idString[KIVP_ID_BUFFER_SIZE];
      kivPrint("%s\n", id->kivutGetIdString(ev, idString));
    }
  }
  struct StateLine {
    uint16_t bit;
    const char* text;
  };
  static constexpr StateLine kLines[] = {
      {KIVP_STATE_UNDEFINED, "KIVP_STATE_UNDEFINED\n"},
      {KIVP_STATE_UNSTABLE, "KIVP_STATE_UNSTABLE\n"},
      {KIVP_STATE_STABLE, "KIVP_STATE_STABLE\n"},
      {KIVP_STATE_DIRTY, "KIVP_STATE_DIRTY\n"},
  };
  for (const StateLine& line : kLines) {
    if (kivpCheckState(ev, line.bit)) kivPrint("%s", line.text);
  }
}

// --- Initialisers -------------------------------------------------------------------

void KIVPPersistentObject::giveUpIdentity(Environment* ev) {
  kivpExpectFrameworkMutexHeld();
  if (sharesGroupNames_) {
    leaveGroup(ev);
    return;
  }
  if (ownId() == nullptr) return;
  kivpUnInitIOGroup(ev);
  kivDestroyObject(details_->id);
  details_->id = nullptr;
}

void KIVPPersistentObject::finishInit(Environment* ev, bool offsetChosen) {
  {
    // Before the object turns stable: a store of its group on another thread then sees
    // its offset as provisional.
    KIVPFrameworkLock hold;
    offsetChosen_ = offsetChosen;
  }
  kivpSetRecordDigest(ev, std::nullopt);  // a new identity has no record yet
  kivpClearState(ev, KIVP_STATE_UNDEFINED);
  kivpClearState(ev, KIVP_STATE_UNSTABLE);
  kivpSetState(ev, KIVP_STATE_DIRTY);
  kivpSetState(ev, KIVP_STATE_STABLE);
}

// An initialiser that stops after the old identity was given up leaves an object without
// a usable identity; marking it undefined makes the storage manager and later
// initialisers refuse it instead of treating it as stored somewhere. No bit of the given-up
// identity's state stays.
void KIVPPersistentObject::markInitFailed() {
  KIVLocalEnvironment local;
  kivpClearState(local, static_cast<uint16_t>(~KIVP_STATE_UNDEFINED));
  kivpSetState(local, KIVP_STATE_UNDEFINED);
  KIVPFrameworkLock hold;
  offsetChosen_ = false;
}

void KIVPPersistentObject::kivpInitNextAvail(Environment* ev, KIVPIdAssignerAbstract* assigner) {
  {
    KIVPFrameworkLock hold;
    giveUpIdentity(ev);
    // The assigner runs under the mutex, which serialises assignments in the process.
    KIVPPersistentId* assigned = nullptr;
    if (assigner != nullptr) assigner->kivpGetSystemAssignedId(ev, &assigned);
    setOwnId(ev, assigned);
  }
  if (!kivEnvHasException(ev)) kivpInitIOGroup(ev, nullptr);
  if (kivEnvHasException(ev)) {
    markInitFailed();
    return;
  }
  finishInit(ev, true);
}

void KIVPPersistentObject::kivpInitNearObject(Environment* ev, KIVObject* near) {
  {
    KIVPFrameworkLock hold;
    giveUpIdentity(ev);
  }
  // The class registered under this class's name, made before this object was: the one
  // a look-up by name would find, without the look-up.
  auto* nearObject = kivIsOfClass(near, KIV_CLASS_OF(KIVPPersistentObject))
                         ? dynamic_cast<KIVPPersistentObject*>(near)
                         : nullptr;
  if (nearObject == nullptr) {
    kivpRaiseFrameworkError(ev, KIVP_ERR_NOT_PERSISTENT_OBJECT);
    markInitFailed();
    return;
  }
  // A near object without identifier or group (this object itself, now, among others) has
  // no group to share: it counts as undefined.
  KIVPPersistentId* nearId = nullptr;
  if (!nearObject->kivpCheckState(ev, KIVP_STATE_UNDEFINED)) {
    nearId = nearObject->kivpGetPersistentId(ev);
  }
  if (nearId == nullptr || nearObject->kivpGetIOGroup(ev) == nullptr) {
    kivpRaiseFrameworkError(ev, KIVP_ERR_OBJECT_UNDEFINED);
    markInitFailed();
    return;
  }
  {
    KIVPFrameworkLock hold;
    KIVPPersistentId* copy = NewIdentifier(ev);
    if (copy != nullptr) copy->kivutSetIdId(ev, nearId);
    setOwnId(ev, copy);
  }
  if (!kivEnvHasException(ev)) kivpInitIOGroup(ev, nearObject);
  if (kivEnvHasException(ev)) {
    markInitFailed();
    return;
  }
  finishInit(ev, true);
}

void KIVPPersistentObject::kivpInitGivenId(Environment* ev, KIVPPersistentId* id) {
  {
    KIVPFrameworkLock hold;
    // The copy is made before the old identifier goes, since id may be that identifier.
    KIVPPersistentId* copy = nullptr;
    if (id == nullptr) {
      kivpRaiseFrameworkError(ev, KIVP_ERR_BAD_ID_STRING);
    } else if ((copy = NewIdentifier(ev)) != nullptr) {
      copy->kivutSetIdId(ev, id);
    }
    giveUpIdentity(ev);
    if (kivEnvHasException(ev)) {
      kivDestroyObject(copy);
      copy = nullptr;
    }
    setOwnId(ev, copy);
  }
  if (!kivEnvHasException(ev)) kivpInitIOGroup(ev, nullptr);
  if (kivEnvHasException(ev)) {
    markInitFailed();
    return;
  }
  finishInit(ev, false);
}

// A shell costs what every object of a group read costs: the group is looked up only when
// the hint is not it, and the identifier of a shell whose names are its group's is made
// only when someone asks for it.
void KIVPPersistentObject::kivpInitShell(Environment* ev, KIVPPersistentId* id, KIVPIOGroup* hint,
                                         int32_t mediaOffset, int32_t length) {
  {
    KIVPFrameworkLock hold;
    if (id == nullptr) {
      kivpRaiseFrameworkError(ev, KIVP_ERR_BAD_ID_STRING);
    } else {
      giveUpIdentity(ev);
      if (!kivEnvHasException(ev)) joinAsShell(ev, id, hint);
    }
    if (!kivEnvHasException(ev)) {
      if (details_ != nullptr) details_->recordDigest.reset();
      offsetChosen_ = false;
      storedLength_ = length;
      mediaOffset_ = mediaOffset;
      constexpr uint16_t kLifeBits =
          KIVP_STATE_UNDEFINED | KIVP_STATE_UNSTABLE | KIVP_STATE_STABLE | KIVP_STATE_DIRTY;
      state_ = static_cast<uint16_t>((state_ & ~kLifeBits) | KIVP_STATE_UNSTABLE);
      return;
    }
  }
  markInitFailed();
}

void KIVPPersistentObject::joinAsShell(Environment* ev, KIVPPersistentId* id, KIVPIOGroup* hint) {
  kivpExpectFrameworkMutexHeld();
  KIVPNameSpaceMgr* names = kivpFrameworkNameSpace();
  if (names == nullptr) {
    kivpRaiseOutOfMemory(ev);
    return;
  }
  char name[KIVP_ID_BUFFER_SIZE];
  id->kivpGetIOGroupName(ev, name);
  KIVPIOGroup* group = hint != nullptr && hint->groupName() == name ? hint : nullptr;
  if (group == nullptr) group = names->kivpFindGroupById(ev, id);
  if (kivEnvHasException(ev)) return;
  if (group == nullptr) {
    group = NewRegisteredGroup(ev, names, id);
    if (group == nullptr) return;
  }
  KIVPPersistentId* own = nullptr;
  bool shares = group->shareShellOrigin(ev, id, name);
  if (!shares) {
    own = details(ev) != nullptr ? NewIdentifier(ev) : nullptr;
    if (own != nullptr) own->kivutSetIdId(ev, id);
    if (kivEnvHasException(ev)) {
      kivDestroyObject(own);
      DiscardGroupIfEmpty(ev, group, id);
      return;
    }
  }
  int32_t offset = id->kivpGetGroupOffset(ev);
  group->kivpSetLastOffset(ev, std::max(group->kivpGetLastOffset(ev), offset));
  group_ = group;
  if (group->kivpAddToGroup(ev, this, offset) == 0) {
    kivpRaiseFrameworkError(ev, KIVP_ERR_GROUP_REFUSED_OBJECT);
    group_ = nullptr;
    kivDestroyObject(own);
    DiscardGroupIfEmpty(ev, group, id);
    return;
  }
  if (own != nullptr) details_->id = own;
  shellOffset_ = offset;
  sharesGroupNames_ = shares;
}

KIVPPersistentId* KIVPPersistentObject::identity(Environment* ev) {
  kivpExpectFrameworkMutexHeld();
  if (!sharesGroupNames_) return ownId();
  // The same identifier kivpInitGivenId would have copied: the origin's names, the
  // shell's offset.
  KIVLocalEnvironment local;
  KIVPPersistentId* id = NewIdentifier(local);
  if (id != nullptr) {
    id->kivutSetIdId(local, group_->shellOrigin());
    id->kivpSetGroupOffset(local, shellOffset_);
  }
  if (kivEnvHasException(local)) {
    kivDestroyObject(id);
    kivpRaiseOutOfMemory(ev);
    return nullptr;
  }
  if (!setOwnId(ev, id)) return nullptr;
  sharesGroupNames_ = false;
  return id;
}

KIVPPersistentObject::Details* KIVPPersistentObject::details(Environment* ev) {
  kivpExpectFrameworkMutexHeld();
  if (details_ == nullptr) {
    details_.reset(new (std::nothrow) Details);
    if (details_ == nullptr) kivpRaiseOutOfMemory(ev);
  }
  return details_.get();
}

bool KIVPPersistentObject::setOwnId(Environment* ev, KIVPPersistentId* id) {
  kivpExpectFrameworkMutexHeld();
  if (id == nullptr && details_ == nullptr) return true;
  Details* held = details(ev);
  if (held == nullptr) {
    kivDestroyObject(id);
    return false;
  }
  held->id = id;
  return true;
}

int32_t KIVPPersistentObject::groupOffset(Environment* ev) {
  kivpExpectFrameworkMutexHeld();
  return sharesGroupNames_ ? shellOffset_ : ownId()->kivpGetGroupOffset(ev);
}

// --- Group membership ---------------------------------------------------------------

void KIVPPersistentObject::kivpInitIOGroup(Environment* ev, KIVPPersistentObject* near) {
  KIVPFrameworkLock hold;
  if (identity(ev) == nullptr) {
    if (!kivEnvHasException(ev)) kivpRaiseFrameworkError(ev, KIVP_ERR_OBJECT_UNDEFINED);
    return;
  }
  // An object is filed in one group at a time.
  if (group_ != nullptr) kivpUnInitIOGroup(ev);
  if (near != nullptr) {
    joinNearGroup(ev, near);
  } else {
    joinNamedGroup(ev);
  }
}

void KIVPPersistentObject::joinNearGroup(Environment* ev, KIVPPersistentObject* near) {
  kivpExpectFrameworkMutexHeld();
  KIVPIOGroup* group = near->kivpGetIOGroup(ev);
  if (group == nullptr) {
    kivpRaiseFrameworkError(ev, KIVP_ERR_OBJECT_UNDEFINED);
    return;
  }
  kivpSetIOGroup(ev, group);
  int32_t offset = group->kivpGetNextAvailableOffset(ev);
  ownId()->kivpSetGroupOffset(ev, offset);
  if (group->kivpAddToGroup(ev, this, offset) == 0) {
    kivpRaiseFrameworkError(ev, KIVP_ERR_GROUP_REFUSED_OBJECT);
    kivpSetIOGroup(ev, nullptr);
  }
}

void KIVPPersistentObject::joinNamedGroup(Environment* ev) {
  kivpExpectFrameworkMutexHeld();
  KIVPNameSpaceMgr* names = kivpFrameworkNameSpace();
  if (names == nullptr) {
    // Only when the framework could not make its managers, for want of memory.
    kivpRaiseOutOfMemory(ev);
    return;
  }
  KIVPPersistentId* id = ownId();
  KIVPIOGroup* group = names->kivpFindGroupById(ev, id);
  if (kivEnvHasException(ev)) return;
  if (group == nullptr) {
    group = NewRegisteredGroup(ev, names, id);
    if (group == nullptr) return;
  }
  int32_t mine = id->kivpGetGroupOffset(ev);
  group->kivpSetLastOffset(ev, std::max(group->kivpGetLastOffset(ev), mine));
  kivpSetIOGroup(ev, group);
  if (group->kivpAddToGroup(ev, this, mine) == 0) {
    kivpRaiseFrameworkError(ev, KIVP_ERR_GROUP_REFUSED_OBJECT);
    kivpSetIOGroup(ev, nullptr);
    DiscardGroupIfEmpty(ev, group, id);
  }
}

void KIVPPersistentObject::kivpUnInitIOGroup(Environment* ev) {
  KIVPFrameworkLock hold;
  // A shell keeps its identity out of its group: it takes its own identifier first.
  if (sharesGroupNames_ && identity(ev) == nullptr) return;
  leaveGroup(ev);
}

void KIVPPersistentObject::leaveGroup(Environment* ev) {
  kivpExpectFrameworkMutexHeld();
  KIVPIOGroup* group = group_;
  if (group == nullptr || (ownId() == nullptr && !sharesGroupNames_)) return;
  // Only this object's own entry goes: an entry under the same offset that holds another
  // object belongs to that object.
  int32_t offset = groupOffset(ev);
  if (group->kivpFindByKey(ev, offset) == this) group->kivpRemoveFromGroup(ev, offset);
  KIVPPersistentId* naming = sharesGroupNames_ ? group->shellOrigin() : ownId();
  group_ = nullptr;
  sharesGroupNames_ = false;
  DiscardGroupIfEmpty(ev, group, naming);
}

// --- Identity -----------------------------------------------------------------------

KIVPPersistentId* KIVPPersistentObject::kivpGetPersistentId(Environment* ev) {
  KIVPFrameworkLock hold;
  return identity(ev);
}

char* KIVPPersistentObject::kivpGetPersistentIdString(Environment* ev, char* buffer) {
  if (buffer == nullptr) return nullptr;
  KIVPFrameworkLock hold;
  if (KIVPPersistentId* id = identity(ev)) return id->kivutGetIdString(ev, buffer);
  buffer[0] = '\0';
  return buffer;
}

int32_t KIVPPersistentObject::kivpGetGroupOffset(Environment* ev) {
  KIVPFrameworkLock hold;
  return sharesGroupNames_ || ownId() != nullptr ? groupOffset(ev) : 0;
}

bool KIVPPersistentObject::kivpEquals(Environment* ev, KIVPPersistentId* id) {
  KIVPFrameworkLock hold;
  KIVPPersistentId* mine = id != nullptr ? identity(ev) : nullptr;
  return mine != nullptr && mine->kivutEqualsId(ev, id);
}

char* KIVPPersistentObject::kivpGetRelativeIdString(Environment* ev, KIVPPersistentObject* referrer,
                                                    char* buffer) {
  if (buffer == nullptr) return nullptr;
  KIVPFrameworkLock hold;
  KIVPPersistentId* mine = kivpGetPersistentId(ev);
  KIVPPersistentId* theirs = referrer != nullptr ? referrer->kivpGetPersistentId(ev) : nullptr;
  if (mine != nullptr && theirs != nullptr && mine->kivpEqualsIOGroupName(ev, theirs)) {
    char managerClass[KIVP_ID_BUFFER_SIZE];
    std::snprintf(buffer, KIVP_ID_BUFFER_SIZE, "%s:%s:%d",
                  mine->kivpGetIOGroupMgrClassName(ev, managerClass), kivpRelativeGroupName,
                  static_cast<int>(mine->kivpGetGroupOffset(ev)));
    return buffer;
  }
  return kivpGetPersistentIdString(ev, buffer);
}

KIV_DEFINE_CLASS(KIVPPersistentObject, KIVObjectNewClass(1, 4),
                 M_KIVPPersistentObjectNewClass(2, 1))
