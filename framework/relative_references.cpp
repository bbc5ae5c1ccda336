#include "framework/relative_references.h"

#include <mutex>
#include <shared_mutex>
#include <unordered_set>

namespace {

struct RelativeClasses {
  // Excludes a class being added (at declaration, any thread) from every look-up (one per
  // reference written, on every storing thread); look-ups share it.
  std::shared_mutex lock;
  std::unordered_set<const KIVClass*> classes;
};

// Made on first use and never ended: records are written until the process ends.
RelativeClasses& Classes() {
  static auto* classes = new RelativeClasses;
  return *classes;
}

}  // namespace

void kivpWriteReferencesRelative(const KIVClass* cls) {
  RelativeClasses& all = Classes();
  std::unique_lock<std::shared_mutex> hold(all.lock);
  all.classes.insert(cls);
}

bool kivpWritesReferencesRelative(const KIVClass* cls) {
  RelativeClasses& all = Classes();
  std::shared_lock<std::shared_mutex> hold(all.lock);
  return all.classes.count(cls) != 0;
}
