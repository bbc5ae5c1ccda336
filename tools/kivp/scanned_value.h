// A value as a record holds it: every value, at every level, begins with its type-code
// kind, so a record can be read without the classes that wrote it.
#ifndef KIVP_TOOLS_SCANNED_VALUE_H
#define KIVP_TOOLS_SCANNED_VALUE_H

#include <cstdint>
#include <string>
#include <vector>

#include "kiv/typecode.h"          // the kinds (tk_long, ...) as records store them
#include "media/reference_tags.h"  // an object reference's tag

namespace kivp_tool {

// The kind's name: "long", "string", "sequence", ...; "kind N" for others.
std::string KindName(int32_t kind);

struct ScannedValue {
  int32_t kind = 0;
  int64_t integer = 0;  // short, long, unsigned kinds, boolean, octet, char, enum; a
                        // union's discriminator; a sequence's maximum
  double real = 0;      // float, double
  // string; an object reference's id string ('P') or class name ('N'); a type code's
  // description
  std::string text;
  char referenceTag = 0;    // '0', 'P' or 'N'
  int32_t elementKind = 0;  // sequence, array; a union's discriminator kind
  // struct members; sequence and array elements; any: the type code, then the value;
  // union: the selected member
  std::vector<ScannedValue> items;
};

}  // namespace kivp_tool

#endif
