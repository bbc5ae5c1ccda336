// How the face reaches the engine: the storage manager (bringing the framework up on
// first use) and persistent identifiers made from kivp::Id. Internal to face/.
#ifndef KIVP_FACE_FRAMEWORK_ACCESS_H
#define KIVP_FACE_FRAMEWORK_ACCESS_H

#include "kivp/face/id.hpp"
#include "kivp/persistent_id.h"
#include "kivp/storage_manager.h"
#include "kiv/owned.h"

namespace kivp::detail {

// The storage manager, the framework brought up first; throws Error (2, 18) when it
// cannot be made.
KIVPPersistentStorageMgr* storage_manager();

// A new persistent identifier holding id; throws Error (2, 20) for an empty id.
KIVOwned<KIVPPersistentId> persistent_id(const Id& id);

}  // namespace kivp::detail

#endif
