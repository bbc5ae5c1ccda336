// KIVPRootTable, the table of named roots that kivp::Store keeps, and the bucket a name
// belongs in, shared by the roots of a directory (face/root_tables.h) and of a database
// (face/database_roots.h). Internal to face/.
#ifndef KIVP_FACE_ROOT_TABLE_H
#define KIVP_FACE_ROOT_TABLE_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "face/framework_access.h"
#include "kivp/errors.h"
#include "kivp/face/class.hpp"
#include "kivp/face/error.hpp"

namespace kivp::detail {

// The name of the roots' group: "<directory>\kivproots" of a directory, "kivproots" in a
// database.
inline constexpr char kRootGroup[] = "kivproots";

// Number of buckets.
inline constexpr uint32_t kRootBuckets = 256;

// The bucket of name: its 32-bit FNV-1a hash modulo kRootBuckets. Stored tables depend on
// it, so it never changes. Bucket b is the table at offset 1 + b.
uint32_t root_bucket(std::string_view name);

// Declares KIVPRootTable, once per process.
void declare_root_table();

// A table of names and id strings. Ids rather than references, so that reading a table
// reads none of the roots.
struct RootTable : Persistent {
  // Run as the table is about to be written, inside the store that writes it (null: none).
  std::function<void(Environment*)> before_write;
  void kivpPassivate(Environment* ev) override {
    if (before_write) before_write(ev);
  }

  std::vector<std::string> names;
  std::vector<std::string> ids;
  std::unordered_map<std::string, size_t> at;  // not stored: where each name lies

  // Only a table that Put or Clear changed is written: a store of the group skips the
  // others (the group manager writes the objects that answer true).
  bool kivpIsDirty(Environment* ev) override { return kivpGetDirty(ev); }

  // Builds at from what was read; KIVP_ERR_DAMAGED_GROUP_FILE for sequences of different lengths.
  void Index(const Id& id) {
    if (names.size() != ids.size()) {
      fail(KIVP_FRAMEWORK_ERROR, KIVP_ERR_DAMAGED_GROUP_FILE,
           "the root table " + id.str() + " holds " + std::to_string(names.size()) + " names and " +
               std::to_string(ids.size()) + " ids");
    }
    at.clear();
    for (size_t i = 0; i < names.size(); ++i) at.emplace(names[i], i);
  }

  const std::string* Find(std::string_view name) const {
    auto found = at.find(std::string(name));
    return found != at.end() ? &ids[found->second] : nullptr;
  }

  // Whether this changed the table.
  bool Put(std::string_view name, const std::string& id) {
    auto [where, added] = at.emplace(std::string(name), names.size());
    if (added) {
      names.emplace_back(name);
      ids.push_back(id);
    } else if (ids[where->second] != id) {
      ids[where->second] = id;
    } else {
      return false;
    }
    CallEnvironment ev;
    kivpSetDirty(ev);
    return true;
  }

  void Clear() {
    names.clear();
    ids.clear();
    at.clear();
    CallEnvironment ev;
    kivpSetDirty(ev);
  }
};

}  // namespace kivp::detail

#endif
