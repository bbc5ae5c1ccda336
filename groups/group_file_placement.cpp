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
#include "kiv/iterator.h"
#include "kivp/io_group.h"
#include "kivp/persistent_object.h"

namespace kivp_group_file {

int32_t HighestAssigned(int32_t lastAssigned, const std::vector<TOCEntry>& entries) {
  int32_t highest = lastAssigned;
  for (const TOCEntry& entry : entries) highest = std::max(highest, entry.num);
  return highest;
}

bool SettlePlacements(Environment* ev, KIVPIOGroup* group, int32_t ceiling) {
  if (group == nullptr || ceiling < 0) return true;  // nothing handed out, nothing taken
  // The framework mutex keeps this process's own placements out while offsets are taken:
  // a near placement made afterwards starts above the last offset raised here.
  KIVPFrameworkLock hold;
  std::vector<std::pair<int32_t, KIVPPersistentObject*>> taken;
  bool listed = kivpGuarded(ev, false, [&] {
    Iterator* members = group->kivpNewIterator(ev);
    if (members == nullptr) return false;
    while (KIVObject* member = group->kivpNextObjectInGroup(ev, members)) {
      auto* object = dynamic_cast<KIVPPersistentObject*>(member);
      // An object with a record has its offset for good; most have one.
      if (object == nullptr || object->kivpGetMIOffset(ev) >= 0 ||
          !object->kivpOffsetProvisional(ev)) {
        continue;
      }
      int32_t offset = GroupOffsetOf(ev, object);
      if (offset <= ceiling) taken.emplace_back(offset, object);
    }
    group->kivpFreeIterator(ev, members);
    return true;
  });
  if (!listed) {
    if (!kivEnvHasException(ev)) kivpRaiseOutOfMemory(ev);
    return false;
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
