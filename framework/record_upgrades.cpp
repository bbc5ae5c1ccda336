/*
 * Keeps one process-wide table from class to upgrade function, which kivpSetRecordUpgrade fills
 * and kivpUpgradeRecord consults for an object just read. Look-up is by the exact class pointer
 * and walks no parent classes.
 */
#include "framework/record_upgrades.h"

#include <mutex>
#include <unordered_map>
#include <utility>

#include "kiv/class.h"

namespace {

struct Upgrade {
  KIVPRecordUpgrade call;
  const void* data;
};

struct Upgrades {
  std::mutex lock;  // guards byClass
  std::unordered_map<const KIVClass*, Upgrade> byClass;
};

// Never destroyed: records may be read while the process ends.
Upgrades& All() {
  static auto* upgrades = new Upgrades;
  return *upgrades;
}

}  // namespace

void kivpSetRecordUpgrade(const KIVClass* cls, KIVPRecordUpgrade upgrade, const void* data) {
  Upgrades& all = All();
  std::lock_guard<std::mutex> hold(all.lock);
  if (upgrade == nullptr) {
    all.byClass.erase(cls);
  } else {
    all.byClass[cls] = Upgrade{upgrade, data};
  }
}

void kivpUpgradeRecord(Environment* ev, KIVObject* object, int32_t storedMajor) {
  const KIVClass* cls = kivClassOf(object);
  // For a class at major version 3, a record of version 2 goes on to the look-up; one of version 3
  // or 4 returns before the lock is taken.
  if (cls == nullptr || storedMajor >= cls->kivMajorVersion()) return;
  Upgrade upgrade{nullptr, nullptr};
  {
    Upgrades& all = All();
    std::lock_guard<std::mutex> hold(all.lock);
    auto found = all.byClass.find(cls);
    if (found == all.byClass.end()) return;
    // Copied under the lock, because another thread may replace or erase the entry once the lock
    // is released.
    upgrade = found->second;
  }
  // Called without the lock: an upgrade may read other objects.
  upgrade.call(ev, object, storedMajor, upgrade.data);
}
