#include "groups/unsynced_group_files.h"

#include <mutex>
#include <set>
#include <utility>

namespace {

// The unsynced files by device and inode; guarded by unsyncedMutex. Made on first use and
// never freed, so that no destruction order at exit matters.
std::mutex unsyncedMutex;
std::set<std::pair<dev_t, ino_t>>* unsynced = nullptr;

}  // namespace

void kivpNoteGroupFileForced(const struct stat& status, bool synced) {
  std::lock_guard<std::mutex> lock(unsyncedMutex);
  if (synced) {
    if (unsynced != nullptr) unsynced->erase({status.st_dev, status.st_ino});
    return;
  }
  if (unsynced == nullptr) unsynced = new std::set<std::pair<dev_t, ino_t>>;
  unsynced->insert({status.st_dev, status.st_ino});
}

bool kivpGroupFileUnsynced(const struct stat& status) {
  std::lock_guard<std::mutex> lock(unsyncedMutex);
  return unsynced != nullptr && unsynced->count({status.st_dev, status.st_ino}) != 0;
}
