#include "kivp/system_services.h"

#include <atomic>

#include "framework/framework_mutex.h"
#include "kiv/thread.h"

namespace {

// Set by the first kivpSysDepInit; atomic, so no lock guards it.
std::atomic<bool> initialised{false};

}  // namespace

int32_t kivpSysDepInit() {
  // The mutex exists since the library was loaded; the call only records the first use.
  kivpFrameworkMutex();
  return initialised.exchange(true) ? 1 : 0;
}

int32_t kivpGetThreadId() { return static_cast<int32_t>(kivCurrentThreadId()); }

void kivpStartCriticalSection() { kivMutexRequest(kivpFrameworkMutex()); }

void kivpEndCriticalSection() { kivMutexRelease(kivpFrameworkMutex()); }
