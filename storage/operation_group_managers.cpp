/*
 * Lends group managers to the reads of one operation. A use looks its key up in the operation's
 * map, then borrows the idle entry, adds a new one, or keeps a private manager while the entry is
 * busy. Its destructor hands the entry back or drops it.
 */
#include "storage/operation_group_managers.h"

#include "kivp/persistent_id.h"
#include "kivp/storage_manager.h"

namespace {

// The managers kept at most: a restore moves on from group to group, and the operation keeps
// copies of the last few group files only (media/kept_file_copies.h).
constexpr size_t kMaxKept = 8;

// Gives "TestGroupMgr:g1" for class TestGroupMgr and group g1, and ":g1" when no class name is
// found. That failure stays in the local environment; kivpNewGroupMgr raises the one the caller
// sees.
std::string KeyOf(KIVPPersistentId* id, const char* groupName) {
  char managerClass[KIVP_ID_BUFFER_SIZE];
  KIVLocalEnvironment local;
  const char* name = id != nullptr ? id->kivpGetIOGroupMgrClassName(local, managerClass) : nullptr;
  std::string key = name != nullptr ? name : "";
  key += ':';
  key += groupName;
  return key;
}

}  // namespace

KIVPOperationGroupManagers::Use::Use(KIVPOperationGroupManagers* managers, Environment* ev,
                                     KIVPPersistentStorageMgr* storageMgr, KIVPPersistentId* id,
                                     const char* groupName)
    : ev_(ev), managers_(managers), key_(KeyOf(id, groupName)) {
  auto found = managers_->managers_.find(key_);
  if (found != managers_->managers_.end() && !found->second.inUse) {
    found->second.inUse = true;
    kept_ = &found->second;
    manager_ = found->second.manager.get();
    return;
  }
  KIVOwned<KIVPIOGroupMgrAbstract> made(storageMgr->kivpNewGroupMgr(ev, id));
  if (kivEnvHasException(ev) || made == nullptr) return;
  manager_ = made.get();
  if (found != managers_->managers_.end()) {
    own_ = std::move(made);  // the kept one is in use further out
    return;
  }
  auto& kept = managers_->managers_;
  // With eight kept, the first idle entry met makes room; if all eight are in use, the map grows
  // to nine.
  if (kept.size() >= kMaxKept) {
    for (auto each = kept.begin(); each != kept.end(); ++each) {
      if (!each->second.inUse) {
        kept.erase(each);
        break;
      }
    }
  }
  // References to unordered_map elements survive rehashing, so kept_ stays valid while nested uses
  // insert.
  Entry& entry = kept[key_];
  entry.manager = std::move(made);
  entry.inUse = true;
  kept_ = &entry;
}

KIVPOperationGroupManagers::Use::~Use() {
  if (kept_ == nullptr) return;
  if (kivEnvHasException(ev_)) {
    managers_->managers_.erase(key_);
  } else {
    kept_->inUse = false;
  }
}
