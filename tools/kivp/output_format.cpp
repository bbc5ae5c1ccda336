#include "output_format.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>

#include "kivp_version.h"

namespace kivp_tool {
namespace {

using nlohmann::json;

const DescribedType* Member(const DescribedType* type, size_t i) {
  if (type == nullptr || i >= type->members.size()) return nullptr;
  return &type->members[i];
}

const DescribedType* UnionMember(const DescribedType* type, int64_t discriminator) {
  if (type == nullptr || type->kind != kKindUnion) return nullptr;
  for (size_t i = 0; i + 1 < type->members.size(); ++i) {
    if (type->labels[i] == discriminator) return &type->members[i];
  }
  return &type->members.back();
}

std::string ReferenceText(const ScannedValue& value) {
  if (value.referenceTag == 'P') return value.text;
  if (value.referenceTag == 'N') return "new " + value.text;
  return "null";
}

// A described type only when it fits the value.
const DescribedType* Fitting(const DescribedType* type, const ScannedValue& value) {
  return type != nullptr && type->kind == value.kind ? type : nullptr;
}

// The bits of a 64-bit integer of the face that type describes, or nothing.
std::optional<uint64_t> WideBits(const DescribedType* type, const ScannedValue& value) {
  return type != nullptr ? WideIntegerBits(*type, value) : std::nullopt;
}

// The name of the kind of value as type describes it.
std::string KindText(const ScannedValue& value, const DescribedType* type) {
  if (WideBits(type, value)) return *WideIntegerName(*type);
  return KindName(value.kind);
}

// The name of the element kind of a sequence or array as its type describes it.
std::string ElementKindText(const ScannedValue& value, const DescribedType* type) {
  const DescribedType* element = Member(type, 0);
  if (element != nullptr && value.elementKind == kKindStruct) {
    if (std::optional<std::string> wide = WideIntegerName(*element)) return *wide;
  }
  return KindName(value.elementKind);
}

}  // namespace

std::string Quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20 || byte >= 0x7f) {
      out += fmt::format("\\x{:02x}", byte);
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string ValueTypeText(const ScannedValue& value, const DescribedType* type) {
  type = Fitting(type, value);
  if (value.kind == kKindSequence) {
    return fmt::format("sequence<{}>", ElementKindText(value, type));
  }
  if (value.kind == kKindArray) {
    return fmt::format("{}[{}]", ElementKindText(value, type), value.items.size());
  }
  return KindText(value, type);
}

std::string ValueText(const ScannedValue& value, const DescribedType* type) {
  type = Fitting(type, value);
  if (std::optional<uint64_t> bits = WideBits(type, value)) {
    if (type->wide == WideInteger::kSigned) return fmt::format("{}", static_cast<int64_t>(*bits));
    return fmt::format("{}", *bits);
  }
  auto list = [&](const char* open, const char* close, bool named) {
    std::string out = open;
    for (size_t i = 0; i < value.items.size(); ++i) {
      if (i > 0) out += ", ";
      const DescribedType* itemType = named ? Member(type, i) : Member(type, 0);
      if (named && type != nullptr && i < type->memberNames.size()) {
        out += type->memberNames[i] + ": ";
      }
      out += ValueText(value.items[i], itemType);
    }
    return out + close;
  };
  switch (value.kind) {
    case kKindFloat:
    case kKindDouble:
      return fmt::format("{}", value.real);
    case kKindBoolean:
      return value.integer != 0 ? "true" : "false";
    case kKindChar: {
      std::string quoted = Quoted(std::string(1, static_cast<char>(value.integer)));
      quoted.front() = '\'';
      quoted.back() = '\'';
      return quoted;
    }
    case kKindEnum:
      if (type != nullptr && value.integer >= 0 &&
          static_cast<size_t>(value.integer) < type->memberNames.size()) {
        return type->memberNames[static_cast<size_t>(value.integer)];
      }
      return fmt::format("{}", value.integer);
    case kKindString:
      return Quoted(value.text);
    case kKindTypeCode:
      return value.text;
    case kKindObject:
      return ReferenceText(value);
    case kKindAny:
      return fmt::format("({}) {}", value.items[0].text, ValueText(value.items[1], nullptr));
    case kKindStruct:
      return list("{", "}", true);
    case kKindUnion:
      return fmt::format("(case {}) {}", value.integer,
                         ValueText(value.items[0], UnionMember(type, value.integer)));
    case kKindSequence:
    case kKindArray:
      return list("[", "]", false);
    default:
      return fmt::format("{}", value.integer);
  }
}

json ValueJson(const ScannedValue& value, const DescribedType* type) {
  type = Fitting(type, value);
  json out = {{"kind", KindText(value, type)}};
  if (std::optional<uint64_t> bits = WideBits(type, value)) {
    out["value"] =
        type->wide == WideInteger::kSigned ? json(static_cast<int64_t>(*bits)) : json(*bits);
    return out;
  }
  auto items = [&](bool named) {
    json list = json::array();
    for (size_t i = 0; i < value.items.size(); ++i) {
      json item = ValueJson(value.items[i], named ? Member(type, i) : Member(type, 0));
      if (named && type != nullptr && i < type->memberNames.size()) {
        item["name"] = type->memberNames[i];
      }
      list.push_back(std::move(item));
    }
    return list;
  };
  switch (value.kind) {
    case kKindFloat:
    case kKindDouble:
      out["value"] = value.real;
      break;
    case kKindBoolean:
      out["value"] = value.integer != 0;
      break;
    case kKindChar:
      out["value"] = std::string(1, static_cast<char>(value.integer));
      break;
    case kKindEnum:
      out["value"] = value.integer;
      if (type != nullptr && value.integer >= 0 &&
          static_cast<size_t>(value.integer) < type->memberNames.size()) {
        out["label"] = type->memberNames[static_cast<size_t>(value.integer)];
      }
      break;
    case kKindString:
    case kKindTypeCode:
      out["value"] = value.text;
      break;
    case kKindObject:
      out["tag"] = std::string(1, value.referenceTag);
      out["value"] = value.referenceTag == '0' ? json(nullptr) : json(value.text);
      break;
    case kKindAny:
      out["type"] = value.items[0].text;
      out["value"] = ValueJson(value.items[1], nullptr);
      break;
    case kKindStruct:
      out["value"] = items(true);
      break;
    case kKindUnion:
      out["discriminator"] = value.integer;
      out["value"] = ValueJson(value.items[0], UnionMember(type, value.integer));
      break;
    case kKindSequence:
      out["elementKind"] = ElementKindText(value, type);
      out["maximum"] = value.integer;
      out["value"] = items(false);
      break;
    case kKindArray:
      out["elementKind"] = ElementKindText(value, type);
      out["value"] = items(false);
      break;
    default:
      out["value"] = value.integer;
      break;
  }
  return out;
}

const std::map<std::string, DescribedType>* AttributesOf(const ClassDescriptions* classes,
                                                         const std::string& className) {
  if (classes == nullptr) return nullptr;
  auto found = classes->find(className);
  return found == classes->end() ? nullptr : &found->second;
}

namespace {

const DescribedType* AttributeType(const std::map<std::string, DescribedType>* attributes,
                                   const std::string& name) {
  if (attributes == nullptr) return nullptr;
  auto found = attributes->find(name);
  return found == attributes->end() ? nullptr : &found->second;
}

}  // namespace

std::string RecordText(const ScannedGroup& group, const ScannedRecord& record,
                       const ClassDescriptions* classes) {
  const ScannedEntry& entry = group.entries[record.entryIndex];
  std::string out =
      fmt::format("offset {}: {} {}.{}, {}, {} bytes at {}\n", entry.num, record.className,
                  record.major, record.minor, record.encoderDecoder, entry.len, entry.start);
  if (!record.decoded) {
    if (!record.opaque.empty()) out += fmt::format("  data  {}\n", Quoted(record.opaque));
    return out;
  }
  const auto* attributes = AttributesOf(classes, record.className);
  std::vector<std::vector<std::string>> rows;
  for (const ScannedAttribute& attribute : record.attributes) {
    const DescribedType* type = AttributeType(attributes, attribute.name);
    rows.push_back({"", attribute.name, ValueTypeText(attribute.value, type),
                    ValueText(attribute.value, type)});
  }
  return out + Columns(rows, {});
}

json RecordJson(const ScannedGroup& group, const ScannedRecord& record,
                const ClassDescriptions* classes) {
  const ScannedEntry& entry = group.entries[record.entryIndex];
  json out = {{"offset", entry.num},
              {"start", entry.start},
              {"length", entry.len},
              {"class", record.className},
              {"major", record.major},
              {"minor", record.minor},
              {"encoderDecoder", record.encoderDecoder}};
  if (!record.decoded) {
    out["data"] = record.opaque;
    return out;
  }
  const auto* attributes = AttributesOf(classes, record.className);
  json list = json::array();
  for (const ScannedAttribute& attribute : record.attributes) {
    json value = ValueJson(attribute.value, AttributeType(attributes, attribute.name));
    value["name"] = attribute.name;
    list.push_back(std::move(value));
  }
  out["attributes"] = std::move(list);
  return out;
}

json FindingJson(const std::string& file, const Finding& finding) {
  return {{"file", file},
          {"offset", finding.offset},
          {"rule", finding.rule},
          {"message", finding.message}};
}

std::string FindingText(const std::string& file, const Finding& finding) {
  return fmt::format("{}:{}: {}: {}", file, finding.offset, finding.rule, finding.message);
}

std::string Columns(const std::vector<std::vector<std::string>>& rows,
                    const std::vector<size_t>& rightAligned) {
  std::vector<size_t> widths;
  for (const auto& row : rows) {
    widths.resize(std::max(widths.size(), row.size()), 0);
    for (size_t c = 0; c < row.size(); ++c) widths[c] = std::max(widths[c], row[c].size());
  }
  std::string out;
  for (const auto& row : rows) {
    std::string line;
    for (size_t c = 0; c < row.size(); ++c) {
      bool right = std::find(rightAligned.begin(), rightAligned.end(), c) != rightAligned.end();
      std::string cell = row[c];
      std::string pad(widths[c] - cell.size(), ' ');
      if (c > 0) line += "  ";
      line += right ? pad + cell : cell + (c + 1 < row.size() ? pad : "");
    }
    line.erase(line.find_last_not_of(' ') + 1);
    out += line + "\n";
  }
  return out;
}

std::string JsonOutput(const std::string& command, int exitCode, json result) {
  json out = {{"command", command}, {"version", kKivpToolVersion}, {"exitCode", exitCode}};
  out.update(result);
  return out.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

}  // namespace kivp_tool
