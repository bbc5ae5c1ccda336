// Recursive mutexes: the thread that holds one may request it again; each request is
// matched by one release.
#ifndef KIV_MUTEX_H
#define KIV_MUTEX_H

#include "kiv/export.h"

struct KIVMutexRecord;
// The handle of a recursive mutex.
using kivMutex = KIVMutexRecord*;

// Creates a mutex and stores its handle. Returns 0, or a non-zero value when out of
// memory (the handle is then left unchanged).
KIV_EXPORT long kivMutexCreate(kivMutex* handle);
// Waits until the calling thread holds the mutex, then counts one more request.
KIV_EXPORT long kivMutexRequest(kivMutex handle);
// Undoes one request. Returns 0, or non-zero when the caller does not hold the mutex.
KIV_EXPORT long kivMutexRelease(kivMutex handle);
// Gives the mutex up completely if the calling thread holds it and returns the depth it
// held (0 when it did not hold it), so that kivMutexRequestDepth can take it back at the
// same depth, for example around a pause that must not keep other threads out.
KIV_EXPORT long kivMutexReleaseAll(kivMutex handle);
// Takes the mutex depth times (nothing for depth 0).
KIV_EXPORT void kivMutexRequestDepth(kivMutex handle, long depth);
// Whether the calling thread holds the mutex.
KIV_EXPORT bool kivMutexHeldByCaller(kivMutex handle);

// Holds a mutex for the lifetime of a scope.
class KIVMutexLock {
 public:
  // Requests mutex; the destructor releases it.
  explicit KIVMutexLock(kivMutex mutex) : mutex_(mutex) { kivMutexRequest(mutex_); }
  KIVMutexLock(const KIVMutexLock&) = delete;
  KIVMutexLock& operator=(const KIVMutexLock&) = delete;
  ~KIVMutexLock() { kivMutexRelease(mutex_); }

 private:
  kivMutex mutex_;
};

#endif
