/*
 * Gives keys identity by default: the address picks the bucket, and a key equals only itself.
 */
#include "kiv/dict_key.h"

#include <cstdint>

unsigned long dictKey::dictHash(unsigned long tableSize) {
  return static_cast<unsigned long>(reinterpret_cast<uintptr_t>(this) >> 4) % tableSize;
}

bool dictKey::dictEquals(dictKey* other) { return other == this; }

KIV_DEFINE_CLASS(dictKey, KIVObjectNewClass(1, 4), nullptr)
