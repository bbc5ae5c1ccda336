/*
 * Turns scanned values, records and findings into lines of text and into JSON. The kind stored
 * with a value picks its form; a described type walks down beside it, adding member names,
 * enumerator labels and 64-bit integers, and is dropped wherever its kind differs from the
 * value's. RecordText makes rows with ValueTypeText and ValueText and lays them out with Columns,
 * while WriteRecordJson hands JsonWriter callbacks that go through the same values.
 * WriteJsonOutput puts the shared envelope around a command's members, and JsonOutput unpacks a
 * finished object into it.
 */
#include "output_format.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <sstream>
#include <utility>

#include "kivp_version.h"
#include "printable_text.h"

namespace kivp_tool {
namespace {

using nlohmann::json;

// Null for a missing type and for an index past the described members, so a value with more items
// than its type describes still prints, the surplus ones by kind alone.
const DescribedType* Member(const DescribedType* type, size_t i) {
  if (type == nullptr || i >= type->members.size()) return nullptr;
  return &type->members[i];
}

// The last member answers when no earlier label matches, and its own label is not compared: with
// labels 1 and 2 before it, discriminator 7 gives the third member. A union type must have at
// least one member, since back() needs one.
const DescribedType* UnionMember(const DescribedType* type, int64_t discriminator) {
  if (type == nullptr || type->kind != tk_union) return nullptr;
  for (size_t i = 0; i + 1 < type->members.size(); ++i) {
    if (type->labels[i] == discriminator) return &type->members[i];
  }
  return &type->members.back();
}

std::string ReferenceText(const ScannedValue& value) {
  // An id string is shown bare, without quotes; a tag that is neither persistent nor new instance
  // reads as null.
  if (value.referenceTag == kivp_reference_tags::kPersistentTag) return value.text;
  if (value.referenceTag == kivp_reference_tags::kNewInstanceTag) return "new " + value.text;
  return "null";
}

// A described type only when it fits the value.
const DescribedType* Fitting(const DescribedType* type, const ScannedValue& value) {
  // A description may disagree with what was stored. Dropping it here keeps the callers from
  // applying the names of, say, a struct to a stored sequence.
  return type != nullptr && type->kind == value.kind ? type : nullptr;
}

// The bits of a 64-bit integer of the face that type describes, or nothing.
std::optional<uint64_t> WideBits(const DescribedType* type, const ScannedValue& value) {
  return type != nullptr ? WideIntegerBits(*type, value) : std::nullopt;
}

// The name of the kind of value as type describes it.
std::string KindText(const ScannedValue& value, const DescribedType* type) {
  // The dereference relies on WideIntegerName having a name for each type whose bits
  // WideIntegerBits finds.
  if (WideBits(type, value)) return *WideIntegerName(*type);
  return KindName(value.kind);
}

// The name of the element kind of a sequence or array as its type describes it.
std::string ElementKindText(const ScannedValue& value, const DescribedType* type) {
  const DescribedType* element = Member(type, 0);
  // A 64-bit integer of the face is stored as a struct, so only struct elements can take the wide
  // name. The stored elementKind decides otherwise, whatever the type says.
  if (element != nullptr && value.elementKind == tk_struct) {
    if (std::optional<std::string> wide = WideIntegerName(*element)) return *wide;
  }
  return KindName(value.elementKind);
}

}  // namespace

std::string Quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    // Escaping the backslash keeps stored text apart from escapes made here: a newline becomes
    // \x0a, while the four stored characters \x0a become \\x0a.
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
  if (value.kind == tk_sequence) {
    return fmt::format("sequence<{}>", ElementKindText(value, type));
  }
  if (value.kind == tk_array) {
    // The length is the number of items scanned, not one taken from the type: three longs give
    // long[3].
    return fmt::format("{}[{}]", ElementKindText(value, type), value.items.size());
  }
  return KindText(value, type);
}

std::string ValueText(const ScannedValue& value, const DescribedType* type) {
  type = Fitting(type, value);
  // Comes before the switch, since a wide integer is stored as a struct and would otherwise print
  // its parts in braces. Bits also mean that type is not null; with all 64 set they read -1 when
  // signed and 18446744073709551615 when unsigned.
  if (std::optional<uint64_t> bits = WideBits(type, value)) {
    if (type->wide == WideInteger::kSigned) return fmt::format("{}", static_cast<int64_t>(*bits));
    return fmt::format("{}", *bits);
  }
  auto list = [&](const char* open, const char* close, bool named) {
    std::string out = open;
    for (size_t i = 0; i < value.items.size(); ++i) {
      if (i > 0) out += ", ";
      // Each struct member has a type of its own, while all elements of a sequence or array share
      // the type at index 0.
      const DescribedType* itemType = named ? Member(type, i) : Member(type, 0);
      if (named && type != nullptr && i < type->memberNames.size()) {
        out += type->memberNames[i] + ": ";
      }
      out += ValueText(value.items[i], itemType);
    }
    return out + close;
  };
  switch (value.kind) {
    case tk_float:
    case tk_double:
      return fmt::format("{}", value.real);
    case tk_boolean:
      return value.integer != 0 ? "true" : "false";
    case tk_char: {
      // Quoted does the escaping, then its outer double quotes are swapped for single ones: a
      // newline comes out as '\x0a'.
      std::string quoted = Quoted(std::string(1, static_cast<char>(value.integer)));
      quoted.front() = '\'';
      quoted.back() = '\'';
      return quoted;
    }
    case tk_enum:
      // The stored number is an index into the enumerators. The sign is tested before the cast,
      // which would turn -1 into a huge index; a number without a name prints as it is.
      if (type != nullptr && value.integer >= 0 &&
          static_cast<size_t>(value.integer) < type->memberNames.size()) {
        return type->memberNames[static_cast<size_t>(value.integer)];
      }
      return fmt::format("{}", value.integer);
    case tk_string:
      return Quoted(value.text);
    case tk_TypeCode:
      return value.text;
    case tk_objref:
      return ReferenceText(value);
    case tk_any:
      // ScanValue puts the type code in items[0] and the held value in items[1]. The held value
      // gets no described type, so a struct in an any prints its members without names.
      return fmt::format("({}) {}", value.items[0].text, ValueText(value.items[1], nullptr));
    case tk_struct:
      return list("{", "}", true);
    case tk_union:
      return fmt::format("(case {}) {}", value.integer,
                         ValueText(value.items[0], UnionMember(type, value.integer)));
    case tk_sequence:
    case tk_array:
      return list("[", "]", false);
    default:
      return fmt::format("{}", value.integer);
  }
}

void WriteValueJson(JsonWriter* out, const ScannedValue& value, const DescribedType* type,
                    const std::string* name) {
  type = Fitting(type, value);
  std::vector<JsonWriter::Member> members = {{"kind", KindText(value, type)}};
  if (name != nullptr) members.push_back({"name", *name});
  auto add = [&](const char* member, json scalar) {
    members.push_back({member, std::move(scalar)});
  };
  // A member that is one VALUE, or the list of them that value holds.
  auto one = [&](const ScannedValue& held, const DescribedType* heldType) {
    // Holds a reference to the value and runs only when the writer calls it, so the value has to
    // outlive the out->Object call below.
    members.push_back({"value", [&held, heldType](JsonWriter& writer) {
                         WriteValueJson(&writer, held, heldType);
                       }});
  };
  auto items = [&](bool named) {
    // named is copied because it is a parameter of items, which has returned by the time the
    // writer calls back; a reference to it would dangle.
    members.push_back({"value", [&value, type, named](JsonWriter& writer) {
                         writer.Array(value.items.size(), [&](size_t i) {
                           const std::string* itemName =
                               named && type != nullptr && i < type->memberNames.size()
                                   ? &type->memberNames[i]
                                   : nullptr;
                           WriteValueJson(&writer, value.items[i],
                                          named ? Member(type, i) : Member(type, 0), itemName);
                         });
                       }});
  };
  // Ahead of the switch as in ValueText, so that the value becomes one number and not an array of
  // struct members.
  if (std::optional<uint64_t> bits = WideBits(type, value)) {
    add("value",
        type->wide == WideInteger::kSigned ? json(static_cast<int64_t>(*bits)) : json(*bits));
    out->Object(std::move(members));
    return;
  }
  switch (value.kind) {
    case tk_float:
    case tk_double:
      add("value", value.real);
      break;
    case tk_boolean:
      add("value", value.integer != 0);
      break;
    case tk_char:
      add("value", std::string(1, static_cast<char>(value.integer)));
      break;
    case tk_enum:
      add("value", value.integer);
      // The number stays in "value" in any case; the label is added only when the type names it.
      if (type != nullptr && value.integer >= 0 &&
          static_cast<size_t>(value.integer) < type->memberNames.size()) {
        add("label", type->memberNames[static_cast<size_t>(value.integer)]);
      }
      break;
    case tk_string:
    case tk_TypeCode:
      add("value", value.text);
      break;
    case tk_objref:
      add("tag", std::string(1, value.referenceTag));
      add("value",
          value.referenceTag == kivp_reference_tags::kNullTag ? json(nullptr) : json(value.text));
      break;
    case tk_any:
      add("type", value.items[0].text);
      one(value.items[1], nullptr);
      break;
    case tk_struct:
      items(true);
      break;
    case tk_union:
      add("discriminator", value.integer);
      one(value.items[0], UnionMember(type, value.integer));
      break;
    case tk_sequence:
      add("elementKind", ElementKindText(value, type));
      // For a sequence, integer holds the stored maximum; the length shows as the size of the
      // "value" array.
      add("maximum", value.integer);
      items(false);
      break;
    case tk_array:
      add("elementKind", ElementKindText(value, type));
      items(false);
      break;
    default:
      add("value", value.integer);
      break;
  }
  out->Object(std::move(members));
}

const std::map<std::string, DescribedType>* AttributesOf(const ClassDescriptions* classes,
                                                         const std::string& className) {
  // No descriptions at all and a class they don't hold give the same null, which AttributeType
  // passes on as a null type. The pointer found leads into classes and lives no longer than it.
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
  std::string out = fmt::format("offset {}: {} {}.{}, {}, {} bytes at {}\n", entry.num,
                                Printable(record.className), record.major, record.minor,
                                Printable(record.encoderDecoder), entry.len, entry.start);
  // A record that was not decoded has no attributes to show, only its raw bytes, and when these
  // are empty the head line stands alone.
  if (!record.decoded) {
    if (!record.opaque.empty()) out += fmt::format("  data  {}\n", Quoted(record.opaque));
    return out;
  }
  const auto* attributes = AttributesOf(classes, record.className);
  std::vector<std::vector<std::string>> rows;
  for (const ScannedAttribute& attribute : record.attributes) {
    const DescribedType* type = AttributeType(attributes, attribute.name);
    // The empty first cell makes a column of width 0, so the separator after it indents the line
    // by two blanks: "  year  long  1929".
    rows.push_back({"", attribute.name, ValueTypeText(attribute.value, type),
                    ValueText(attribute.value, type)});
  }
  return out + Columns(rows, {});
}

void WriteRecordJson(JsonWriter* out, const ScannedGroup& group, const ScannedRecord& record,
                     const ClassDescriptions* classes) {
  const ScannedEntry& entry = group.entries[record.entryIndex];
  std::vector<JsonWriter::Member> members = {{"offset", entry.num},
                                             {"start", entry.start},
                                             {"length", entry.len},
                                             {"class", record.className},
                                             {"major", record.major},
                                             {"minor", record.minor},
                                             {"encoderDecoder", record.encoderDecoder}};
  if (!record.decoded) {
    members.push_back({"data", record.opaque});
    out->Object(std::move(members));
    return;
  }
  const auto* attributes = AttributesOf(classes, record.className);
  // The callback refers to record and copies only the attributes pointer, so record and classes
  // must live until the object is written.
  members.push_back({"attributes", [&record, attributes](JsonWriter& writer) {
                       writer.Array(record.attributes.size(), [&](size_t i) {
                         const ScannedAttribute& attribute = record.attributes[i];
                         WriteValueJson(&writer, attribute.value,
                                        AttributeType(attributes, attribute.name), &attribute.name);
                       });
                     }});
  out->Object(std::move(members));
}

json FindingJson(const std::string& file, const Finding& finding) {
  // File and message go in unescaped, unlike in FindingText; escaping them is left to whatever
  // writes the JSON.
  return {{"file", file},
          {"offset", finding.offset},
          {"rule", finding.rule},
          {"message", finding.message}};
}

std::string FindingText(const std::string& file, const Finding& finding) {
  return fmt::format("{}:{}: {}: {}", Printable(file), finding.offset, finding.rule,
                     Printable(finding.message));
}

std::string OmittedFindingsText(const std::string& file, const FindingList& findings) {
  if (findings.omitted() == 0) return "";
  return fmt::format("{}: {} further finding(s) not shown\n", Printable(file), findings.omitted());
}

// Only the widths are kept between the two passes, not the rows, so a long listing needs little
// room. row(i) must give the same cells both times: a cell that grew would make the unsigned
// padding length wrap.
void WriteColumns(std::ostream& out, size_t count,
                  const std::function<std::vector<std::string>(size_t)>& row,
                  const std::vector<size_t>& rightAligned) {
  std::vector<size_t> widths;
  auto printable = [&](size_t i) {
    std::vector<std::string> cells = row(i);
    // Escaped before it is measured, since escaping lengthens a cell: a newline takes one byte
    // before and four after.
    for (std::string& cell : cells) cell = Printable(cell);
    return cells;
  };
  for (size_t i = 0; i < count; ++i) {
    std::vector<std::string> cells = printable(i);
    // Rows may differ in their number of cells; widths grows to the longest row and does not
    // shrink for a shorter one.
    widths.resize(std::max(widths.size(), cells.size()), 0);
    for (size_t c = 0; c < cells.size(); ++c) widths[c] = std::max(widths[c], cells[c].size());
  }
  for (size_t i = 0; i < count; ++i) {
    std::vector<std::string> cells = printable(i);
    std::string line;
    for (size_t c = 0; c < cells.size(); ++c) {
      bool right = std::find(rightAligned.begin(), rightAligned.end(), c) != rightAligned.end();
      std::string pad(widths[c] - cells[c].size(), ' ');
      if (c > 0) line += "  ";
      // In a column 4 wide, "ab" becomes "  ab" when right-aligned and "ab  " otherwise, except
      // that a left-aligned last cell gets no padding.
      line += right ? pad + cells[c] : cells[c] + (c + 1 < cells.size() ? pad : "");
    }
    // On a line of blanks alone find_last_not_of gives npos, and npos + 1 is 0, so the whole line
    // goes and an empty one is written.
    line.erase(line.find_last_not_of(' ') + 1);
    out << line << '\n';
  }
}

std::string Columns(const std::vector<std::vector<std::string>>& rows,
                    const std::vector<size_t>& rightAligned) {
  std::ostringstream out;
  WriteColumns(
      out, rows.size(), [&](size_t i) { return rows[i]; }, rightAligned);
  return out.str();
}

void WriteJsonOutput(std::ostream& out, const std::string& command, int exitCode,
                     std::vector<JsonWriter::Member> members) {
  // A command's own members must leave the three names added here free.
  members.push_back({"command", command});
  members.push_back({"version", kKivpToolVersion});
  members.push_back({"exitCode", exitCode});
  JsonWriter writer(out);
  writer.Object(std::move(members));
  out << '\n';
}

std::string JsonOutput(const std::string& command, int exitCode, json result) {
  std::vector<JsonWriter::Member> members;
  // result must be an object, as an array would come out under the keys "0", "1" and so on. It is
  // the function's own copy, so its values can be moved out.
  for (auto& [name, value] : result.items()) members.push_back({name, std::move(value)});
  std::ostringstream out;
  WriteJsonOutput(out, command, exitCode, std::move(members));
  return out.str();
}

}  // namespace kivp_tool
