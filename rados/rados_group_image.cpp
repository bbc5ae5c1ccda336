/*
 * Reads a group's object whole, together with its version, and presents it as in-memory media.
 * Opening an image takes a read handed to it beforehand or fetches one through its pool, then
 * loads the bytes and remembers the version. kivpStat later reports that version as the
 * modification time, so a changed object shows as a changed file.
 */
#include "rados/rados_group_image.h"

#include <sys/stat.h>

#include <cerrno>

#include "framework/raise.h"
#include "kivp/errors.h"
#include "kivp/persistent_id.h"
#include "rados/rados_kept_groups.h"

namespace {

// The device number of every image's status: "kivp".
constexpr dev_t kImageDevice = 0x6b697670;
constexpr uint64_t kNanoseconds = 1000000000;

thread_local uint64_t readsOfThisThread = 0;

}  // namespace

// A length of 0 asks for the whole object. The operation and the read inside it report separately,
// so both results must be 0. An object without bytes counts as missing, because taking a lock can
// leave one, but its version is still returned.
KIVPRadosRead kivpReadGroupObject(KIVPRadosPool* pool, const std::string& group) {
  KIVPRadosRead read;
  read.group = group;
  librados::ObjectReadOperation op;
  ceph::bufferlist bytes;
  int readResult = 0;
  op.read(0, 0, &bytes, &readResult);
  ++readsOfThisThread;
  read.result = pool->kivpIo().operate(group, &op, nullptr);
  if (read.result == 0) read.result = readResult;
  if (read.result != 0) return read;
  read.version = pool->kivpIo().get_last_version();
  if (bytes.length() == 0) {
    read.result = -ENOENT;
    return read;
  }
  read.bytes.assign(bytes.c_str(), bytes.length());
  return read;
}

uint64_t kivpGroupObjectReadsOfThisThread() { return readsOfThisThread; }

void KIVPRadosGroupImage::kivpSetImage(const std::string& bytes, uint64_t version) {
  kivpLoadBytes(bytes.data(), bytes.size());
  version_ = version;
}

std::string KIVPRadosGroupImage::kivpGroup(Environment* ev) {
  char name[KIVP_ID_BUFFER_SIZE] = {};
  kivpGetMediaName(ev, name);
  return name;
}

void KIVPRadosGroupImage::kivpOpen(Environment* ev) {
  KIVPBinaryMemoryMedia::kivpOpen(ev);
  if (kivEnvHasException(ev)) return;
  kivpGuarded(ev, [&] {
    std::string group = kivpGroup(ev);
    KIVPRadosRead read;
    if (handed_ && handed_->group == group) {
      read = std::move(*handed_);
    } else if (pool_ != nullptr) {
      read = kivpReadGroupForReader(kivpOperation(), pool_, group);
    } else {
      read.result = -EBADF;
    }
    // A handed read serves one open at most, and is dropped even when it was for another group.
    handed_.reset();
    // Loaded before the result is checked, so a failed open does not keep an earlier image.
    kivpSetImage(read.bytes, read.version);
    if (read.result == -ENOENT) {
      kivpRaiseSystemError(ev, ENOENT);
    } else if (read.result != 0) {
      kivpRaiseRadosError(ev, read.result, "reading the group", group,
                          pool_ != nullptr ? pool_->kivpSetting() : KIVPRadosSetting{});
    }
  });
}

void KIVPRadosGroupImage::kivpStat(Environment* ev, struct stat* status) {
  KIVPBinaryMemoryMedia::kivpStat(ev, status);
  if (kivEnvHasException(ev)) return;
  status->st_dev = kImageDevice;
  status->st_ino =
      pool_ != nullptr && pool_->kivpIsOpen() ? static_cast<ino_t>(pool_->kivpIo().get_id()) : 0;
  // Version 3000000005 becomes 3 s and 5 ns, which keeps the nanoseconds below one second and
  // loses no digit.
  status->st_mtim.tv_sec = static_cast<time_t>(version_ / kNanoseconds);
  status->st_mtim.tv_nsec = static_cast<long>(version_ % kNanoseconds);
}

KIV_DEFINE_CLASS(KIVPRadosGroupImage, KIVPBinaryMemoryMediaNewClass(2, 1), nullptr)
