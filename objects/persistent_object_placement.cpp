// Provisional offsets: an offset the library chose for a new object stays open to a move
// until a store first writes the object, and the group manager that finds it taken by
// another writer moves the object before it writes anything of the group.
#include <atomic>

#include "framework/framework_mutex.h"
#include "framework/raise.h"
#include "kivp/errors.h"
#include "kivp/io_group.h"
#include "kivp/persistent_id.h"
#include "kivp/persistent_object.h"
#include "objects/offset_moves.h"

namespace {

// Moves made in this process; atomic, counted under the framework mutex once the move is
// complete and read by any thread.
std::atomic<uint64_t> moves{0};

}  // namespace

uint64_t kivpOffsetMoveCount() { return moves.load(std::memory_order_acquire); }

bool KIVPPersistentObject::kivpOffsetProvisional(Environment*) {
  KIVPFrameworkLock hold;
  // A record digest means a store wrote the object (a failed or rolled-back store puts
  // back none), and only then is the offset the object's for good.
  return offsetChosen_ && ownId() != nullptr && group_ != nullptr && !details_->recordDigest;
}

void KIVPPersistentObject::kivpMoveToOffset(Environment* ev, int32_t offset) {
  KIVPFrameworkLock hold;
  if (!kivpOffsetProvisional(ev)) {
    kivpRaiseFrameworkError(ev, KIVP_ERR_OBJECT_UNDEFINED, "only a provisional offset moves");
    return;
  }
  KIVPIOGroup* group = group_;
  KIVPPersistentId* id = ownId();
  int32_t old = id->kivpGetGroupOffset(ev);
  if (offset == old) return;
  if (group->kivpFindByKey(ev, offset) != nullptr || group->kivpAddToGroup(ev, this, offset) == 0) {
    kivpRaiseFrameworkError(ev, KIVP_ERR_GROUP_REFUSED_OBJECT);
    return;
  }
  if (group->kivpFindByKey(ev, old) == this) group->kivpRemoveFromGroup(ev, old);
  id->kivpSetGroupOffset(ev, offset);
  if (group->kivpGetLastOffset(ev) < offset) group->kivpSetLastOffset(ev, offset);
  moves.fetch_add(1, std::memory_order_acq_rel);
}
