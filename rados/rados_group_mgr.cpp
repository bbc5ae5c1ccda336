// KIVPRados: the pool, the group's image as the current medium, reading and deleting. The
// header, the table of contents and making shells are KIVPBinary's, over the image.
#include "kivp/rados_group_mgr.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "framework/error_messages.h"
#include "framework/operation.h"
#include "framework/raise.h"
#include "groups/group_file_internal.h"
#include "groups/record_digest.h"
#include "kivp/encoder_decoder_abstract.h"
#include "kivp/errors.h"
#include "kivp/framework_entry.h"
#include "kivp/persistent_id.h"
#include "kivp/persistent_object.h"
#include "rados/rados_connection.h"
#include "rados/rados_group_commit.h"
#include "rados/rados_group_entries.h"
#include "rados/rados_group_image.h"
#include "rados/rados_kept_groups.h"
#include "rados/rados_writer_lock.h"

namespace {

// The format every group's bytes have, named in their header.
constexpr const char* kFormat = "KIVPBinary";
constexpr int32_t kFlagOffsetInEntry = 4;

}  // namespace

void KIVPRados::kivInit() {
  KIVPBinary::kivInit();
  KIVLocalEnvironment ev;
  kivpSetHeaderLength(ev, static_cast<int32_t>(std::strlen(kFormat)) + 20);
}

void KIVPRados::kivUninit() {
  KIVPBinary::kivUninit();
  read_.reset();
  pool_.reset();
}

KIVPRadosPool* KIVPRados::Pool(Environment* ev) {
  if (pool_ == nullptr) pool_ = std::make_unique<KIVPRadosPool>();
  return pool_->kivpOpen(ev) ? pool_.get() : nullptr;
}

KIVPRadosGroupImage* KIVPRados::Image(Environment* ev) {
  auto* image = dynamic_cast<KIVPRadosGroupImage*>(kivpGetMediaInterface(ev));
  if (image == nullptr) kivpRaiseFrameworkError(ev, KIVP_ERR_NO_TARGET_MEDIUM);
  return image;
}

KIVPMediaInterfaceAbstract* KIVPRados::kivpInstantiateMediaInterface(Environment* ev) {
  return kivpGuarded<KIVPMediaInterfaceAbstract*>(
      ev, nullptr, [&]() -> KIVPMediaInterfaceAbstract* {
        KIVPRadosPool* pool = Pool(ev);
        if (pool == nullptr) return nullptr;
        auto* image = kivCreateInstanceOf<KIVPRadosGroupImage>(KIV_CLASS_OF(KIVPRadosGroupImage));
        if (image == nullptr) {
          kivpRaiseOutOfMemory(ev);
          return nullptr;
        }
        image->kivpUsePool(pool);
        image->kivpUseOperation(kivpOperation());
        if (read_ != nullptr) {
          image->kivpTakeRead(std::move(*read_));
          read_.reset();
        }
        return image;
      });
}

void KIVPRados::kivpNewMediaInterface(Environment* ev, const char* mediumName) {
  // The read the existence test made goes to the image that the parent's call opens: the
  // one there is, or the one it makes (kivpInstantiateMediaInterface).
  if (read_ != nullptr) {
    if (auto* image = dynamic_cast<KIVPRadosGroupImage*>(kivpGetMediaInterface(ev))) {
      image->kivpTakeRead(std::move(*read_));
      read_.reset();
    }
  }
  KIVPBinary::kivpNewMediaInterface(ev, mediumName);
  read_.reset();
}

KIVPRadosGroupImage* KIVPRados::Reopen(Environment* ev, KIVPRadosRead read) {
  std::string group = read.group;
  KIVPBinary::kivpFreeMediaInterface(ev);
  read_ = std::make_unique<KIVPRadosRead>(std::move(read));
  kivpNewMediaInterface(ev, group.c_str());
  return kivEnvHasException(ev) ? nullptr : Image(ev);
}

bool KIVPRados::kivpGroupExists(Environment* ev, const char* mediumName) {
  if (mediumName == nullptr) return false;
  return kivpGuarded(ev, false, [&] {
    KIVLocalEnvironment local;
    KIVPRadosPool* pool = Pool(local);
    if (pool == nullptr) return true;  // the next open raises why
    read_ =
        std::make_unique<KIVPRadosRead>(kivpReadGroupForReader(kivpOperation(), pool, mediumName));
    return read_->result != -ENOENT;
  });
}

bool KIVPRados::kivpMediaFormatOk(Environment*, const char* formatName) {
  return formatName != nullptr && std::strcmp(formatName, kFormat) == 0;
}

void KIVPRados::kivpWriteTOCOffset(Environment* ev, int32_t tocOffset) {
  KIVPRadosGroupImage* image = Image(ev);
  if (image == nullptr) return;
  image->kivpSeekPosition(ev, 0);
  if (!kivEnvHasException(ev)) image->kivpWriteString(ev, kFormat);
  if (!kivEnvHasException(ev)) image->kivpWriteLong(ev, tocOffset);
}

bool KIVPRados::ReadEntries(Environment* ev, Entries* entries) {
  // The parent's listing checks the whole table against the image first.
  std::vector<int32_t> live;
  kivpListLiveOffsets(ev, &live);
  if (kivEnvHasException(ev)) return false;
  entries->tocOffset = kivpReadTOCOffset(ev);
  if (!kivEnvHasException(ev)) kivpReadTOCMeta(ev, entries->tocOffset, &entries->meta);
  if (kivEnvHasException(ev)) return false;
  entries->all.resize(entries->meta.objectCount);
  for (uint32_t i = 0; i < entries->meta.objectCount; ++i) {
    kivpReadTOCEntry(ev, kivpCalcTOCEntryPos(ev, static_cast<int32_t>(i), entries->tocOffset),
                     &entries->all[i]);
    if (kivEnvHasException(ev)) return false;
  }
  return true;
}

// The record is found through the image's own table, not through the position the shell
// was made with: another thread may have read a newer image of the group meanwhile and
// moved the shells' positions to it.
void KIVPRados::kivpReadObjectData(Environment* ev, KIVPPersistentObject* object) {
  kivpGuarded(ev, [&] {
    KIVPRadosGroupImage* image = Image(ev);
    if (image == nullptr || object == nullptr) return;
    Entries entries;
    if (!ReadEntries(ev, &entries)) return;
    int32_t offset = object->kivpGetGroupOffset(ev);
    const TOCEntry* entry = entries.Live(offset);
    if (entry == nullptr) {
      kivpRaiseFrameworkError(ev, KIVP_ERR_OBJECT_NOT_IN_GROUP,
                              ("no live object at offset " + std::to_string(offset) +
                               " in group '" + image->kivpGroup(ev) + "'")
                                  .c_str());
      return;
    }
    int64_t end = static_cast<int64_t>(entry->start) + entry->len;
    if (!kivp_group_file::DecodeRecord(ev, image, object, entry->start, end)) return;
    object->kivpSetMIOffset(ev, entry->start);
    object->kivpSetStoredLength(ev, entry->len);
    object->kivpSetRecordDigest(ev, kivpDigestOfRecord(image->kivpBytes().data() + entry->start,
                                                       static_cast<size_t>(entry->len)));
    object->kivpFreeEncoderDecoder(ev);
    object->kivpClearState(ev, KIVP_STATE_UNSTABLE);
    object->kivpSetState(ev, KIVP_STATE_STABLE);
  });
}

KIVPRadosGroupImage* KIVPRados::LockForWrite(Environment* ev, KIVPRadosWriterLock* lock,
                                             uint64_t* version) {
  KIVPRadosGroupImage* image = Image(ev);
  KIVPRadosPool* pool = image != nullptr ? Pool(ev) : nullptr;
  if (pool == nullptr) return nullptr;
  std::string group = image->kivpGroup(ev);
  bool present = !image->kivpBytes().empty();
  KIVPRadosStoreBatch* batch = KIVPRadosStoreBatch::kivpFor(kivpOperation());
  // A store meeting a group again, or holding others while this one is busy, writes what
  // it holds first: no store waits while it holds a lock.
  if (batch != nullptr && batch->kivpHolds(pool->kivpSetting(), group)) {
    batch->kivpWriteHeld(ev);
    if (kivEnvHasException(ev)) return nullptr;
  }
  std::optional<uint64_t> since;
  if (present) since = image->kivpVersion();
  bool unchanged = false;
  using Taken = KIVPRadosWriterLock::Taken;
  using Wait = KIVPRadosWriterLock::Wait;
  Taken taken = Taken::kBusy;
  if (batch != nullptr && !batch->kivpEmpty()) {
    taken = lock->kivpTake(ev, pool, group, Wait::kNot, since, &unchanged, version);
    if (taken == Taken::kBusy) batch->kivpWriteHeld(ev);
    if (kivEnvHasException(ev)) return nullptr;
  }
  if (taken == Taken::kBusy) {
    taken = lock->kivpTake(ev, pool, group, Wait::kUntilFree, since, &unchanged, version);
  }
  if (taken != Taken::kHeld) return nullptr;
  if (unchanged) {
    image->kivpSetVersion(*version);
    return image;
  }
  // Another writer stored the group since it was read: it is read again, under the lock.
  KIVPRadosRead read = kivpReadGroupObject(pool, group);
  if (read.result != 0 && read.result != -ENOENT) {
    kivpRaiseRadosError(ev, read.result, "reading the group", group, pool->kivpSetting());
    lock->kivpReleaseNow(pool, group);
    return nullptr;
  }
  if (read.result == 0) *version = read.version;
  if (!present && read.result == 0) {
    image = Reopen(ev, std::move(read));
    if (image == nullptr) lock->kivpReleaseNow(pool, group);
    return image;
  }
  image->kivpSetImage(read.bytes, *version);
  return image;
}

void KIVPRados::kivpDeleteObjectFromGroup(Environment* ev, KIVPPersistentId* id) {
  kivpGuarded(ev, [&] {
    KIVPRadosGroupImage* image = Image(ev);
    KIVPRadosPool* pool = image != nullptr ? Pool(ev) : nullptr;
    if (pool == nullptr || id == nullptr) return;
    // A group without an object is not made one by its lock.
    if (image->kivpBytes().empty()) {
      kivpRaiseFrameworkError(ev, KIVP_ERR_GROUP_MISSING);
      return;
    }
    std::string group = image->kivpGroup(ev);
    KIVPRadosWriterLock lock;
    uint64_t version = 0;
    image = LockForWrite(ev, &lock, &version);
    if (image == nullptr) return;
    Entries entries;
    int32_t offset = id->kivpGetGroupOffset(ev);
    const TOCEntry* live = nullptr;
    if (image->kivpBytes().empty()) {
      kivpRaiseFrameworkError(ev, KIVP_ERR_GROUP_MISSING);
    } else if (ReadEntries(ev, &entries)) {
      live = entries.Live(offset);
      if (live == nullptr) {
        kivpRaiseFrameworkError(
            ev, KIVP_ERR_OBJECT_NOT_IN_GROUP,
            ("no live object at offset " + std::to_string(offset) + " to delete").c_str());
      }
    }
    // The entry's flag is rewritten in place: the operation is atomic, so no reader sees
    // a torn entry.
    int32_t position = 0;
    if (!kivEnvHasException(ev)) {
      auto index = static_cast<int32_t>(live - entries.all.data());
      TOCEntry deleted = *live;
      deleted.flag |= KIVP_TOC_DELETED;
      position = kivpCalcTOCEntryPos(ev, index, entries.tocOffset) + kFlagOffsetInEntry;
      kivpWriteTOCEntry(ev, position - kFlagOffsetInEntry, &deleted);
    }
    int result = 0;
    if (!kivEnvHasException(ev)) {
      librados::ObjectWriteOperation op;
      op.assert_version(version);
      lock.kivpFence(&op);
      ceph::bufferlist flag;
      flag.append(image->kivpBytes().data() + position, 4);
      op.write(static_cast<uint64_t>(position), flag);
      lock.kivpRelease(&op);
      result = pool->kivpIo().operate(group, &op);
      if (result != 0) {
        kivpRaiseRadosError(ev, result, "deleting an object of the group", group,
                            pool->kivpSetting());
      }
    }
    if (kivEnvHasException(ev)) {
      lock.kivpReleaseNow(pool, group);
      // The image no longer shows the object: it is read afresh by the next use.
      image->kivpSetVersion(0);
      return;
    }
    image->kivpSetVersion(pool->kivpIo().get_last_version());
  });
}

KIV_DEFINE_CLASS(KIVPRados, KIVPBinaryNewClass(2, 1), nullptr)
