#include "kiv/mutex.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>

// The owner is read without the lock: only a thread itself ever stores its own id there,
// so a thread that reads its own id holds the mutex, and one that reads anything else
// does not. Requests made again by the holder therefore take no lock at all.
struct KIVMutexRecord {
  std::mutex lock;  // guards the hand-over of ownership and waiters
  std::condition_variable released;
  std::atomic<std::thread::id> owner{};
  long depth = 0;  // touched only by the owner
  int waiters = 0;
};

namespace {

void giveUp(kivMutex handle) {
  std::lock_guard<std::mutex> hold(handle->lock);
  handle->owner.store(std::thread::id(), std::memory_order_relaxed);
  if (handle->waiters > 0) handle->released.notify_one();
}

}  // namespace

long kivMutexCreate(kivMutex* handle) {
  KIVMutexRecord* record = new (std::nothrow) KIVMutexRecord;
  if (record == nullptr) return 1;
  *handle = record;
  return 0;
}

long kivMutexRequest(kivMutex handle) {
  kivMutexRequestDepth(handle, 1);
  return 0;
}

void kivMutexRequestDepth(kivMutex handle, long depth) {
  if (depth <= 0) return;
  std::thread::id me = std::this_thread::get_id();
  if (handle->owner.load(std::memory_order_relaxed) == me) {
    handle->depth += depth;
    return;
  }
  std::unique_lock<std::mutex> hold(handle->lock);
  ++handle->waiters;
  handle->released.wait(hold, [handle] {
    return handle->owner.load(std::memory_order_relaxed) == std::thread::id();
  });
  --handle->waiters;
  handle->owner.store(me, std::memory_order_relaxed);
  handle->depth = depth;
}

long kivMutexRelease(kivMutex handle) {
  if (handle->owner.load(std::memory_order_relaxed) != std::this_thread::get_id()) return 1;
  if (--handle->depth == 0) giveUp(handle);
  return 0;
}

long kivMutexReleaseAll(kivMutex handle) {
  if (handle->owner.load(std::memory_order_relaxed) != std::this_thread::get_id()) return 0;
  long depth = handle->depth;
  handle->depth = 0;
  giveUp(handle);
  return depth;
}
