// Internal: the new version of one group that a store of KIVPRados has built, held under
// the group's writer lock until it is written, and the batch of such versions that one
// outermost store writes at its end.
//
// A version is written in one operation: the check that the object still has the version
// read under the lock, the check that the lock still holds, the new bytes (the whole
// object, or for an appending store its header and everything from the old table of
// contents on), and the lock's release. A reader therefore sees the old bytes or the new
// ones. When the write fails, or is given up, the objects of the group get back the
// record bookkeeping and marks they had before the store, so the next store writes them
// again; when it stands, the records written keep their digests.
//
// A batch belongs to the thread's outermost store (framework/store_scope.h) and holds the
// versions of the groups it met, in order, with their locks. It writes them when the store
// ends without an exception and gives them all up otherwise; a store that must wait for
// another group's lock, or meets a group again, writes what the batch holds first, so two
// stores never wait for each other's groups.
#ifndef KIVP_RADOS_RADOS_GROUP_COMMIT_H
#define KIVP_RADOS_RADOS_GROUP_COMMIT_H

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "framework/store_scope.h"
#include "kivp/record_digest.h"
#include "rados/rados_connection.h"
#include "rados/rados_writer_lock.h"

class KIVPIOGroup;
class KIVPPersistentObject;

struct KIVPRadosGroupCommit {
  // An object's record bookkeeping before the store.
  struct Saved {
    KIVPPersistentObject* object;
    int32_t mediaOffset;
    int32_t storedLength;
    uint16_t marks;  // which of DIRTY and the compaction mark were set
  };

  KIVPRadosPool pool;
  std::string group;
  KIVPRadosWriterLock lock;
  uint64_t version = 0;  // the object's version under the lock
  std::string image;     // the object's bytes once written
  // The bytes written: the whole image, or its first headerLength bytes and those from
  // tailStart to tailEnd (an appending store).
  bool whole = true;
  int32_t headerLength = 0;
  int64_t tailStart = 0;
  int64_t tailEnd = 0;

  KIVPIOGroup* ioGroup = nullptr;
  std::vector<Saved> saved;
  std::vector<std::pair<KIVPPersistentObject*, KIVPRecordDigest>> digests;
  int32_t lastAssigned = -1;

  // Remembers object's bookkeeping before the store changes it.
  void kivpSave(Environment* ev, KIVPPersistentObject* object);
  // Writes the version. True when it stands (*written receives the object's version
  // after the write); false with the failure raised, the lock released and the objects
  // put back.
  bool kivpWrite(Environment* ev, uint64_t* written);
  // Gives the version up: releases the lock and puts the objects back. Raises nothing.
  void kivpAbandon();
  // Puts the objects' bookkeeping back as it was before the store.
  void kivpPutBack();
};

class KIVPRadosStoreBatch : public KIVPStoreParticipant {
 public:
  // The batch of operation's outermost store, joined to its scope at first use; null when
  // no store runs (a version is then written at once).
  static KIVPRadosStoreBatch* kivpFor(KIVPOperation* operation);

  bool kivpEmpty() const { return held_.empty(); }
  // Whether the batch holds a version of group in the pool of setting.
  bool kivpHolds(const KIVPRadosSetting& setting, const std::string& group) const;
  void kivpAdd(std::unique_ptr<KIVPRadosGroupCommit> commit) { held_.push_back(std::move(commit)); }
  // Writes what the batch holds, in order; at the first failure (left in ev) the rest
  // are given up. The batch is empty afterwards.
  void kivpWriteHeld(Environment* ev);

  void kivpCommit(Environment* ev) override { kivpWriteHeld(ev); }
  void kivpRollback() override;
  ~KIVPRadosStoreBatch() override { kivpRollback(); }

 private:
  std::vector<std::unique_ptr<KIVPRadosGroupCommit>> held_;
};

#endif
