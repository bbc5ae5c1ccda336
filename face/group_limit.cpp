/*
 * Decides whether a new object may join the group of a given one or needs another group. The
 * caller asks home first; when that returns null, it starts a group and reports its first object
 * through started, which later calls then find.
 */
#include "face/group_limit.h"

#include "face/file_coordination.h"
#include "face/framework_access.h"
#include "framework/framework_mutex.h"
#include "kivp/io_group.h"

namespace kivp::detail {

namespace {

// Managers whose groups are files named by the group name.
bool KeptInFile(const std::string& manager) {
  return manager == "KIVPAscii" || manager == "KIVPBinary";
}

}  // namespace

std::string GroupBudget::GroupOf(KIVPPersistentObject* object) {
  CallEnvironment ev;
  char name[KIVP_ID_BUFFER_SIZE];
  return object->kivpGetPersistentId(ev)->kivpGetIOGroupName(ev, name);
}

KIVPPersistentObject* GroupBudget::home(KIVPPersistentObject* near) {
  if (Admits(near)) return near;
  auto overflow = overflow_.find(GroupOf(near));
  // The overflow group has limits too; once full, it also leads to null.
  if (overflow != overflow_.end() && Admits(overflow->second)) return overflow->second;
  return nullptr;
}

void GroupBudget::started(KIVPPersistentObject* near, KIVPPersistentObject* first) {
  overflow_[GroupOf(near)] = first;
}

bool GroupBudget::Admits(KIVPPersistentObject* near) {
  CallEnvironment ev;
  int64_t slots = 0;
  {
    // The group's last offset changes under the framework mutex as objects join it.
    KIVPFrameworkLock hold;
    KIVPIOGroup* group = near->kivpGetIOGroup(ev);
    // Offsets count from 0: a last offset of 9 means 10 slots, which a limit of 10 objects
    // refuses.
    slots = group != nullptr ? int64_t{group->kivpGetLastOffset(ev)} + 1 : 0;
  }
  if (static_cast<uint64_t>(slots) >= limit_.objects) return false;
  KIVPPersistentId* id = near->kivpGetPersistentId(ev);
  char manager[KIVP_ID_BUFFER_SIZE];
  char name[KIVP_ID_BUFFER_SIZE];
  id->kivpGetIOGroupMgrClassName(ev, manager);
  id->kivpGetIOGroupName(ev, name);
  return FileBytes(manager, name) < limit_.bytes;
}

std::uint64_t GroupBudget::FileBytes(const std::string& manager, const std::string& groupName) {
  auto [entry, added] = bytes_.try_emplace(groupName, 0);
  // Only the first question about a group reads the file's size; later ones reuse it. Other
  // managers and missing files count as 0 bytes.
  if (!added || !KeptInFile(manager)) return entry->second;
  FileVersion version = VersionOf(GroupFilePath(groupName));
  if (version.exists) entry->second = static_cast<std::uint64_t>(version.size);
  return entry->second;
}

}  // namespace kivp::detail
