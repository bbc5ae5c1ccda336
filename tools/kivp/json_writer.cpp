/*
 * Streams a JSON document level by level: Object() and Array() write brackets, commas and margins
 * and call back for a part when its turn comes, so a large document need not exist as one value.
 * The parts meet in the stream and in indent_, which a callback finds already raised for its
 * level. Strings that are not UTF-8 are replaced before a value is dumped, by ExactBytes() where a
 * member's name can carry the base64 and by MarkNonUtf8() further down.
 */
#include "json_writer.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "printable_text.h"

namespace kivp_tool {

using nlohmann::json;

namespace {

constexpr char kExactSuffix[] = "Base64";

// When member is a string, or an array of strings, that is not all UTF-8: replaces each
// such string with its shown form and returns what the "...Base64" member holds.
std::optional<json> ExactBytes(json* member) {
  if (member->is_string()) {
    const std::string& text = member->get_ref<const std::string&>();
    if (IsUtf8(text)) return std::nullopt;
    // Encoded first, since text refers into *member, which the shown form then overwrites.
    json exact = Base64(text);
    *member = Utf8Shown(text);
    return exact;
  }
  if (!member->is_array()) return std::nullopt;
  bool any = false;
  for (const json& element : *member) {
    any = any || (element.is_string() && !IsUtf8(element.get_ref<const std::string&>()));
  }
  if (!any) return std::nullopt;
  json exact = json::array();
  for (json& element : *member) {
    std::optional<json> bytes = element.is_string() ? ExactBytes(&element) : std::nullopt;
    exact.push_back(bytes ? std::move(*bytes) : json(nullptr));
  }
  return exact;
}

}  // namespace

void MarkNonUtf8(json* value) {
  if (value->is_array()) {
    for (json& element : *value) {
      // An element has no name that a Base64 member could extend, so here the shown form alone
      // remains.
      if (element.is_string()) {
        element = Utf8Shown(element.get_ref<const std::string&>());
      } else {
        MarkNonUtf8(&element);
      }
    }
    return;
  }
  if (!value->is_object()) return;
  std::vector<std::pair<std::string, json>> added;
  for (auto& [key, member] : value->items()) {
    if (std::optional<json> exact = ExactBytes(&member)) {
      added.emplace_back(key + kExactSuffix, std::move(*exact));
    } else {
      MarkNonUtf8(&member);
    }
  }
  for (auto& [key, exact] : added) (*value)[key] = std::move(exact);
}

void JsonWriter::NewLine() { out_ << '\n' << std::string(static_cast<size_t>(indent_), ' '); }

void JsonWriter::Value(json value) {
  MarkNonUtf8(&value);
  std::string text = value.dump(2, ' ', false, json::error_handler_t::replace);
  std::string margin = "\n" + std::string(static_cast<size_t>(indent_), ' ');
  size_t from = 0;
  // JSON escapes a line feed inside a string, so each one found in text is layout, and margin can
  // take its place without touching a value.
  for (size_t line = text.find('\n'); line != std::string::npos; line = text.find('\n', from)) {
    out_.write(text.data() + from, static_cast<std::streamsize>(line - from));
    out_ << margin;
    from = line + 1;
  }
  out_.write(text.data() + from, static_cast<std::streamsize>(text.size() - from));
}

void JsonWriter::Object(std::vector<Member> members) {
  // Fixed before the loop, which appends Base64 members. push_back may move the vector, so value
  // is not used after it.
  size_t given = members.size();
  for (size_t i = 0; i < given; ++i) {
    auto* value = std::get_if<json>(&members[i].value);
    if (value == nullptr) continue;
    if (std::optional<json> exact = ExactBytes(value)) {
      members.push_back({members[i].name + kExactSuffix, std::move(*exact)});
    }
  }
  std::sort(members.begin(), members.end(),
            [](const Member& a, const Member& b) { return a.name < b.name; });
  if (members.empty()) {
    out_ << "{}";
    return;
  }
  out_ << '{';
  indent_ += 2;
  for (size_t i = 0; i < members.size(); ++i) {
    if (i > 0) out_ << ',';
    NewLine();
    out_ << json(members[i].name).dump() << ": ";
    if (auto* value = std::get_if<json>(&members[i].value)) {
      Value(std::move(*value));
    } else {
      std::get<Write>(members[i].value)(*this);
    }
  }
  indent_ -= 2;
  NewLine();
  out_ << '}';
}

// element must write exactly one value, as the comma and line break before it come from here.
void JsonWriter::Array(size_t count, const std::function<void(size_t)>& element) {
  if (count == 0) {
    out_ << "[]";
    return;
  }
  out_ << '[';
  indent_ += 2;
  for (size_t i = 0; i < count; ++i) {
    if (i > 0) out_ << ',';
    NewLine();
    element(i);
  }
  indent_ -= 2;
  NewLine();
  out_ << ']';
}

}  // namespace kivp_tool
