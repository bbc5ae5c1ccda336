// How the face reaches the engine: the storage manager (bringing the framework up on
// first use) and persistent identifiers made from kivp::Id. Internal to face/.
#ifndef KIVP_FACE_FRAMEWORK_ACCESS_H
#define KIVP_FACE_FRAMEWORK_ACCESS_H

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "kiv/owned.h"
#include "kivp/face/id.hpp"
#include "kivp/persistent_id.h"
#include "kivp/storage_manager.h"

namespace kivp::detail {

// The storage manager, the framework brought up first; throws Error KIVP_ERR_MANAGER_NOT_CREATED
// when it cannot be made.
KIVPPersistentStorageMgr* storage_manager();

// A new persistent identifier holding id; throws Error KIVP_ERR_BAD_ID_STRING for an empty id.
KIVOwned<KIVPPersistentId> persistent_id(const Id& id);

// The offsets of the live objects that group's table of contents lists, in its order,
// read through the group's manager without bringing any object into memory; nothing when
// the group file does not exist. Throws Error, its message beginning with context, for a
// damaged file.
std::optional<std::vector<int32_t>> live_offsets(const Group& group, std::string_view context);

}  // namespace kivp::detail

#endif
