// KIVPAscii: keeping the record positions of unread objects in memory true to the file.
//
// An unread object holds the position and length of its record, taken when its group was
// read. Appends and deletions leave every record where it is, but a full rewrite (by this
// process or another) moves them. Each process notes, per group, which version of the
// file its positions come from; when the file has changed since, the positions are taken
// again from the file's TOC before any of them is used.
#include <mutex>
#include <unordered_map>

#include "framework/operation.h"
#include "framework/raise.h"
#include "groups/group_file_internal.h"
#include "groups/group_file_table.h"
#include "kivp/errors.h"
#include "kivp/name_space_mgr.h"
#include "kivp/persistent_id.h"
#include "kivp/persistent_object.h"
#include "kivp/text_file_media.h"

namespace {

// The noted versions by group name; guarded by versionsMutex.
std::mutex versionsMutex;
std::unordered_map<std::string, kivp_group_file::FileVersion>* noted = nullptr;

KIVPIOGroup* GroupNamed(Environment* ev, KIVPNameSpaceMgr* nameSpace, const std::string& name) {
  auto* id = kivCreateInstanceOf<KIVPPersistentId>(KIV_CLASS_OF(KIVPPersistentId));
  if (id == nullptr) return nullptr;
  id->kivpSetIOGroupName(ev, name.c_str());
  KIVPIOGroup* group = nameSpace->kivpFindGroupById(ev, id);
  kivDestroyObject(id);
  return group;
}

}  // namespace

namespace kivp_group_file {

FileVersion VersionOf(const struct stat& status) {
  return {status.st_dev, status.st_ino, static_cast<int64_t>(status.st_size),
          static_cast<int64_t>(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec};
}

std::optional<FileVersion> PositionsVersion(const std::string& groupName) {
  std::lock_guard<std::mutex> lock(versionsMutex);
  if (noted == nullptr) return std::nullopt;
  auto found = noted->find(groupName);
  if (found == noted->end()) return std::nullopt;
  return found->second;
}

void SetPositionsVersion(const std::string& groupName, const FileVersion& version) {
  std::lock_guard<std::mutex> lock(versionsMutex);
  if (noted == nullptr) noted = new std::unordered_map<std::string, FileVersion>;
  (*noted)[groupName] = version;
}

}  // namespace kivp_group_file

bool KIVPAscii::SyncPositions(Environment* ev, const FileTable* known) {
  if (state_->stack.empty() || state_->media == nullptr || Absent()) return true;
  return kivpGuarded<bool>(ev, false, [&]() -> bool {
    const std::string& name = state_->stack.back().name;
    struct stat status = {};
    state_->media->kivpStat(ev, &status);
    if (kivEnvHasException(ev)) return false;
    kivp_group_file::FileVersion current = kivp_group_file::VersionOf(status);
    std::optional<kivp_group_file::FileVersion> taken = kivp_group_file::PositionsVersion(name);
    if (taken && *taken == current) return true;
    KIVPIOGroup* group = taken ? GroupNamed(ev, kivpOperation()->NameSpace(), name) : nullptr;
    if (group != nullptr) {
      FileTable own;
      const FileTable* table = known;
      if (table == nullptr) {
        if (!TableReader(this).ReadFileTable(ev, &own, true)) return false;
        table = &own;
      }
      std::unordered_map<int32_t, const TOCEntry*> live;
      for (const TOCEntry& entry : table->entries) {
        if ((entry.flag & KIVP_TOC_DELETED) == 0) live.emplace(entry.num, &entry);
      }
      for (KIVPPersistentObject* object : kivp_group_file::ObjectsOfGroup(ev, group)) {
        if (!object->kivpCheckState(ev, KIVP_STATE_UNSTABLE)) continue;
        auto found = live.find(kivp_group_file::GroupOffsetOf(ev, object));
        // An object the file no longer lists has no record to read.
        object->kivpSetMIOffset(ev, found != live.end() ? found->second->start : -1);
        if (found != live.end()) object->kivpSetStoredLength(ev, found->second->len);
      }
    }
    kivp_group_file::SetPositionsVersion(name, current);
    return true;
  });
}

void KIVPAscii::NotePositionsCurrent(Environment* ev) {
  if (state_->stack.empty() || state_->media == nullptr) return;
  struct stat status = {};
  KIVLocalEnvironment local;
  state_->media->kivpStat(local, &status);
  if (kivEnvHasException(local)) return;
  kivpGuarded(ev, [&] {
    kivp_group_file::SetPositionsVersion(state_->stack.back().name,
                                         kivp_group_file::VersionOf(status));
  });
}
