// The framework mutex: one recursive mutex per process guarding the library's shared data.
// It exists from the moment the library is loaded, so no operation can reach it first; it
// is never destroyed. Framework code holds it for short stretches with KIVPFrameworkLock.
#ifndef KIVP_FRAMEWORK_FRAMEWORK_MUTEX_H
#define KIVP_FRAMEWORK_FRAMEWORK_MUTEX_H

#include <atomic>
#include <cassert>

#include "framework/back_end_api.h"
#include "kiv/mutex.h"
#include "kivp/thread_annotations.h"

namespace kivp_framework_mutex {
// The handle once made (null before); read on every request, written once.
extern KIVP_BACK_END_API std::atomic<kivMutex> made;
KIVP_BACK_END_API kivMutex MakeOnFirstUse();
}  // namespace kivp_framework_mutex

// The framework mutex's handle.
inline kivMutex kivpFrameworkMutex() {
  kivMutex mutex = kivp_framework_mutex::made.load(std::memory_order_acquire);
  return mutex != nullptr ? mutex : kivp_framework_mutex::MakeOnFirstUse();
}

// Where a function expects the framework mutex held: checks it in a debug build, and
// tells the thread-safety analysis that it is held from here on.
inline void kivpExpectFrameworkMutexHeld() KIVP_ASSERT_CAPABILITY(kivpFrameworkMutexCapability) {
  assert(kivMutexHeldByCaller(kivpFrameworkMutex()) && "the framework mutex must be held");
}

// Holds the framework mutex for the lifetime of a scope (one request, one release).
class KIVP_SCOPED_CAPABILITY KIVPFrameworkLock {
 public:
  KIVPFrameworkLock() KIVP_ACQUIRE(kivpFrameworkMutexCapability) {
    kivMutexRequest(kivpFrameworkMutex());
  }
  KIVPFrameworkLock(const KIVPFrameworkLock&) = delete;
  KIVPFrameworkLock& operator=(const KIVPFrameworkLock&) = delete;
  ~KIVPFrameworkLock() KIVP_RELEASE() { kivMutexRelease(kivpFrameworkMutex()); }
};

// Gives the framework mutex up completely for the lifetime of a scope if the calling
// thread holds it, and takes it back at the same depth at the end (waiting for it). For
// waits that must not keep the other threads out, such as a pause between open attempts.
class KIVPFrameworkRelease {
 public:
  KIVPFrameworkRelease() : depth_(kivMutexReleaseAll(kivpFrameworkMutex())) {}
  KIVPFrameworkRelease(const KIVPFrameworkRelease&) = delete;
  KIVPFrameworkRelease& operator=(const KIVPFrameworkRelease&) = delete;
  ~KIVPFrameworkRelease() { kivMutexRequestDepth(kivpFrameworkMutex(), depth_); }

 private:
  long depth_;  // how deep the thread held the mutex; 0 when it did not hold it
};

#endif
