// Descriptions of persistent classes given with --classes FILE: for each class, its
// attributes and their types, so that records can be checked against what a program
// declares and values shown by name (struct members, enumerators). The JSON form
// (docs/cli.md):
//
//   {"classes": {"DemoBook": {"title": "string", "year": "long",
//                             "tags": {"sequence": "string"}, "author": "object"}}}
//
// A type is a kind name ("short", "long", "unsigned short", "unsigned long", "float",
// "double", "boolean", "char", "octet", "any", "TypeCode", "object", "string"), "long long"
// or "unsigned long long" (a 64-bit integer of the C++ face, stored as the struct of its
// two 32-bit halves, high first: KIVPInt64 {long high; unsigned long low}, KIVPUInt64
// with both unsigned long), or one of
//   {"struct": NAME, "members": [{"name": N, "type": T}, ...]}
//   {"union": NAME, "discriminator": T, "members": [{"label": L, "name": N, "type": T}, ...]}
//   {"enum": NAME, "enumerators": [N, ...]}
//   {"sequence": T, "bound": B}   (bound optional, 0 for none)
//   {"array": T, "length": L}
#ifndef KIVP_TOOLS_CLASS_DESCRIPTION_H
#define KIVP_TOOLS_CLASS_DESCRIPTION_H

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "scanned_value.h"

namespace kivp_tool {

// Whether a described struct is a 64-bit integer of the face.
enum class WideInteger { kNone, kSigned, kUnsigned };

struct DescribedType {
  int32_t kind = 0;
  WideInteger wide = WideInteger::kNone;  // kind is then struct
  std::string name;                       // struct, union, enum
  std::vector<std::string> memberNames;   // struct and union members; enumerators
  std::vector<DescribedType> members;     // struct and union members; sequence/array element
  std::vector<int64_t> labels;            // union labels
  std::shared_ptr<DescribedType> discriminator;
  int64_t bound = 0;  // sequence bound, array length
};

using ClassDescriptions = std::map<std::string, std::map<std::string, DescribedType>>;

// Reads the JSON form from path; nothing and a reason in *error when it is not one.
std::optional<ClassDescriptions> LoadClassDescriptions(const std::string& path, std::string* error);

// The classes the library stores of its own (the named roots' table), as the library
// linked into the tool describes them; nothing and a reason in *error when it cannot.
std::optional<ClassDescriptions> LibraryClassDescriptions(std::string* error);

// The number a value of a 64-bit integer type holds, its bits as uint64_t; nothing when
// type is no such type or value is not the struct it describes.
std::optional<uint64_t> WideIntegerBits(const DescribedType& type, const ScannedValue& value);
// "long long" or "unsigned long long" for a 64-bit integer type, else nothing.
std::optional<std::string> WideIntegerName(const DescribedType& type);

// Why value does not fit type (as the library's reader would refuse it), or nothing.
std::optional<std::string> CheckValue(const DescribedType& type, const ScannedValue& value);

}  // namespace kivp_tool

#endif
