// Copying groups between binary group files and the pool. Each side's bytes are checked as
// a group by its own manager (KIVPBinary over the file, KIVPRados over the object) before
// they are copied whole.
#include "kivp/rados_group_copy.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "framework/file_system.h"
#include "framework/raise.h"
#include "groups/group_file_internal.h"
#include "kiv/owned.h"
#include "kivp/binary_group_mgr.h"
#include "kivp/errors.h"
#include "kivp/rados_group_mgr.h"
#include "kivp/text_file_media.h"
#include "rados/rados_connection.h"
#include "rados/rados_group_image.h"
#include "rados/rados_writer_lock.h"

namespace {

// Numbers this process's replacement files; atomic, shared by all threads.
std::atomic<uint64_t> replacements{0};

// A manager of class Manager with medium as its current one, checked as a group, for one
// scope; media() is null when that failed (an exception is pending).
template <typename Manager>
class CheckedGroup {
 public:
  CheckedGroup(Environment* ev, KIVClass* cls, const char* medium)
      : manager_(kivCreateInstanceOf<Manager>(cls)) {
    if (manager_ == nullptr) {
      kivpRaiseOutOfMemory(ev);
      return;
    }
    if (!manager_->kivpGroupExists(ev, medium)) {
      if (!kivEnvHasException(ev)) kivpRaiseFrameworkError(ev, KIVP_ERR_GROUP_MISSING);
      return;
    }
    manager_->kivpNewMediaInterface(ev, medium);
    opened_ = !kivEnvHasException(ev);
    std::vector<int32_t> live;
    if (opened_) manager_->kivpListLiveOffsets(ev, &live);
    if (!kivEnvHasException(ev)) {
      media_ = dynamic_cast<KIVPAsciiMediaInterface*>(manager_->kivpGetMediaInterface(ev));
    }
  }
  ~CheckedGroup() {
    if (!opened_) return;
    KIVLocalEnvironment ev;
    manager_->kivpFreeMediaInterface(ev);
  }
  KIVPAsciiMediaInterface* media() const { return media_; }

 private:
  KIVOwned<Manager> manager_;
  bool opened_ = false;
  KIVPAsciiMediaInterface* media_ = nullptr;
};

// The whole bytes of media; none with an exception pending.
std::optional<std::string> AllBytes(Environment* ev, KIVPAsciiMediaInterface* media) {
  struct stat status = {};
  media->kivpStat(ev, &status);
  if (kivEnvHasException(ev)) return std::nullopt;
  std::string bytes(static_cast<size_t>(status.st_size), '\0');
  media->kivpSeekPosition(ev, 0);
  if (!kivEnvHasException(ev)) {
    media->kivpReadBytes(ev, bytes.data(), static_cast<int32_t>(bytes.size()));
  }
  if (kivEnvHasException(ev)) return std::nullopt;
  return bytes;
}

}  // namespace

void kivpCopyGroupFileToRados(Environment* ev, const char* groupFile, const char* group) {
  if (groupFile == nullptr || group == nullptr) {
    kivpRaiseSystemError(ev, EINVAL);
    return;
  }
  kivpGuarded(ev, [&] {
    std::optional<std::string> bytes;
    {
      CheckedGroup<KIVPBinary> file(ev, KIV_CLASS_OF(KIVPBinary), groupFile);
      if (file.media() == nullptr) return;
      bytes = AllBytes(ev, file.media());
      if (!bytes) return;
    }
    KIVPRadosPool pool;
    if (!pool.kivpOpen(ev)) return;
    KIVPRadosWriterLock lock;
    bool unchanged = false;
    uint64_t version = 0;
    if (lock.kivpTake(ev, &pool, group, KIVPRadosWriterLock::Wait::kUntilFree, std::nullopt,
                      &unchanged, &version) != KIVPRadosWriterLock::Taken::kHeld) {
      return;
    }
    // Under the lock the group is what it is: only an empty object (what a lock leaves)
    // may become the copy.
    KIVPRadosRead read = kivpReadGroupObject(&pool, group);
    int result = read.result == -ENOENT ? 0 : read.result == 0 ? -EEXIST : read.result;
    if (result == 0) {
      librados::ObjectWriteOperation op;
      op.assert_version(version);
      lock.kivpFence(&op);
      ceph::bufferlist data;
      data.append(bytes->data(), bytes->size());
      op.write_full(data);
      lock.kivpRelease(&op);
      result = pool.kivpIo().operate(group, &op);
    }
    if (result != 0) {
      kivpRaiseRadosError(ev, result, "copying a group file into the group", group,
                          pool.kivpSetting());
      lock.kivpReleaseNow(&pool, group);
    }
  });
}

void kivpCopyRadosGroupToFile(Environment* ev, const char* group, const char* groupFile) {
  if (groupFile == nullptr || group == nullptr) {
    kivpRaiseSystemError(ev, EINVAL);
    return;
  }
  kivpGuarded(ev, [&] {
    std::optional<std::string> bytes;
    {
      CheckedGroup<KIVPRados> source(ev, KIV_CLASS_OF(KIVPRados), group);
      if (source.media() == nullptr) return;
      bytes = AllBytes(ev, source.media());
      if (!bytes) return;
    }
    std::optional<std::string> target = kivp_group_file::SystemPathOfMedium(groupFile);
    if (!target) {
      kivpRaiseFrameworkError(ev, KIVP_ERR_BAD_ID_STRING);
      return;
    }
    struct stat status = {};
    if (stat(target->c_str(), &status) == 0) {
      kivpRaiseSystemError(ev, EEXIST);
      return;
    }
    // Written under a name of its own, forced to the disk, and put in place only if no
    // file of the name appeared meanwhile; a copy that fails leaves nothing behind.
    const std::string replacement = std::string(groupFile) + ".kivp-tmp." +
                                    std::to_string(getpid()) + ".r" +
                                    std::to_string(replacements.fetch_add(1) + 1);
    std::optional<std::string> replacementPath = kivp_group_file::SystemPathOfMedium(replacement);
    if (!replacementPath) {
      kivpRaiseFrameworkError(ev, KIVP_ERR_BAD_ID_STRING);
      return;
    }
    unlink(replacementPath->c_str());
    KIVOwned<KIVPAsciiMediaInterface> media(
        kivCreateInstanceOf<KIVPAsciiMediaInterface>(KIV_CLASS_OF(KIVPAsciiMediaInterface)));
    if (media == nullptr) {
      kivpRaiseOutOfMemory(ev);
      return;
    }
    MediaOpenRequest request{replacement.c_str(), 0, 1, 1, 0, 0664};
    media->kivpInitSpecific(ev, &request);
    if (!kivEnvHasException(ev)) media->kivpOpen(ev);
    if (!kivEnvHasException(ev)) {
      media->kivpWriteBytes(ev, bytes->data(), static_cast<int32_t>(bytes->size()));
    }
    if (!kivEnvHasException(ev)) media->kivpSync(ev);
    KIVLocalEnvironment closing;
    media->kivpClose(closing);
    int placed =
        kivEnvHasException(ev) ? 0 : kivpPlaceNewFile(replacementPath->c_str(), target->c_str());
    if (kivEnvHasException(ev) || placed != 0) {
      unlink(replacementPath->c_str());
      if (placed != 0) kivpRaiseSystemError(ev, placed);
    }
  });
}
