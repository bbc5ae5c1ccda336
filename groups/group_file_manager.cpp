// KIVPAscii: creation, the media stack and the checks that need no table of contents.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "framework/class_lineage.h"
#include "framework/error_messages.h"
#include "framework/file_system.h"
#include "framework/framework_mutex.h"
#include "framework/framework_services.h"
#include "framework/raise.h"
#include "groups/group_file_internal.h"
#include "kiv/memory.h"
#include "kivp/errors.h"
#include "kivp/io_group.h"
#include "kivp/persistent_id.h"
#include "kivp/persistent_object.h"
#include "kivp/system_services.h"
#include "kivp/text_file_media.h"
#include "media/kept_file_copies.h"

namespace {

// Nesting levels of kivpNewMediaInterface on one manager.
constexpr size_t kMaxMediaDepth = 255;
// What a text medium opened for reading and writing carries (0664).
constexpr uint16_t kGroupFilePermissions = 0664;

}  // namespace

namespace kivp_group_file {

std::optional<std::string> SystemPathOfMedium(const std::string& mediumName) {
  int16_t result = 0;
  char* expanded = kivpExpandPidString(mediumName.c_str(), &result);
  if (expanded == nullptr) return std::nullopt;
  std::optional<std::string> path;
  if (result == 0) path = kivpSystemPath(expanded);
  kivMemFree(expanded);
  return path;
}

std::shared_ptr<KIVPFilePlace> GroupPlace(Environment* ev, const std::string& groupName) {
  std::optional<std::string> groupPath = SystemPathOfMedium(groupName);
  if (!groupPath) {
    kivpRaiseFrameworkError(ev, KIVP_ERR_BAD_ID_STRING);
    return nullptr;
  }
  auto place = std::make_shared<KIVPFilePlace>();
  int error = place->Take(kivpFileSystem(), *groupPath, KIVPFinalLink::kFollow);
  if (error != 0) {
    kivpRaiseOpenFailure(ev, error, kivpGroupFileForMessages(groupName.c_str()));
    return nullptr;
  }
  return place;
}

bool IsPersistentClass(const KIVClass* cls) {
  return kivpClassDerivesFrom(cls, KIVPPersistentObjectNewClass(2, 1));
}

int32_t GroupOffsetOf(Environment* ev, KIVPPersistentObject* object) {
  return object->kivpGetGroupOffset(ev);
}

KIVPEncoderDecoderAbstract* EncoderDecoderOf(Environment* ev, KIVPPersistentObject* object) {
  KIVPEncoderDecoderAbstract* encoderDecoder = object->kivpGetEncoderDecoder(ev);
  if (kivEnvHasException(ev)) return nullptr;
  if (encoderDecoder == nullptr) {
    kivpRaiseFrameworkError(ev, KIVP_ERR_NO_ENCODER_DECODER);
  }
  return encoderDecoder;
}

std::vector<KIVPPersistentObject*> ObjectsOfGroup(Environment* ev, KIVPIOGroup* group) {
  std::vector<KIVPPersistentObject*> objects;
  KIVPFrameworkLock lock;
  Iterator* iterator = group->kivpNewIterator(ev);
  if (iterator == nullptr) return objects;
  objects.reserve(static_cast<size_t>(group->kivpCount(ev)));
  while (KIVObject* member = group->kivpNextObjectInGroup(ev, iterator)) {
    if (auto* object = dynamic_cast<KIVPPersistentObject*>(member)) objects.push_back(object);
  }
  group->kivpFreeIterator(ev, iterator);
  return objects;
}

}  // namespace kivp_group_file

void KIVPAscii::kivInit() {
  kivpFrameworkStart();
  media_ = nullptr;
  lastCreated_ = nullptr;
  stack_.clear();
  plan_ = nullptr;
  keptTable_ = nullptr;
  keptVersion_ = 0;
  KIVLocalEnvironment ev;
  kivpSetHeaderLength(ev, static_cast<int32_t>(std::strlen(kivClassNameOf(this))) + 20);
}

// Every level is closed at once: reopening the outer files only to close them again
// would take their share modes for nothing.
void KIVPAscii::kivUninit() {
  ForgetKeptTable();
  if (media_ != nullptr) {
    KIVLocalEnvironment ev;
    media_->kivpClose(ev);
    kivDestroyObject(media_);
    media_ = nullptr;
  }
  stack_.clear();  // and with the levels what they hold
}

void KIVPAscii::kivpSetHeaderLength(Environment*, int32_t length) { headerLength_ = length; }

int32_t KIVPAscii::kivpGetHeaderLength(Environment*) { return headerLength_; }

void KIVPAscii::kivpNewMediaInterface(Environment* ev, const char* mediumName) {
  kivpGuarded(ev, [&] {
    if (stack_.size() >= kMaxMediaDepth) {
      kivpRaiseSystemError(ev, EMFILE);
      return;
    }
    if (!stack_.empty() && media_ != nullptr) {
      stack_.back().offset = media_->kivpGetOffset(ev);
      media_->kivpClose(ev);
    }
    // The level left goes as it would closed: with its file goes its hold.
    if (!stack_.empty()) stack_.back().hold.reset();
    stack_.push_back({mediumName != nullptr ? mediumName : "", 0, false, nullptr});
    if (media_ == nullptr) {
      KIVPMediaInterfaceAbstract* made = kivpInstantiateMediaInterface(ev);
      if (made != nullptr) made->kivpUseOperation(kivpOperation());
      media_ = dynamic_cast<KIVPAsciiMediaInterface*>(made);
      if (media_ == nullptr) {
        kivDestroyObject(made);
        if (!kivEnvHasException(ev)) {
          kivpRaiseFrameworkError(ev, KIVP_ERR_NO_TARGET_MEDIUM);
        }
        return;
      }
    }
    if (kivEnvHasException(ev)) return;
    OpenLevel(ev);
  });
}

KIVPMediaInterfaceAbstract* KIVPAscii::kivpGetMediaInterface(Environment*) { return media_; }

void KIVPAscii::kivpFreeMediaInterface(Environment* ev) {
  if (media_ == nullptr) return;
  media_->kivpClose(ev);
  if (!stack_.empty()) stack_.pop_back();
  if (stack_.empty()) {
    kivDestroyObject(media_);
    media_ = nullptr;
    return;
  }
  OpenLevel(ev);
  if (kivEnvHasException(ev) || Absent()) return;
  media_->kivpSeekPosition(ev, stack_.back().offset);
}

KIVPMediaInterfaceAbstract* KIVPAscii::kivpInstantiateMediaInterface(Environment*) {
  media_ = kivCreateInstanceOf<KIVPAsciiMediaInterface>(KIV_CLASS_OF(KIVPAsciiMediaInterface));
  return media_;
}

// A reading operation (a restore, an existence test, a listing) opens the group file for
// reading under a shared lock, so readers never wait for readers while a writer waits for
// them all; any other operation (a store, a deletion, a compaction) opens it for reading and
// writing under the lock that excludes every other opener. Neither creates the file.
void KIVPAscii::OpenMedium(Environment* ev, const std::string& name) {
  bool reading = kivpReadingOnly(kivpOperation());
  MediaOpenRequest request{
      name.c_str(), reading, !reading, 0, 0, reading ? uint16_t{0} : kGroupFilePermissions};
  media_->kivpInitSpecific(ev, &request);
  if (kivEnvHasException(ev)) return;
  media_->kivpOpen(ev);
  bool absent = kivpExceptionPending(ev, KIVP_SYSTEM_ERROR, ENOENT);
  if (absent) kivEnvClearException(ev);
  if (!stack_.empty()) stack_.back().absent = absent;
}

bool KIVPAscii::kivpGroupExists(Environment* ev, const char* mediumName) {
  if (mediumName == nullptr) return false;
  return kivpGuarded(ev, false, [&] {
    std::optional<std::string> path = kivp_group_file::SystemPathOfMedium(mediumName);
    struct stat status = {};
    return path && kivpFileSystem()->PathStatus(path->c_str(), true, &status) == 0;
  });
}

bool KIVPAscii::kivpMediaFormatOk(Environment*, const char* formatName) {
  return formatName != nullptr && std::strcmp(formatName, kivClassNameOf(this)) == 0;
}

int64_t KIVPAscii::CurrentFileSize(Environment* ev) {
  if (media_ == nullptr) {
    kivpRaiseFrameworkError(ev, KIVP_ERR_NO_TARGET_MEDIUM);
    return -1;
  }
  if (Absent()) {
    kivpRaiseException(ev, KIVP_SYSTEM_ERROR, ENOENT);
    return -1;
  }
  struct stat status = {};
  media_->kivpStat(ev, &status);
  if (kivEnvHasException(ev)) return -1;
  return static_cast<int64_t>(status.st_size);
}

KIV_DEFINE_CLASS(KIVPAscii, KIVPIOGroupMgrAbstractNewClass(2, 1), nullptr)
