/*
 * Gives an id the identity of its own address: equality, order and hash all derive from it, and
 * setting from another id does nothing.
 */
#include "kiv/ut_id.h"

#include <cstdint>

// The base identity is the object itself.
void KIVUTId::kivutSetIdId(Environment*, KIVUTId*) {}

bool KIVUTId::kivutEqualsId(Environment*, KIVUTId* other) { return other == this; }

long KIVUTId::kivutCompareId(Environment*, KIVUTId* other) {
  auto mine = reinterpret_cast<uintptr_t>(this);
  auto theirs = reinterpret_cast<uintptr_t>(other);
  return mine < theirs ? -1 : (mine > theirs ? 1 : 0);
}

unsigned long KIVUTId::kivutHashId(Environment*) {
  // The low four address bits are dropped: 0x1230 hashes to 0x123.
  return static_cast<unsigned long>(reinterpret_cast<uintptr_t>(this) >> 4);
}

KIV_DEFINE_CLASS(KIVUTId, KIVObjectNewClass(1, 4), nullptr)
