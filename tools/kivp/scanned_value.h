// A value as a record holds it: every value, at every level, begins with its type-code
// kind, so a record can be read without the classes that wrote it.
#ifndef KIVP_TOOLS_SCANNED_VALUE_H
#define KIVP_TOOLS_SCANNED_VALUE_H

#include <cstdint>
#include <string>
#include <vector>

namespace kivp_tool {

// Type-code kinds as records store them.
enum ValueKind : int32_t {
  kKindShort = 3,
  kKindLong = 4,
  kKindUnsignedShort = 5,
  kKindUnsignedLong = 6,
  kKindFloat = 7,
  kKindDouble = 8,
  kKindBoolean = 9,
  kKindChar = 10,
  kKindOctet = 11,
  kKindAny = 12,
  kKindTypeCode = 13,
  kKindObject = 15,
  kKindStruct = 16,
  kKindUnion = 17,
  kKindEnum = 18,
  kKindString = 19,
  kKindSequence = 20,
  kKindArray = 21,
};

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
