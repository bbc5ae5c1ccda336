// Which group a save puts a reached object in: the group of the object that reaches it
// while that group stays under the store's limit, a new group otherwise. Internal to face/.
#ifndef KIVP_FACE_GROUP_LIMIT_H
#define KIVP_FACE_GROUP_LIMIT_H

#include <cstdint>
#include <string>
#include <unordered_map>

#include "kivp/persistent_object.h"
#include "kivp/store.hpp"

namespace kivp::detail {

// The groups one save has looked at. Made for one save and used by its thread alone.
class GroupBudget {
 public:
  explicit GroupBudget(const GroupLimit& limit) : limit_(limit) {}

  // Whether one more object may join the group of near (which has a place). Counts the
  // slots the group has handed out in this process (its last offset, read under the
  // framework mutex) and the bytes of its file as this save first found them.
  bool admits(KIVPPersistentObject* near);

 private:
  // The size of the file that holds the group named group_name of manager, read once per
  // save; 0 for a group kept in no file of its own or not written yet.
  std::uint64_t FileBytes(const std::string& manager, const std::string& group_name);

  const GroupLimit limit_;
  std::unordered_map<std::string, std::uint64_t> bytes_;  // group name to file size
};

}  // namespace kivp::detail

#endif
