/*
 * Keeps one atomic pointer to a table of callbacks and forwards requests through it. Both the
 * table and a single callback may be null, and a forwarder then does nothing or returns null.
 */
#include "framework/framework_services.h"

#include <atomic>

#include "framework/framework_mutex.h"
#include "framework/framework_state.h"
#include "kivp/framework_entry.h"

namespace {

// Set once at the library's load, read by every thread afterwards.
std::atomic<const KIVPFrameworkServices*> installed{nullptr};

}  // namespace

void kivpInstallFrameworkServices(const KIVPFrameworkServices* services) {
  // Pairs with the acquire loads below: a thread that sees the pointer also sees the fields filled
  // in before this store.
  installed.store(services, std::memory_order_release);
}

void kivpFrameworkStart() {
  const KIVPFrameworkServices* services = installed.load(std::memory_order_acquire);
  if (services != nullptr && services->start != nullptr) services->start();
}

KIVPNameSpaceMgr* kivpFrameworkNameSpace() {
  const KIVPFrameworkServices* services = installed.load(std::memory_order_acquire);
  return services != nullptr && services->nameSpace != nullptr ? services->nameSpace() : nullptr;
}

KIVPReferenceSink* kivpFrameworkReferences() {
  const KIVPFrameworkServices* services = installed.load(std::memory_order_acquire);
  return services != nullptr && services->references != nullptr ? services->references() : nullptr;
}

void kivpForgetManagers(KIVPPersistentStorageMgr* storageMgr, KIVPNameSpaceMgr* nameSpaceMgr) {
  kivpExpectFrameworkMutexHeld();
  // Cleared only while it still names the manager being destroyed, so a reference to another
  // manager survives.
  if (kivpPersistentStorageMgr == storageMgr) kivpPersistentStorageMgr = nullptr;
  if (nameSpaceMgr != nullptr && kivpNameSpaceMgr == nameSpaceMgr) kivpNameSpaceMgr = nullptr;
  // Told last, when the exported references no longer name the managers given.
  const KIVPFrameworkServices* services = installed.load(std::memory_order_acquire);
  if (services != nullptr && services->managersEnded != nullptr) services->managersEnded();
}
