// Owning pointers for what the runtime hands out: objects made with kivCreateInstance,
// ended with kivDestroyObject, and blocks from the runtime's allocator, released with
// kivMemFree. Both release nothing when null; release() hands ownership on.
#ifndef KIV_OWNED_H
#define KIV_OWNED_H

#include <memory>

#include "kiv/memory.h"
#include "kiv/object.h"

struct KIVObjectDestroyer {
  void operator()(KIVObject* object) const { kivDestroyObject(object); }
};

// An object of the runtime, ended with kivDestroyObject when its owner goes.
template <typename T>
using KIVOwned = std::unique_ptr<T, KIVObjectDestroyer>;

struct KIVMemoryReleaser {
  void operator()(void* block) const { kivMemFree(block); }
};

// A block (or string) from kivMemAlloc and its kin, released with kivMemFree.
template <typename T>
using KIVOwnedMemory = std::unique_ptr<T, KIVMemoryReleaser>;

#endif
