// What a store does before it encodes anything of a group: a new object whose provisional
// offset another writer used meanwhile moves to a free offset, so that no store writes over
// an entry it did not read, write or create, and every record written names the final
// offsets. Shared by the file managers and the database's.
#include <algorithm>
#include <cerrno>
#include <limits>
#include <utility>
#include <vector>

#include "framework/framework_mutex.h"
#include "framework/raise.h"
#include "groups/group_file_internal.h"
#include "kivp/io_group.h"
#include "kivp/persistent_object.h"

namespace kivp_group_file {

int32_t HighestAssigned(int32_t lastAssigned, const std::vector<TOCEntry>& entries) {
  int32_t highest = lastAssigned;
  for (const TOCEntry& entry : entries) highest = std::max(highest, entry.num);
  return highest;
}

bool SettlePlacements(Environment* ev, KIVPIOGroup* group, int32_t ceiling) {
  // The framework mutex keeps this process's own placements out while offsets are taken:
  // a near placement made afterwards starts above the last offset raised here.
  if (group == nullptr) return true;
  KIVPFrameworkLock hold;
  std::vector<std::pair<int32_t, KIVPPersistentObject*>> taken;
  for (KIVPPersistentObject* object : ObjectsOfGroup(ev, group)) {
    if (!object->kivpOffsetProvisional(ev)) continue;
    int32_t offset = GroupOffsetOf(ev, object);
    if (offset <= ceiling) taken.emplace_back(offset, object);
  }
  if (taken.empty()) return true;
  std::sort(taken.begin(), taken.end());
  int32_t next = std::max(ceiling, group->kivpGetLastOffset(ev));
  for (const auto& [offset, object] : taken) {
    if (next == std::numeric_limits<int32_t>::max()) {
      kivpRaiseSystemError(ev, EFBIG);
      return false;
    }
    object->kivpMoveToOffset(ev, ++next);
    if (kivEnvHasException(ev)) return false;
  }
  return true;
}

}  // namespace kivp_group_file
