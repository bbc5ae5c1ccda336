// Internal: how often a new object moved to another offset of its group in this process
// (KIVPPersistentObject::kivpMoveToOffset). A move changes the object's id string, so a
// set keyed by id strings that holds it must take it again under its new key; a reader
// compares the count with the one it saw last and re-keys its sets when it grew.
#ifndef KIVP_OBJECTS_OFFSET_MOVES_H
#define KIVP_OBJECTS_OFFSET_MOVES_H

#include <cstdint>

// The number of moves so far. A move counts once its object is filed under the new offset.
uint64_t kivpOffsetMoveCount();

#endif
