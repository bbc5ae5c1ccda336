// KIVPAscii: what a level of the media stack holds while it is current: its group in the
// process, its file under the file's share mode and, for a first store, the claim on the
// group's first version (what each keeps out: groups/group_file_internal.h, LevelHold).
#include <sys/stat.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <string>

#include "framework/error_messages.h"
#include "framework/file_open.h"
#include "framework/file_system.h"
#include "framework/group_holds.h"
#include "framework/operation.h"
#include "framework/raise.h"
#include "groups/group_file_batch.h"
#include "groups/group_file_internal.h"
#include "kivp/errors.h"
#include "kivp/system_services.h"
#include "kivp/text_file_media.h"
#include "media/kept_file_copies.h"

namespace {

// How often a claim tries to make its first version's file when it found the name taken and
// the group still without a file once the name was free (a first store that was killed or
// gave up held it), before it gives up.
constexpr int kFirstVersionAttempts = 8;

// The first store of a group found file, its first version's name, taken in place's
// directory: waits, as an open waits for a file another opener holds, until no first store
// holds it, then removes the name while it still names the file waited for. A first store
// that held it put its file in place or gave up; what one that was killed left is never
// written into. A symbolic link at the name is never followed, nor removed. name is the
// medium name, for messages. False with the failure raised: (1, EACCES) when the wait
// ends, or without waiting for a store that holds groups (KIVPOpenWithoutWaiting).
bool ClearFirstVersionName(Environment* ev, const KIVPOperation* operation,
                           const KIVPFilePlace& place, const std::string& file,
                           const std::string& name) {
  KIVPFileSystem* fileSystem = place.FileSystem();
  KIVPOpenOptions options;
  options.followLink = false;
  options.operation = operation;  // its wait, or none inside KIVPOpenWithoutWaiting
  int handle = -1;
  int error = fileSystem->OpenAt(place.Directory(), file.c_str(), KIVP_OPEN_READWRITE,
                                 KIVP_SHARE_DENY_WRITE, 0, options, &handle);
  if (error == ENOENT) return true;  // the store that held it took it away meanwhile
  if (error != 0) {
    std::string shown = "group file " + kivpGroupFileForMessages(name.c_str());
    std::string message =
        error == EACCES && kivpHeldByAnotherOpener(place, file, KIVP_OPEN_READWRITE)
            ? "another process or thread holds " + shown
        : error == ELOOP ? shown + " is a symbolic link, which is never followed"
                         : "cannot open " + shown;
    kivpRaiseSystemError(ev, error, message.c_str());
    return false;
  }
  struct stat opened = {};
  struct stat named = {};
  if (fileSystem->HandleStatus(handle, &opened) == 0 &&
      fileSystem->StatusAt(place.Directory(), file.c_str(), false, &named) == 0 &&
      named.st_dev == opened.st_dev && named.st_ino == opened.st_ino) {
    fileSystem->RemoveAt(place.Directory(), file.c_str());
  }
  fileSystem->Close(handle);
  return true;
}

}  // namespace

void KIVPAscii::LevelHold::DropFirstVersion() {
  if (firstVersion == nullptr) return;
  firstVersionPlace->FileSystem()->RemoveAt(firstVersionPlace->Directory(),
                                            firstVersionFile.c_str());
  firstVersion.reset();
}

KIVPAscii::LevelHold::~LevelHold() { DropFirstVersion(); }

template <typename Open>
void KIVPAscii::OpenAsStoreAllows(Environment* ev, const Open& open) {
  StoreBatch* batch = StoreBatch::Holding(kivpOperation());
  if (batch == nullptr) {
    open(true);
    return;
  }
  // While this thread's store holds groups, it waits for no other: what is held elsewhere
  // (or by the store itself, for a group it meets again) is taken only once the store
  // committed what it holds, so two stores never wait for each other.
  {
    KIVPOpenWithoutWaiting once(kivpOperation());
    open(false);
  }
  if (!kivpExceptionPending(ev, KIVP_SYSTEM_ERROR, EACCES)) return;
  kivEnvClearException(ev);
  batch->RunRounds(ev);
  if (!kivEnvHasException(ev)) open(true);
}

bool KIVPAscii::Absent() const { return !state_->stack.empty() && state_->stack.back().absent; }

void KIVPAscii::OpenLevel(Environment* ev) {
  OpenAsStoreAllows(ev, [&](bool wait) {
    StackEntry& level = state_->stack.back();
    level.hold = std::make_shared<LevelHold>();
    // The process's hold comes before the file's lock, and goes after it.
    if (std::optional<std::string> path = kivp_group_file::SystemPathOfMedium(level.name)) {
      KIVPHoldMode mode =
          kivpReadingOnly(kivpOperation()) ? KIVPHoldMode::kShared : KIVPHoldMode::kExclusive;
      int error = level.hold->group.Take(*path, mode, wait);
      if (error != 0) {
        level.hold.reset();
        std::string message =
            "cannot open " + *path + ": a store or reader of this process holds it";
        kivpRaiseSystemError(ev, error, error == EACCES ? message.c_str() : nullptr);
        return;
      }
    }
    OpenMedium(ev, level.name);
    if (kivEnvHasException(ev)) level.hold.reset();
  });
}

bool KIVPAscii::ClaimFirstVersion(Environment* ev) {
  OpenAsStoreAllows(ev, [&](bool) {
    StackEntry& level = state_->stack.back();
    if (level.hold == nullptr) level.hold = std::make_shared<LevelHold>();
    LevelHold* hold = level.hold.get();
    if (hold->firstVersion != nullptr) return;
    std::shared_ptr<KIVPFilePlace> place = kivp_group_file::GroupPlace(ev, level.name);
    if (place == nullptr) return;
    const std::string name = level.name + kivp_group_file::kFirstVersionSuffix;
    const std::string file = place->Name() + kivp_group_file::kFirstVersionSuffix;
    for (int attempt = 0; attempt < kFirstVersionAttempts; ++attempt) {
      KIVOwned<KIVPAsciiMediaInterface> claimed(NewMedium(ev));
      if (claimed == nullptr) return;
      // Made new (a new group file's permission bits from the start, never through a link)
      // and locked; nothing else is ever this store's first version.
      claimed->kivpInitReadWrite(ev, name.c_str());
      if (!kivEnvHasException(ev)) claimed->kivpOpenNewFile(ev, *place, file, -1);
      if (kivpExceptionPending(ev, KIVP_SYSTEM_ERROR, EEXIST)) {
        // Another first store holds the name, or one that was killed left it.
        kivEnvClearException(ev);
        if (!ClearFirstVersionName(ev, kivpOperation(), *place, file, name)) return;
        // The store that held it may have put the group's file in place meanwhile.
        OpenMedium(ev, level.name);
        if (kivEnvHasException(ev) || !Absent()) return;
        continue;
      }
      if (kivEnvHasException(ev)) return;
      hold->firstVersion = std::move(claimed);
      hold->firstVersionName = name;
      hold->firstVersionPlace = place;
      hold->firstVersionFile = file;
      // Under the claim: a first store that held it before may have put the file in place.
      OpenMedium(ev, level.name);
      if (kivEnvHasException(ev) || !Absent()) hold->DropFirstVersion();
      return;
    }
    kivpRaiseSystemError(ev, EAGAIN, ("cannot claim " + name).c_str());
  });
  return !kivEnvHasException(ev);
}

KIVPAsciiMediaInterface* KIVPAscii::NewMedium(Environment* ev) {
  KIVPAsciiMediaInterface* current = state_->media;
  KIVPMediaInterfaceAbstract* made = kivpInstantiateMediaInterface(ev);
  state_->media = current;
  if (made != nullptr) made->kivpUseOperation(kivpOperation());
  auto* medium = dynamic_cast<KIVPAsciiMediaInterface*>(made);
  if (medium == nullptr || kivEnvHasException(ev)) {
    kivDestroyObject(made);
    if (!kivEnvHasException(ev)) kivpRaiseFrameworkError(ev, KIVP_ERR_NO_TARGET_MEDIUM);
    return nullptr;
  }
  return medium;
}
