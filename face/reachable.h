// Giving a place to the objects a store reaches. Internal to face/.
#ifndef KIVP_FACE_REACHABLE_H
#define KIVP_FACE_REACHABLE_H

#include <functional>

#include "kivp/persistent_object.h"

namespace kivp::detail {

// Walks what root reaches through the persistent fields of face classes and through
// registered persistent pointers, each object once, and calls place(object, near) for
// every object without a place, near being the placed object that reached it first.
// root must have a place. The targets of lazy references not loaded yet are loaded (a
// record refers to them by object) and not followed: they are stored already. Throws
// Error when one cannot be loaded.
void place_reachable(
    KIVPPersistentObject* root,
    const std::function<void(KIVPPersistentObject*, KIVPPersistentObject*)>& place);

// Loads the targets of object's own lazy references not loaded yet, following nothing.
void load_lazy_targets(KIVPPersistentObject* object);

// Whether object has no place yet.
bool unplaced(KIVPPersistentObject* object);

}  // namespace kivp::detail

#endif
