// How values of each type code lie in memory and what a value's parameters say, shared
// by the value encoding, the restore budget and the release of restored values.
#ifndef KIVP_CODECS_VALUE_LAYOUT_H
#define KIVP_CODECS_VALUE_LAYOUT_H

#include <cstdint>
#include <cstring>

#include "kiv/environment.h"
#include "kiv/typecode.h"
#include "kivp/errors.h"

namespace kivp_values {

inline bool Pending(Environment* ev) { return kivEnvHasException(ev); }

// Values inside a buffer may sit at any offset: they are copied in and out. T may be a
// pointer (a type code, an object reference), whose own bytes are the value.
template <typename T>
T Load(const void* at) {
  T value;
  std::memcpy(&value, at, sizeof value);  // NOLINT(bugprone-sizeof-expression)
  return value;
}

template <typename T>
void Save(void* at, const T& value) {
  std::memcpy(at, &value, sizeof value);  // NOLINT(bugprone-sizeof-expression)
}

// A type code parameter (member or element type), borrowed from type.
TypeCode ParameterType(TypeCode type, Environment* ev, int32_t index);
// A bound or length parameter.
int32_t ParameterLong(TypeCode type, Environment* ev, int32_t index);
// A union discriminator held at `at` in the form of its kind, widened to a long; false
// for kinds that cannot discriminate here.
bool ReadDiscriminator(int32_t kind, const void* at, int32_t* value);
// Writes a discriminator read as a long into `at` with its kind's width.
bool WriteDiscriminator(int32_t kind, void* at, int32_t value);
// The member a union's discriminator value selects: the first whose label equals it,
// the last member when none of the others does.
TypeCode SelectedMember(TypeCode type, Environment* ev, int32_t discriminatorKind, int32_t value);
// Whether a value of the type can point at memory that belongs to it, or with
// withReferences also at an object (an object reference).
bool HoldsOwnedMemory(TypeCode type, Environment* ev, bool withReferences);

// Whether a value of type reaches no object at any level: no object reference and no any
// (whose value may be one), within the nesting a value may have. Storing or restoring
// such a value runs no code outside the encoding and its media.
bool ReachesNoObject(TypeCode type, Environment* ev, int32_t depth = 0);

}  // namespace kivp_values

#endif
