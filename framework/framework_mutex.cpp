#include "framework/framework_mutex.h"

#include <cstdio>
#include <cstdlib>

namespace {

kivMutex CreateFrameworkMutex() {
  kivMutex mutex = nullptr;
  if (kivMutexCreate(&mutex) != 0) {
    // Without its mutex the library cannot guard anything; this only happens when memory
    // is out while the library is being loaded.
    std::fputs("kivp: cannot create the framework mutex\n", stderr);
    std::abort();
  }
  return mutex;
}

}  // namespace

namespace kivp_framework_mutex {

// Zero-initialised before any code of the library runs, so a first use from another
// unit's load-time code finds it null and makes the mutex.
constinit std::atomic<kivMutex> made{nullptr};

kivMutex MakeOnFirstUse() {
  // Initialised once, thread-safely, on the first call (at load at the latest); never
  // changed afterwards.
  static const kivMutex mutex = CreateFrameworkMutex();
  made.store(mutex, std::memory_order_release);
  return mutex;
}

namespace {

// Made while the library is loaded, before any of its functions can run.
[[maybe_unused]] const kivMutex kLoadTimeFrameworkMutex = MakeOnFirstUse();

}  // namespace

}  // namespace kivp_framework_mutex
