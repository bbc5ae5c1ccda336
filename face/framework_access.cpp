#include "face/framework_access.h"

#include <cerrno>

#include "kivp/errors.h"
#include "kivp/face/error.hpp"
#include "kivp/framework_entry.h"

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

}  // namespace kivp::detail
