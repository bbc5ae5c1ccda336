#include "kiv/mutex.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>

// Ownership is taken and handed back with atomic operations on the owner alone; the
// lock and condition variable serve only threads that have to wait. A thread that reads
// its own id as the owner holds the mutex (only it ever stores its id there), so requests
// made again by the holder touch nothing shared.
//
// A waiter counts itself in waiters and tries to take the mutex while holding lock, and
// a releaser that sees a waiter notifies while holding lock, so no wake-up is lost: with
// sequentially consistent operations either the releaser sees the waiter, or the waiter's
// attempt sees the mutex free.
struct KIVMutexRecord {
  std::mutex lock;  // serialises waiting and waking
  std::condition_variable released;
  std::atomic<std::thread::id> owner{};
  std::atomic<int> waiters{0};
  long depth = 0;  // touched only by the owner
};

namespace {

bool tryTake(kivMutex handle, std::thread::id me) {
  std::thread::id free{};
  return handle->owner.compare_exchange_strong(free, me);
}

void giveUp(kivMutex handle) {
  handle->owner.store(std::thread::id());
  if (handle->waiters.load() > 0) {
    std::lock_guard<std::mutex> hold(handle->lock);
    handle->released.notify_one();
  }
}

}  // namespace

long kivMutexCreate(kivMutex* handle) {
  KIVMutexRecord* record = new (std::nothrow) KIVMutexRecord;
  if (record == nullptr) return 1;
  *handle = record;
  return 0;
}

namespace {

// Takes the mutex for a thread that does not hold it, waiting while another does.
void take(kivMutex handle, std::thread::id me) {
  if (tryTake(handle, me)) return;
  std::unique_lock<std::mutex> hold(handle->lock);
  handle->waiters.fetch_add(1);
  while (!tryTake(handle, me)) handle->released.wait(hold);
  handle->waiters.fetch_sub(1);
}

}  // namespace

long kivMutexRequest(kivMutex handle) {
  std::thread::id me = std::this_thread::get_id();
  if (handle->owner.load(std::memory_order_relaxed) == me) {
    ++handle->depth;
    return 0;
  }
  take(handle, me);
  handle->depth = 1;
  return 0;
}

void kivMutexRequestDepth(kivMutex handle, long depth) {
  if (depth <= 0) return;
  std::thread::id me = std::this_thread::get_id();
  if (handle->owner.load(std::memory_order_relaxed) == me) {
    handle->depth += depth;
    return;
  }
  take(handle, me);
  handle->depth = depth;
}

long kivMutexRelease(kivMutex handle) {
  if (handle->owner.load(std::memory_order_relaxed) != std::this_thread::get_id()) return 1;
  if (--handle->depth == 0) giveUp(handle);
  return 0;
}

bool kivMutexHeldByCaller(kivMutex handle) {
  return handle != nullptr &&
         handle->owner.load(std::memory_order_relaxed) == std::this_thread::get_id();
}

long kivMutexReleaseAll(kivMutex handle) {
  if (handle->owner.load(std::memory_order_relaxed) != std::this_thread::get_id()) return 0;
  long depth = handle->depth;
  handle->depth = 0;
  giveUp(handle);
  return depth;
}
