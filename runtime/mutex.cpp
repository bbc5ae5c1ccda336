#include "kiv/mutex.h"

#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>

struct KIVMutexRecord {
  std::mutex lock;  // guards owner and depth
  std::condition_variable released;
  std::thread::id owner;
  long depth = 0;
};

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
  std::unique_lock<std::mutex> hold(handle->lock);
  std::thread::id me = std::this_thread::get_id();
  if (handle->depth > 0 && handle->owner == me) {
    handle->depth += depth;
    return;
  }
  handle->released.wait(hold, [handle] { return handle->depth == 0; });
  handle->owner = me;
  handle->depth = depth;
}

long kivMutexRelease(kivMutex handle) {
  std::unique_lock<std::mutex> hold(handle->lock);
  if (handle->depth == 0 || handle->owner != std::this_thread::get_id()) return 1;
  if (--handle->depth == 0) {
    handle->owner = std::thread::id();
    hold.unlock();
    handle->released.notify_one();
  }
  return 0;
}

long kivMutexReleaseAll(kivMutex handle) {
  std::unique_lock<std::mutex> hold(handle->lock);
  if (handle->depth == 0 || handle->owner != std::this_thread::get_id()) return 0;
  long depth = handle->depth;
  handle->depth = 0;
  handle->owner = std::thread::id();
  hold.unlock();
  handle->released.notify_one();
  return depth;
}
