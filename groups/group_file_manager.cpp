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
#include "groups/group_file_layout.h"
#include "groups/group_file_table.h"
#include "kiv/memory.h"
#include "kivp/errors.h"
#include "kivp/io_group.h"
#include "kivp/persistent_id.h"
#include "kivp/persistent_object.h"
#include "kivp/system_services.h"
#include "kivp/text_file_media.h"
#include "media/kept_file_copies.h"

// Manages the media stack of a group manager: which group file is open, in what mode and at what
// position. All levels share one media interface; entering a level saves the outer file's position
// and closes it, and leaving one closes the inner file, reopens the outer and seeks back. The
// methods read state_ without a check, so kivInit has to run before them. A group file that does
// not exist is no error on opening: its level is marked absent, and only a later request such as
// CurrentFileSize raises ENOENT.
static_assert(kivp_group_layout::kDeletedFlag == KIVP_TOC_DELETED);

namespace {

// Nesting levels of kivpNewMediaInterface on one manager.
constexpr size_t kMaxMediaDepth = 255;
// What a text medium opened for reading and writing carries (0664).
constexpr uint16_t kGroupFilePermissions = 0664;

}  // namespace

namespace kivp_group_file {

// Gives nothing both when the expansion returns null and when it returns a string with a nonzero
// result; the string is freed in either case, so only the copied path leaves.
std::optional<std::string> SystemPathOfMedium(const std::string& mediumName) {
  int16_t result = 0;
  char* expanded = kivpExpandPidString(mediumName.c_str(), &result);
  if (expanded == nullptr) return std::nullopt;
  std::optional<std::string> path;
  if (result == 0) path = kivpSystemPath(expanded);
  kivMemFree(expanded);
  return path;
}

// A null result comes with an exception raised here: a name that does not expand gives
// KIVP_ERR_BAD_ID_STRING, a place that cannot be taken the open failure for its error number.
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
  // An exception of the getter itself stays as it is; the framework error below is for a null that
  // came without one.
  if (kivEnvHasException(ev)) return nullptr;
  if (encoderDecoder == nullptr) {
    kivpRaiseFrameworkError(ev, KIVP_ERR_NO_ENCODER_DECODER);
  }
  return encoderDecoder;
}

// A snapshot taken under the framework lock, which ends with the function, so the list does not
// follow later changes to the group. Members that are not persistent objects are left out, hence
// the count serves only to reserve room.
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
  // A repeated call keeps the existing state and with it any open levels.
  if (state_ == nullptr) state_ = new State;
  KIVLocalEnvironment ev;
  // The length follows the object's own class, not this one: 9 + 20 = 29 bytes for KIVPAscii, 10 +
  // 20 = 30 for an object whose class name is KIVPBinary.
  kivpSetHeaderLength(ev, static_cast<int32_t>(std::strlen(kivClassNameOf(this))) +
                              kivp_group_layout::kHeaderLengthPastName);
}

// Every level is closed at once: reopening the outer files only to close them again
// would take their share modes for nothing.
void KIVPAscii::kivUninit() {
  if (state_ == nullptr) return;
  TableReader(this).ForgetKeptTable();
  if (state_->media != nullptr) {
    KIVLocalEnvironment ev;
    state_->media->kivpClose(ev);
    kivDestroyObject(state_->media);
    state_->media = nullptr;
  }
  state_->stack.clear();  // and with the levels what they hold
  if (state_->recordMedia != nullptr) kivDestroyObject(state_->recordMedia);
  delete state_;
  state_ = nullptr;
}

void KIVPAscii::kivpSetHeaderLength(Environment*, int32_t length) { state_->headerLength = length; }

int32_t KIVPAscii::kivpGetHeaderLength(Environment*) { return state_->headerLength; }

void KIVPAscii::kivpNewMediaInterface(Environment* ev, const char* mediumName) {
  kivpGuarded(ev, [&] {
    // Checked before anything changes, so the 256th nested call raises EMFILE and leaves the
    // current level open.
    if (state_->stack.size() >= kMaxMediaDepth) {
      kivpRaiseSystemError(ev, EMFILE);
      return;
    }
    if (!state_->stack.empty() && state_->media != nullptr) {
      // The position has to be taken before the close; kivpFreeMediaInterface seeks back to it
      // after reopening this level.
      state_->stack.back().offset = state_->media->kivpGetOffset(ev);
      state_->media->kivpClose(ev);
    }
    // The level left goes as it would closed: with its file goes its hold.
    if (!state_->stack.empty()) state_->stack.back().hold.reset();
    state_->stack.push_back({mediumName != nullptr ? mediumName : "", 0, false, nullptr});
    // Made for the first level only; later levels reuse it with another file name.
    if (state_->media == nullptr) {
      KIVPMediaInterfaceAbstract* made = kivpInstantiateMediaInterface(ev);
      if (made != nullptr) made->kivpUseOperation(kivpOperation());
      // The rest of the class needs a KIVPAsciiMediaInterface. An object of another kind is
      // destroyed here, and the cast's null replaces the pointer that
      // kivpInstantiateMediaInterface stored.
      state_->media = dynamic_cast<KIVPAsciiMediaInterface*>(made);
      if (state_->media == nullptr) {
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

KIVPMediaInterfaceAbstract* KIVPAscii::kivpGetMediaInterface(Environment*) { return state_->media; }

// Leaves the innermost level. With the last one the interface goes too; otherwise the outer file
// is opened anew, in the mode of the current operation.
void KIVPAscii::kivpFreeMediaInterface(Environment* ev) {
  if (state_->media == nullptr) return;
  state_->media->kivpClose(ev);
  if (!state_->stack.empty()) state_->stack.pop_back();
  if (state_->stack.empty()) {
    kivDestroyObject(state_->media);
    state_->media = nullptr;
    return;
  }
  OpenLevel(ev);
  // An outer file that could not be opened or does not exist has no position to return to.
  if (kivEnvHasException(ev) || Absent()) return;
  state_->media->kivpSeekPosition(ev, state_->stack.back().offset);
}

KIVPMediaInterfaceAbstract* KIVPAscii::kivpInstantiateMediaInterface(Environment*) {
  state_->media =
      kivCreateInstanceOf<KIVPAsciiMediaInterface>(KIV_CLASS_OF(KIVPAsciiMediaInterface));
  return state_->media;
}

// A reading operation (a restore, an existence test, a listing) opens the group file for
// reading under a shared lock, so readers never wait for readers while a writer waits for
// them all; any other operation (a store, a deletion, a compaction) opens it for reading and
// writing under the lock that excludes every other opener. Neither creates the file.
void KIVPAscii::OpenMedium(Environment* ev, const std::string& name) {
  bool reading = kivpReadingOnly(kivpOperation());
  MediaOpenRequest request{
      name.c_str(), reading, !reading, 0, 0, reading ? uint16_t{0} : kGroupFilePermissions};
  state_->media->kivpInitSpecific(ev, &request);
  if (kivEnvHasException(ev)) return;
  state_->media->kivpOpen(ev);
  // Only ENOENT is turned into the level's absent mark; every other open error stays pending for
  // the caller.
  bool absent = kivpExceptionPending(ev, KIVP_SYSTEM_ERROR, ENOENT);
  if (absent) kivEnvClearException(ev);
  if (!state_->stack.empty()) state_->stack.back().absent = absent;
}

// Opens no level and leaves the stack alone. A name that cannot be expanded counts as a group that
// does not exist.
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

// A result of -1 comes with a pending exception, so an empty file, size 0, stays distinct from a
// missing one.
int64_t KIVPAscii::CurrentFileSize(Environment* ev) {
  if (state_->media == nullptr) {
    kivpRaiseFrameworkError(ev, KIVP_ERR_NO_TARGET_MEDIUM);
    return -1;
  }
  if (Absent()) {
    kivpRaiseException(ev, KIVP_SYSTEM_ERROR, ENOENT);
    return -1;
  }
  struct stat status = {};
  state_->media->kivpStat(ev, &status);
  if (kivEnvHasException(ev)) return -1;
  return static_cast<int64_t>(status.st_size);
}

KIV_DEFINE_CLASS(KIVPAscii, KIVPIOGroupMgrAbstractNewClass(2, 1), nullptr)
