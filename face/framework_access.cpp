/*
 * Connects the face's plain ids and groups to the engine's objects. Both persistent_id and
 * live_offsets check the call environment after engine calls, so that a failure leaves as an
 * Error. A listing gets an operation of its own and never creates the stored objects.
 */
#include "face/framework_access.h"

#include <cerrno>

#include "framework/framework_services.h"
#include "framework/operation.h"
#include "kivp/errors.h"
#include "kivp/face/error.hpp"
#include "kivp/framework_entry.h"
#include "kivp/io_group_mgr_abstract.h"
#include "media/kept_file_copies.h"

namespace kivp::detail {

KIVPPersistentStorageMgr* storage_manager() {
  CallEnvironment ev;
  KIVPPersistentStorageMgr* psm = kivpStorageManager(ev);
  ev.check("starting the framework");
  return psm;
}

KIVOwned<KIVPPersistentId> persistent_id(const Id& id) {
  if (id.empty()) fail(KIVP_FRAMEWORK_ERROR, KIVP_ERR_BAD_ID_STRING, "the empty id");
  KIVOwned<KIVPPersistentId> made(
      kivCreateInstanceOf<KIVPPersistentId>(KIVPPersistentIdNewClass(2, 1)));
  if (made == nullptr) fail(KIVP_SYSTEM_ERROR, ENOMEM, id.str());
  CallEnvironment ev;
  made->kivutSetIdString(ev, id.str().c_str());
  ev.check("id " + id.str());
  return made;
}

std::optional<std::vector<int32_t>> live_offsets(const Group& group, std::string_view context) {
  // Offset 0 is only a placeholder; the id serves to choose the group's manager.
  KIVOwned<KIVPPersistentId> first = persistent_id(Id::of(group, 0));
  CallEnvironment ev;
  // A listing reads: the group file is opened under the readers' shared lock.
  KIVPOperation operation;
  operation.SetNameSpace(kivpFrameworkNameSpace());
  operation.SetReferences(kivpFrameworkReferences());
  // Declared before the reading scope and the manager, so it is destroyed after both.
  KIVPKeptCopies copies;
  operation.SetKeptCopies(&copies);
  KIVPReadingScope reading(&copies);
  KIVOwned<KIVPIOGroupMgrAbstract> manager(storage_manager()->kivpNewGroupMgr(ev, first.get()));
  ev.check(context);
  manager->kivpUseOperation(&operation);
  bool there = manager->kivpGroupExists(ev, group.name.c_str());
  ev.check(context);
  // Keeps a missing file apart from an existing group without live objects, which yields an empty
  // vector.
  if (!there) return std::nullopt;
  manager->kivpNewMediaInterface(ev, group.name.c_str());
  ev.check(context);
  std::vector<int32_t> offsets;
  manager->kivpListLiveOffsets(ev, &offsets);
  // Freed before the check, so a failed listing releases it too.
  manager->kivpFreeMediaInterface(ev);
  ev.check(context);
  return offsets;
}

}  // namespace kivp::detail
