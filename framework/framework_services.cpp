#include "framework/framework_services.h"

#include <atomic>

namespace {

// Set once at the library's load, read by every thread afterwards.
std::atomic<const KIVPFrameworkServices*> installed{nullptr};

}  // namespace

void kivpInstallFrameworkServices(const KIVPFrameworkServices* services) {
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
