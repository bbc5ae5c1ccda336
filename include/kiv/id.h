// Runtime identifiers: the address of a string reference. kivMakeId makes one from a
// string in a single block that kivMemFree releases; a static identifier is simply the
// address of a string constant's pointer.
#ifndef KIV_ID_H
#define KIV_ID_H

#include "kiv/export.h"

// A runtime identifier.
using kivId = const char* const*;

// A new identifier holding a copy of name (null when out of memory).
KIV_EXPORT kivId kivMakeId(const char* name);
// Whether two identifiers name the same string (compared by characters).
KIV_EXPORT bool kivSameId(kivId a, kivId b);
// The identifier's string.
inline const char* kivIdString(kivId id) { return id ? *id : nullptr; }

#endif
