// The existence test and deletion: both ask the group manager the identifier names about
// the identifier's group file, without restoring anything.
#include "framework/error_messages.h"
#include "framework/raise.h"
#include "kivp/errors.h"
#include "kivp/io_group_mgr_abstract.h"
#include "kivp/persistent_id.h"
#include "kivp/persistent_object.h"
#include "kivp/storage_manager.h"
#include "media/kept_file_copies.h"
#include "storage/storage_operations_common.h"

bool KIVPPersistentStorageMgr::kivpObjectExists(Environment* ev, KIVPPersistentId* id) {
  return kivpGuarded(ev, false, [&] {
    KIVPOperationScope operation(this, state_->nameSpaceMgr);
    KIVPReadingScope reading(operation.get()->KeptCopies());
    if (id == nullptr) {
      kivpRaiseFrameworkError(ev, KIVP_ERR_BAD_ID_STRING);
      return false;
    }
    char groupName[KIVP_ID_BUFFER_SIZE];
    if (!kivpConfinedGroupName(ev, id, groupName)) return false;
    KIVOwned<KIVPIOGroupMgrAbstract> manager(kivpNewGroupMgr(ev, id));
    if (kivEnvHasException(ev)) return false;
    if (manager == nullptr) {
      kivpRaiseFrameworkError(ev, KIVP_ERR_NO_GROUP_MANAGER);
      return false;
    }
    bool answer = manager->kivpGroupExists(ev, groupName);
    if (!answer || kivEnvHasException(ev)) return false;
    manager->kivpNewMediaInterface(ev, groupName);
    // A medium that cannot be opened leaves the answer TRUE, with the exception pending.
    if (kivEnvHasException(ev)) return true;
    answer = manager->kivpObjectInGroup(ev, id);
    KIVLocalEnvironment local;
    manager->kivpFreeMediaInterface(local);
    return answer;
  });
}

void KIVPPersistentStorageMgr::kivpDeleteObject(Environment* ev, KIVPPersistentId* id) {
  kivpGuarded(ev, [&] {
    KIVPOperationScope operation(this, state_->nameSpaceMgr);
    KIVPWritingScope writing(operation.get()->KeptCopies());
    if (id == nullptr) {
      kivpRaiseFrameworkError(ev, KIVP_ERR_BAD_ID_STRING);
      return;
    }
    // Destroying the object may destroy id itself (when it is the object's own
    // identifier), so the rest works on a copy, released at the end.
    KIVOwned<KIVPPersistentId> copy(
        kivCreateInstanceOf<KIVPPersistentId>(KIVPPersistentIdNewClass(2, 1)));
    if (copy == nullptr) {
      kivpRaiseOutOfMemory(ev);
      return;
    }
    copy->kivutSetIdId(ev, id);
    if (kivEnvHasException(ev)) return;
    // A group outside the allowed directories is refused before anything changes.
    char groupName[KIVP_ID_BUFFER_SIZE];
    if (!kivpConfinedGroupName(ev, copy.get(), groupName)) return;
    if (KIVPPersistentObject* obj = kivpFindInMemory(state_->nameSpaceMgr, ev, copy.get())) {
      kivDestroyObject(obj);
    }
    if (kivEnvHasException(ev)) return;

    KIVOwned<KIVPIOGroupMgrAbstract> manager(kivpNewGroupMgr(ev, copy.get()));
    if (kivEnvHasException(ev)) return;
    if (manager == nullptr) {
      kivpRaiseFrameworkError(ev, KIVP_ERR_NO_GROUP_MANAGER);
      return;
    }
    bool exists = manager->kivpGroupExists(ev, groupName);
    if (!exists || kivEnvHasException(ev)) {
      kivpRaiseFrameworkError(ev, KIVP_ERR_GROUP_MISSING,
                              kivpMissingGroupMessage(groupName).c_str());
      return;
    }
    manager->kivpNewMediaInterface(ev, groupName);
    if (kivEnvHasException(ev)) return;
    manager->kivpDeleteObjectFromGroup(ev, copy.get());
    KIVLocalEnvironment local;
    manager->kivpFreeMediaInterface(local);
  });
}
