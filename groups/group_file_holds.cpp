// KIVPAscii: what a level of the media stack holds while it is current: its group in the
// process, its file under the file's share mode and, for a first store, the claim on the
// group's first version (what each keeps out: groups/group_file_internal.h, LevelHold).
#include <sys/stat.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <string>

#include "framework/file_open.h"
#include "framework/file_system.h"
#include "framework/group_holds.h"
#include "framework/raise.h"
#include "groups/group_file_batch.h"
#include "groups/group_file_internal.h"
#include "kivp/errors.h"
#include "kivp/text_file_media.h"
#include "media/kept_file_copies.h"

namespace {

// How often a claim makes its first version's file anew when the one it found was left by
// a first store that was killed, or went while it waited, before it gives up.
constexpr int kFirstVersionAttempts = 8;

}  // namespace

namespace kivp_group_file {

void RemoveMedium(const std::string& mediumName) {
  std::optional<std::string> path = SystemPathOfMedium(mediumName);
  if (path) kivpFileSystem()->Remove(path->c_str());
}

}  // namespace kivp_group_file

void KIVPAscii::LevelHold::DropFirstVersion() {
  if (firstVersion == nullptr) return;
  kivp_group_file::RemoveMedium(firstVersionName);
  firstVersion.reset();
}

KIVPAscii::LevelHold::~LevelHold() { DropFirstVersion(); }

template <typename Open>
void KIVPAscii::OpenAsStoreAllows(Environment* ev, const Open& open) {
  StoreBatch* batch = StoreBatch::Holding();
  if (batch == nullptr) {
    open(true);
    return;
  }
  // While this thread's store holds groups, it waits for no other: what is held elsewhere
  // (or by the store itself, for a group it meets again) is taken only once the store
  // committed what it holds, so two stores never wait for each other.
  {
    KIVPOpenWithoutWaiting once;
    open(false);
  }
  if (!kivpExceptionPending(ev, KIVP_SYSTEM_ERROR, EACCES)) return;
  kivEnvClearException(ev);
  batch->RunRounds(ev);
  if (!kivEnvHasException(ev)) open(true);
}

void KIVPAscii::OpenLevel(Environment* ev) {
  OpenAsStoreAllows(ev, [&](bool wait) {
    StackEntry& level = stack_.back();
    level.hold = std::make_shared<LevelHold>();
    // The process's hold comes before the file's lock, and goes after it.
    if (std::optional<std::string> path = kivp_group_file::SystemPathOfMedium(level.name)) {
      KIVPHoldMode mode = kivpReadingOnly() ? KIVPHoldMode::kShared : KIVPHoldMode::kExclusive;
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
    StackEntry& level = stack_.back();
    if (level.hold == nullptr) level.hold = std::make_shared<LevelHold>();
    LevelHold* hold = level.hold.get();
    if (hold->firstVersion != nullptr) return;
    const std::string name = level.name + kivp_group_file::kFirstVersionSuffix;
    for (int attempt = 0; attempt < kFirstVersionAttempts; ++attempt) {
      KIVOwned<KIVPAsciiMediaInterface> claimed(NewMedium(ev));
      if (claimed == nullptr) return;
      // Created when missing, never emptied: the file may be the group's own, when the
      // first store before was killed between putting it in place and removing this name.
      claimed->kivpInitReadWrite(ev, name.c_str());
      if (!kivEnvHasException(ev)) claimed->kivpOpen(ev);
      if (kivEnvHasException(ev)) return;
      hold->firstVersion = std::move(claimed);
      hold->firstVersionName = name;
      // Under the claim: a first store that held it before may have put the file in place.
      OpenMedium(ev, level.name);
      if (kivEnvHasException(ev) || !Absent()) {
        hold->DropFirstVersion();
        return;
      }
      struct stat status = {};
      hold->firstVersion->kivpStat(ev, &status);
      if (kivEnvHasException(ev)) {
        hold->DropFirstVersion();
        return;
      }
      if (status.st_size == 0) return;
      // What a first store killed on its way left: made anew.
      hold->DropFirstVersion();
    }
    kivpRaiseSystemError(ev, EAGAIN, ("cannot claim " + name).c_str());
  });
  return !kivEnvHasException(ev);
}

KIVPAsciiMediaInterface* KIVPAscii::NewMedium(Environment* ev) {
  KIVPAsciiMediaInterface* current = media_;
  KIVPMediaInterfaceAbstract* made = kivpInstantiateMediaInterface(ev);
  media_ = current;
  auto* medium = dynamic_cast<KIVPAsciiMediaInterface*>(made);
  if (medium == nullptr || kivEnvHasException(ev)) {
    kivDestroyObject(made);
    if (!kivEnvHasException(ev)) kivpRaiseFrameworkError(ev, KIVP_ERR_NO_TARGET_MEDIUM);
    return nullptr;
  }
  return medium;
}
