// KIVPRados, the IO group manager that keeps IO groups in a Ceph RADOS pool, so that
// processes on many machines share them through a cluster that grows with them. A group
// whose identifiers name "KIVPRados" as their manager class ("KIVPRados:orders:5") is kept
// this way; the group name is the name of the group's object in the pool.
//
// The pool is the one the setting KIVP_RADOS names: blank-separated key=value words,
// "pool=NAME" and optionally "conf=PATH" (the cluster's configuration file, which names
// the keyring), "name=client.ID" (default client.admin), "namespace=NS", "timeout=SEC"
// (how long an operation waits for the cluster, default 30) and "lease=SEC" (how long a
// dead writer's lock keeps others out, default 30).
//
// A group is one object whose bytes are exactly those of a binary group file (KIVPBinary:
// its header names "KIVPBinary"), so a group copies between a file and the pool byte for
// byte (kivpCopyGroupFileToRados, kivpCopyRadosGroupToFile). Reading and the layout are
// KIVPBinary's, over the object's bytes read whole in one read operation: a reader takes no
// lock and sees one version of the group, never a mix.
//
// Writers of a group are fenced by an exclusive lock on its object (threads of one process
// as processes), which lapses after the lease if its writer dies. A store takes the lock,
// reads the group as it is then, merges what memory changed into it (objects other
// processes stored stay, as with group files) and writes the new version in one operation
// that checks the object's version read under the lock and that the lock still holds, and
// releases it. A new object whose offset the stored group lists already (another process
// placed an object there meanwhile) fails the store with KIVP_ERR_OBJECT_CHANGED_ELSEWHERE: make
// the object again near a restored object of the group and store again. The groups of one outermost
// kivpStoreObject are written at its end, after every one of them was checked, so a store
// that fails a check writes none of them; the writes themselves are one per group, so a
// failure of the cluster between two of them leaves the first written (docs/scaling.md).
//
// Failures: KIVP_ERR_NO_TARGET_MEDIUM KIVP_RADOS unset or without a pool; KIVP_ERR_BAD_ID_STRING a
// word of it that does not read; (1, ETIMEDOUT) the cluster did not answer within the timeout (the
// write may or may not have happened; memory is as before the store, so the next store writes
// again); (1, EACCES) another writer held the group longer than KIVP_RETRY and KIVP_RETRYI allow;
// KIVP_SYSTEM_ERROR with the errno other failures of the cluster; and the codes the file managers
// raise for the same conditions (KIVP_ERR_WRONG_GROUP_FILE for an object that is no binary group,
// KIVP_ERR_DAMAGED_GROUP_FILE for a damaged one).
#ifndef KIVP_RADOS_GROUP_MGR_H
#define KIVP_RADOS_GROUP_MGR_H

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "kivp/binary_group_mgr.h"

class KIVPIOGroup;
class KIVPRadosGroupImage;
class KIVPRadosPool;
struct KIVPRadosRead;

// The group manager of groups kept as objects of a RADOS pool.
class KIV_EXPORT KIVPRados : public KIVPBinary {
 public:
  // Makes the named group current: its object is read whole (or the read kivpGroupExists
  // made is taken).
  void kivpNewMediaInterface(Environment* ev, const char* mediumName) override;
  // A new KIVPRadosGroupImage reading from this manager's pool.
  KIVPMediaInterfaceAbstract* kivpInstantiateMediaInterface(Environment* ev) override;
  // Stores the group of object under the group's writer lock (see above).
  bool kivpWriteGroup(Environment* ev, KIVPPersistentObject* object) override;
  // Reads the object's record from the entry the current image lists for its offset.
  void kivpReadObjectData(Environment* ev, KIVPPersistentObject* object) override;
  // Whether the pool holds a non-empty object of the name. The object is read whole, for
  // the kivpNewMediaInterface that follows; when the cluster cannot tell, answers true and
  // that call raises the failure.
  bool kivpGroupExists(Environment* ev, const char* mediumName) override;
  // Whether formatName is "KIVPBinary", the format of every group's bytes.
  bool kivpMediaFormatOk(Environment* ev, const char* formatName) override;
  // Marks the live entry deleted under the writer lock, in one checked write of its flag;
  // KIVP_ERR_OBJECT_NOT_IN_GROUP when there is none.
  void kivpDeleteObjectFromGroup(Environment* ev, KIVPPersistentId* id) override;
  // Writes the header of a binary group file: "KIVPBinary" and tocOffset.
  void kivpWriteTOCOffset(Environment* ev, int32_t tocOffset) override;

  void kivInit() override;
  void kivUninit() override;

 private:
  struct Entries;
  // The current image; null with KIVP_ERR_NO_TARGET_MEDIUM raised when there is none.
  KIVPRadosGroupImage* Image(Environment* ev);
  // The pool, opened on first use; null with an exception pending.
  KIVPRadosPool* Pool(Environment* ev);
  // The entries of the current image, every one checked; false with an exception pending.
  bool ReadEntries(Environment* ev, Entries* entries);
  // Takes the writer lock of the current group for a write and brings the image up to
  // the object as it is under the lock (*version: the object's version then). The image,
  // which may be a new one; null with an exception pending.
  KIVPRadosGroupImage* LockForWrite(Environment* ev, class KIVPRadosWriterLock* lock,
                                    uint64_t* version);
  // Makes read, of the current group, the current image (a group whose object appeared
  // since it was opened). The new image, or null with an exception pending.
  KIVPRadosGroupImage* Reopen(Environment* ev, KIVPRadosRead read);

  std::unique_ptr<KIVPRadosPool> pool_;
  std::unique_ptr<KIVPRadosRead> read_;  // what kivpGroupExists read, for the next open
};

KIV_DECLARE_CLASS(KIVPRados)

#endif
