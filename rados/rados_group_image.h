// Internal: KIVPRadosGroupImage, the medium through which KIVPRados reads and builds a
// group: the binary medium over the bytes of the group's object, read whole in one read
// operation (one consistent view, whatever writers do meanwhile). Opening it reads the
// object its name names from the manager's pool, unless the manager handed it the bytes
// it read just before; a group without an object, or with an empty one (what a writer's
// lock left), raises (1, ENOENT).
//
// Its status tells one image from another as a file's tells one version of a file from
// another: the size, and the object's version in the modification time (the device and
// inode name the pool), so that positions taken from one image are known not to hold for
// another.
#ifndef KIVP_RADOS_RADOS_GROUP_IMAGE_H
#define KIVP_RADOS_RADOS_GROUP_IMAGE_H

#include <cstdint>
#include <optional>
#include <string>

#include "media/binary_memory_media.h"
#include "rados/rados_connection.h"

// What one read of a group's object found.
struct KIVPRadosRead {
  std::string group;
  int result = 0;  // 0, -ENOENT for no object (or an empty one), or the failure
  std::string bytes;
  uint64_t version = 0;
};

// Reads the object of group in pool whole, with its version.
KIVPRadosRead kivpReadGroupObject(KIVPRadosPool* pool, const std::string& group);

// How many reads of group objects the calling thread has sent the cluster so far.
uint64_t kivpGroupObjectReadsOfThisThread();

class KIVPRadosGroupImage : public KIVPBinaryMemoryMedia {
 public:
  // The pool the medium reads from (the manager's, which outlives the medium).
  void kivpUsePool(KIVPRadosPool* pool) { pool_ = pool; }
  // A read of the group the next open is for, made just before: the open takes it instead
  // of reading again (its failure too).
  void kivpTakeRead(KIVPRadosRead read) { handed_ = std::move(read); }
  // Replaces the image by bytes, which are the object at version.
  void kivpSetImage(const std::string& bytes, uint64_t version);
  // The object's version the image was read at or written as (0 for no object).
  uint64_t kivpVersion() const { return version_; }
  // The image is the object at version now (the caller wrote it).
  void kivpSetVersion(uint64_t version) { version_ = version; }
  // The group's name: the medium's name.
  std::string kivpGroup(Environment* ev);

  void kivpOpen(Environment* ev) override;
  void kivpStat(Environment* ev, struct stat* status) override;

 private:
  KIVPRadosPool* pool_ = nullptr;
  std::optional<KIVPRadosRead> handed_;
  uint64_t version_ = 0;
};

KIV_DECLARE_CLASS(KIVPRadosGroupImage)

#endif
