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

  // The object whose group the next object near reaches (near has a place) joins: near
  // while its group is under the limit, else the object that started the group taking
  // that group's overflow while that one is under it; null for a new group, which the
  // caller then starts with started().
  KIVPPersistentObject* home(KIVPPersistentObject* near);
  // Says that first, reached by near, starts a new group for the overflow of near's group.
  void started(KIVPPersistentObject* near, KIVPPersistentObject* first);

 private:
  // Whether one more object may join the group of object (which has a place). Counts the
  // slots the group has handed out in this process (its last offset, read under the
  // framework mutex) and the bytes of its file as this save first found them.
  bool Admits(KIVPPersistentObject* object);
  static std::string GroupOf(KIVPPersistentObject* object);

  // The size of the file that holds the group named groupName of manager, read once per
  // save; 0 for a group kept in no file of its own or not written yet.
  std::uint64_t FileBytes(const std::string& manager, const std::string& groupName);

  const GroupLimit limit_;
  std::unordered_map<std::string, std::uint64_t> bytes_;  // group name to file size
  // A full group's name to the first object of the group that takes its overflow.
  std::unordered_map<std::string, KIVPPersistentObject*> overflow_;
};

}  // namespace kivp::detail

#endif
