/*
 * Turns JSON class descriptions into trees of DescribedType and checks scanned record values
 * against them. Both loaders go through ParseClasses and ParseType, which throw on bad input; the
 * loaders catch that and return nothing with a reason in *error, so error must not be null.
 * CheckValue then walks a type and a value side by side. The 64-bit integers are described as
 * structs of two 32-bit halves, marked by wide, so that they are checked like other structs and
 * can still be shown as one number.
 */
#include "class_description.h"

#include <fmt/format.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "kivp/face/class_description.hpp"

namespace kivp_tool {
namespace {

using nlohmann::json;

// Searches by the names KindName gives, so both directions agree without a second table.
int32_t KindOfName(const std::string& name) {
  for (int32_t kind = 1; kind <= tk_array; ++kind) {
    if (KindName(kind) == name) return kind;
  }
  throw std::runtime_error(fmt::format("unknown type \"{}\"", name));
}

// Index 0 is the signed name and 1 the unsigned one; ParseType and WideIntegerName both rely on
// this order.
constexpr const char* kWideNames[] = {"long long", "unsigned long long"};

// The struct a 64-bit integer of the face is stored as.
DescribedType WideIntegerType(WideInteger wide) {
  DescribedType high;
  // Only the high half carries the sign; the low half is unsigned in both cases.
  high.kind = wide == WideInteger::kSigned ? tk_long : tk_ulong;
  DescribedType low;
  low.kind = tk_ulong;
  DescribedType type;
  type.kind = tk_struct;
  type.wide = wide;
  type.name = wide == WideInteger::kSigned ? "KIVPInt64" : "KIVPUInt64";
  type.memberNames = {"high", "low"};
  type.members = {high, low};
  return type;
}

// Types nest no deeper than values in a record can.
constexpr int kMaxTypeDepth = 64;

// The outermost type has depth 1 and each nested one is 1 deeper, so 64 levels pass and the 65th
// throws. This also bounds the recursion on a deeply nested document.
DescribedType ParseType(const json& node, int depth) {
  if (depth > kMaxTypeDepth) {
    throw std::runtime_error(fmt::format("a type nested more than {} deep", kMaxTypeDepth));
  }
  DescribedType type;
  if (node.is_string()) {
    const std::string& name = node.get_ref<const std::string&>();
    // Taken before KindOfName, because these two names stand for a whole struct rather than for a
    // kind.
    if (name == kWideNames[0]) return WideIntegerType(WideInteger::kSigned);
    if (name == kWideNames[1]) return WideIntegerType(WideInteger::kUnsigned);
    type.kind = KindOfName(name);
    // A bare name cannot tell the members or element type of these kinds; of the kinds from
    // tk_struct on, only the string can do without.
    if (type.kind >= tk_struct && type.kind != tk_string) {
      throw std::runtime_error(fmt::format("the type \"{}\" needs its parts", KindName(type.kind)));
    }
    return type;
  }
  if (!node.is_object()) throw std::runtime_error("a type is a kind name or an object");
  auto members = [&](bool labelled) {
    for (const json& member : node.at("members")) {
      // Pushed together with the member, so labels[i] belongs to members[i]; for a struct the
      // labels stay empty. A missing key makes at() throw.
      if (labelled) type.labels.push_back(member.at("label").get<int64_t>());
      type.memberNames.push_back(member.at("name").get<std::string>());
      type.members.push_back(ParseType(member.at("type"), depth + 1));
    }
  };
  // The first of these keys found decides the kind, in the order tested here.
  if (node.contains("struct")) {
    type.kind = tk_struct;
    type.name = node.at("struct").get<std::string>();
    members(false);
  } else if (node.contains("union")) {
    type.kind = tk_union;
    type.name = node.at("union").get<std::string>();
    type.discriminator =
        std::make_shared<DescribedType>(ParseType(node.at("discriminator"), depth + 1));
    members(true);
    // CheckValue takes the last member as its fallback, so a union must have at least one.
    if (type.members.empty()) throw std::runtime_error("a union without members");
  } else if (node.contains("enum")) {
    type.kind = tk_enum;
    type.name = node.at("enum").get<std::string>();
    type.memberNames = node.at("enumerators").get<std::vector<std::string>>();
  } else if (node.contains("sequence")) {
    type.kind = tk_sequence;
    type.members.push_back(ParseType(node.at("sequence"), depth + 1));
    // A missing bound becomes 0, which CheckValue treats as unbounded. An array's length below has
    // no such default and must be given.
    type.bound = node.value("bound", int64_t{0});
  } else if (node.contains("array")) {
    type.kind = tk_array;
    type.members.push_back(ParseType(node.at("array"), depth + 1));
    type.bound = node.at("length").get<int64_t>();
  } else {
    throw std::runtime_error("a type object names struct, union, enum, sequence or array");
  }
  return type;
}

ClassDescriptions ParseClasses(const json& document) {
  ClassDescriptions classes;
  for (const auto& [name, attributes] : document.at("classes").items()) {
    // Makes the entry even for a class without attributes, so the class is still known.
    auto& described = classes[name];
    for (const auto& [attribute, type] : attributes.items()) {
      described[attribute] = ParseType(type, 1);
    }
  }
  return classes;
}

}  // namespace

std::optional<ClassDescriptions> LoadClassDescriptions(const std::string& path,
                                                       std::string* error) {
  std::ifstream in(path);
  if (!in) {
    *error = fmt::format("cannot read {}", path);
    return std::nullopt;
  }
  try {
    // Syntax errors, missing keys, wrong JSON types and the errors thrown by ParseType all derive
    // from std::exception and end in the one handler.
    return ParseClasses(json::parse(in));
  } catch (const std::exception& e) {
    *error = fmt::format("{}: not a class description: {}", path, e.what());
    return std::nullopt;
  }
}

std::optional<ClassDescriptions> LibraryClassDescriptions(std::string* error) {
  // The tool's process declares no classes of its own: what the library describes here
  // is what it declares itself.
  try {
    return ParseClasses(json::parse(kivp::class_description()));
  } catch (const std::exception& e) {
    *error = fmt::format("the library's own classes: {}", e.what());
    return std::nullopt;
  }
}

// Gives the raw 64 bits; whether they are signed is for the caller to take from type.wide. A high
// half of 1 and a low half of 2 give 4294967298; a high half of -1 and a low half of 4294967294
// give the bits of -2. A value of any other shape gives nothing.
std::optional<uint64_t> WideIntegerBits(const DescribedType& type, const ScannedValue& value) {
  if (type.wide == WideInteger::kNone || value.kind != tk_struct || value.items.size() != 2 ||
      value.items[0].kind != type.members[0].kind || value.items[1].kind != tk_ulong) {
    return std::nullopt;
  }
  auto high = static_cast<uint32_t>(value.items[0].integer);
  auto low = static_cast<uint32_t>(value.items[1].integer);
  return (uint64_t{high} << 32) | low;
}

std::optional<std::string> WideIntegerName(const DescribedType& type) {
  if (type.wide == WideInteger::kNone) return std::nullopt;
  return kWideNames[type.wide == WideInteger::kSigned ? 0 : 1];
}

// Returns the first mismatch found, or nothing when the value fits. The kinds are compared first,
// so each case below may count on a value of its own kind.
std::optional<std::string> CheckValue(const DescribedType& type, const ScannedValue& value) {
  if (type.kind != value.kind) {
    return fmt::format("a {} where a {} is declared", KindName(value.kind), KindName(type.kind));
  }
  auto checkItems = [&](const DescribedType& elementOf,
                        size_t first) -> std::optional<std::string> {
    for (size_t i = first; i < value.items.size(); ++i) {
      if (auto why = CheckValue(elementOf, value.items[i])) return why;
    }
    return std::nullopt;
  };
  switch (type.kind) {
    case tk_struct:
      if (value.items.size() != type.members.size()) {
        return fmt::format("struct {} with {} members where {} are declared", type.name,
                           value.items.size(), type.members.size());
      }
      for (size_t i = 0; i < type.members.size(); ++i) {
        if (auto why = CheckValue(type.members[i], value.items[i])) {
          // Each enclosing struct puts its own name and member in front, so a mismatch deep inside
          // reads as a path from the outside in.
          return fmt::format("{}.{}: {}", type.name, type.memberNames[i], *why);
        }
      }
      return std::nullopt;
    case tk_union: {
      // The last member is chosen when no earlier label matches, so its own label is not compared.
      // With labels 1, 2 and 3, a discriminator of 2 selects index 1, and one of 9 selects index
      // 2.
      size_t selected = type.members.size() - 1;
      for (size_t i = 0; i + 1 < type.members.size(); ++i) {
        if (type.labels[i] == value.integer) {
          selected = i;
          break;
        }
      }
      return CheckValue(type.members[selected], value.items.at(0));
    }
    case tk_sequence:
      // For a sequence, integer holds its maximum, which is checked apart from the elements
      // themselves.
      if (type.bound > 0 && value.integer > type.bound) {
        return fmt::format("a sequence of maximum {} above its bound {}", value.integer,
                           type.bound);
      }
      return checkItems(type.members[0], 0);
    case tk_array:
      if (static_cast<int64_t>(value.items.size()) > type.bound) {
        return fmt::format("an array of {} elements where {} are declared", value.items.size(),
                           type.bound);
      }
      return checkItems(type.members[0], 0);
    // For the remaining kinds the equal kind is all that is checked; an enum's value is not
    // compared with its enumerators.
    default:
      return std::nullopt;
  }
}

}  // namespace kivp_tool
