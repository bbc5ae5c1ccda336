/*
 * Writes the built version of a group to its object in one conditional operation, and undoes the
 * objects' bookkeeping when that version does not stand. A store calls kivpSave for an object
 * before changing it; kivpWrite then either keeps the new state and drops the saved one, or goes
 * through kivpAbandon, which releases the lock and restores. The batch collects such versions for
 * the outermost store and writes or abandons them in the order they were added.
 */
#include "rados/rados_group_commit.h"

#include "groups/group_file_internal.h"
#include "kivp/errors.h"
#include "kivp/persistent_object.h"

namespace {

constexpr uint16_t kWrittenMarks = KIVP_STATE_DIRTY | KIVP_STATE_COMPACTION_MARK;

// The key the thread's batch joins its store's scope under.
const char kBatchKey = 0;

}  // namespace

void KIVPRadosGroupCommit::kivpSave(Environment* ev, KIVPPersistentObject* object) {
  uint16_t marks = 0;
  if (object->kivpCheckState(ev, KIVP_STATE_DIRTY)) marks |= KIVP_STATE_DIRTY;
  if (object->kivpCheckState(ev, KIVP_STATE_COMPACTION_MARK)) marks |= KIVP_STATE_COMPACTION_MARK;
  saved.push_back({object, object->kivpGetMIOffset(ev), object->kivpGetStoredLength(ev), marks});
}

// Works in an environment of its own, so an exception already pending in the caller's is left
// alone. Both marks are cleared before the saved ones are set, so a mark gained during the store
// does not survive. The emptied list makes a second call do nothing.
void KIVPRadosGroupCommit::kivpPutBack() {
  KIVLocalEnvironment ev;
  for (const Saved& entry : saved) {
    entry.object->kivpSetMIOffset(ev, entry.mediaOffset);
    entry.object->kivpSetStoredLength(ev, entry.storedLength);
    entry.object->kivpClearState(ev, kWrittenMarks);
    if (entry.marks != 0) entry.object->kivpSetState(ev, entry.marks);
  }
  saved.clear();
  digests.clear();
}

void KIVPRadosGroupCommit::kivpAbandon() {
  lock.kivpReleaseNow(&pool, group);
  kivpPutBack();
}

bool KIVPRadosGroupCommit::kivpWrite(Environment* ev, uint64_t* written) {
  librados::ObjectWriteOperation op;
  op.assert_version(version);
  lock.kivpFence(&op);
  if (whole) {
    ceph::bufferlist bytes;
    bytes.append(image.data(), image.size());
    op.write_full(bytes);
  } else {
    // Only the two changed ranges are sent. With headerLength 64, tailStart 1000 and tailEnd 1300,
    // 364 bytes go out, and bytes 64 to 999 stay as the object has them.
    ceph::bufferlist header;
    header.append(image.data(), static_cast<unsigned>(headerLength));
    op.write(0, header);
    ceph::bufferlist tail;
    tail.append(image.data() + tailStart, static_cast<unsigned>(tailEnd - tailStart));
    op.write(static_cast<uint64_t>(tailStart), tail);
  }
  // Being part of the same operation, the release takes effect only together with the new bytes.
  lock.kivpRelease(&op);
  int result = pool.kivpIo().operate(group, &op);
  if (result != 0) {
    // ERANGE, EOVERFLOW: the object changed under the lock; EBUSY: the lock lapsed.
    const char* what = result == -ERANGE || result == -EOVERFLOW
                           ? "writing the group (it changed although the writer lock was held)"
                       : result == -EBUSY ? "writing the group (the writer lock lapsed: the "
                                            "store took longer than the lease)"
                                          : "writing the group";
    kivpRaiseRadosError(ev, result, what, group, pool.kivpSetting());
    kivpAbandon();
    return false;
  }
  *written = pool.kivpIo().get_last_version();
  // The version stands from here on. Digests are set only now, since they describe records that
  // are really stored, and saved is emptied so that no later kivpPutBack can undo them.
  KIVLocalEnvironment local;
  for (auto& [object, digest] : digests) object->kivpSetRecordDigest(local, digest);
  kivp_group_file::LiftLastOffset(local, ioGroup, lastAssigned);
  saved.clear();
  digests.clear();
  return true;
}

// The scope takes ownership of a new batch, so the plain pointer is taken before the move.
KIVPRadosStoreBatch* KIVPRadosStoreBatch::kivpFor(KIVPOperation* operation) {
  if (auto* joined = dynamic_cast<KIVPRadosStoreBatch*>(
          KIVPStoreScope::kivpParticipant(operation, &kBatchKey))) {
    return joined;
  }
  auto made = std::make_unique<KIVPRadosStoreBatch>();
  KIVPRadosStoreBatch* batch = made.get();
  return KIVPStoreScope::kivpJoin(operation, &kBatchKey, std::move(made)) ? batch : nullptr;
}

bool KIVPRadosStoreBatch::kivpHolds(const KIVPRadosSetting& setting,
                                    const std::string& group) const {
  for (const auto& commit : held_) {
    if (commit->group == group && kivpSamePool(commit->pool.kivpSetting(), setting)) return true;
  }
  return false;
}

// held_ is emptied before the first write. A failed write leaves its exception in ev, which the
// next turn sees: of three versions where the second fails, the first stands and the third is
// abandoned.
void KIVPRadosStoreBatch::kivpWriteHeld(Environment* ev) {
  std::vector<std::unique_ptr<KIVPRadosGroupCommit>> held = std::move(held_);
  held_.clear();
  for (auto& commit : held) {
    if (kivEnvHasException(ev)) {
      commit->kivpAbandon();
      continue;
    }
    uint64_t written = 0;
    commit->kivpWrite(ev, &written);
  }
}

// Also run by the destructor, where it finds nothing left after a commit or an earlier rollback.
void KIVPRadosStoreBatch::kivpRollback() {
  for (auto& commit : held_) commit->kivpAbandon();
  held_.clear();
}
