// kivp::Id, a persistent identifier as a value: the group manager class (the format),
// the group (its file) and the object's offset in it, in the library's id string form
// "KIVPAscii:/data/shop\p0000001:7". Ids compare, order and hash by that text.
// kivp::Group names a group: its manager class and its name.
#ifndef KIVP_FACE_ID_HPP
#define KIVP_FACE_ID_HPP

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>

#include "kiv/export.h"

namespace kivp {

// Where a group is kept: a text group file ("KIVPAscii"), a binary one ("KIVPBinary"), or
// the PostgreSQL database of a store on one ("KIVPPostgres").
enum class Format { text, binary, database };

struct Group {
  std::string manager;  // the group manager class: "KIVPAscii", "KIVPBinary", "KIVPPostgres"
  std::string name;     // the group name: "<directory>\p0000001"
  friend bool operator==(const Group&, const Group&) = default;
};

class KIV_EXPORT Id {
 public:
  // The empty id: no object.
  Id() = default;
  // Parses an id string; throws Error KIVP_ERR_BAD_ID_STRING when it is malformed (an empty manager
  // class, no offset, an offset beyond 32 bits, more than 255 characters).
  static Id parse(std::string_view text);
  // The id of the object at offset of group.
  static Id of(const Group& group, int32_t offset);

  const std::string& str() const noexcept { return text_; }
  bool empty() const noexcept { return text_.empty(); }
  const std::string& manager() const noexcept { return manager_; }
  const std::string& group_name() const noexcept { return group_; }
  Group group() const { return Group{manager_, group_}; }
  int32_t offset() const noexcept { return offset_; }

  friend bool operator==(const Id& a, const Id& b) noexcept { return a.text_ == b.text_; }
  friend std::strong_ordering operator<=>(const Id& a, const Id& b) noexcept {
    return a.text_ <=> b.text_;
  }

 private:
  std::string text_;
  std::string manager_;
  std::string group_;
  int32_t offset_ = 0;
};

inline std::ostream& operator<<(std::ostream& out, const Id& id) { return out << id.str(); }

}  // namespace kivp

template <>
struct std::hash<kivp::Id> {
  std::size_t operator()(const kivp::Id& id) const noexcept {
    return std::hash<std::string>()(id.str());
  }
};

#endif
