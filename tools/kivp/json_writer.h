// JSON written while it is made, for outputs too large to hold as one document (the
// table of a file of a million entries, a record of a million values), laid out as
// nlohmann::json::dump(2) lays out the whole document: members in the order of their
// names, two blanks per level.
//
// Every name round-trips: a string that is not UTF-8 is shown with each byte that is no
// part of a UTF-8 character as \xNN, and its exact bytes follow in base64 in a member of
// the same name with the suffix "Base64" (for an array of strings, an array as long with
// null for each string that is UTF-8).
#ifndef KIVP_TOOLS_JSON_WRITER_H
#define KIVP_TOOLS_JSON_WRITER_H

#include <cstddef>
#include <functional>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

namespace kivp_tool {

class JsonWriter {
 public:
  using Write = std::function<void(JsonWriter&)>;
  // A member: a value at hand, or a function that writes it when its turn comes.
  struct Member {
    std::string name;
    std::variant<nlohmann::json, Write> value;
  };

  explicit JsonWriter(std::ostream& out) : out_(out) {}

  void Object(std::vector<Member> members);
  // An array of count elements, element(i) writing each.
  void Array(size_t count, const std::function<void(size_t)>& element);
  void Value(nlohmann::json value);

 private:
  void NewLine();

  std::ostream& out_;
  int indent_ = 0;
};

// Makes every string in value UTF-8, adding the members "...Base64" as JsonWriter does.
void MarkNonUtf8(nlohmann::json* value);

}  // namespace kivp_tool

#endif
