// Descriptions of persistent classes given with --classes FILE: for each class, its
// attributes and their types, so that records can be checked against what a program
// declares and values shown by name (struct members, enumerators). The JSON form
// (docs/cli.md):
//
//   {"classes": {"DemoBook": {"title": "string", "year": "long",
//                             "tags": {"sequence": "string"}, "author": "object"}}}
//
// A type is a kind name ("short", "long", "unsigned short", "unsigned long", "float",
// "double", "boolean", "char", "octet", "any", "TypeCode", "object", "string") or one of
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

struct DescribedType {
  int32_t kind = 0;
  std::string name;                      // struct, union, enum
  std::vector<std::string> memberNames;  // struct and union members; enumerators
  std::vector<DescribedType> members;    // struct and union members; sequence/array element
  std::vector<int64_t> labels;           // union labels
  std::shared_ptr<DescribedType> discriminator;
  int64_t bound = 0;  // sequence bound, array length
};

using ClassDescriptions = std::map<std::string, std::map<std::string, DescribedType>>;

// Reads the JSON form from path; nothing and a reason in *error when it is not one.
std::optional<ClassDescriptions> LoadClassDescriptions(const std::string& path, std::string* error);

// Why value does not fit type (as the library's reader would refuse it), or nothing.
std::optional<std::string> CheckValue(const DescribedType& type, const ScannedValue& value);

}  // namespace kivp_tool

#endif
