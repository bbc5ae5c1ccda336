#include "framework/group_holds.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

#include "framework/framework_mutex.h"
#include "framework/settings.h"

struct KIVPGroupHold::Slot {
  std::string key;
  std::vector<std::thread::id> readers;   // the threads of the shared holds, one per hold
  std::optional<std::thread::id> writer;  // the thread of the exclusive hold
  int users = 0;                          // holds and waiters; the slot goes with the last of them
  std::condition_variable freed;
};

namespace {

// The slots of the groups held or waited for, by key, and every slot's fields: guarded by
// slotsMutex, which is taken last (nothing else is requested while it is held). Never
// destroyed, so that threads still holding groups at exit find them.
std::mutex& slotsMutex = *new std::mutex;
std::unordered_map<std::string, KIVPGroupHold::Slot*>& slots =
    *new std::unordered_map<std::string, KIVPGroupHold::Slot*>;

// The slot of key, made when missing, with one user more. Under slotsMutex.
KIVPGroupHold::Slot* UseSlot(const std::string& key) {
  KIVPGroupHold::Slot*& slot = slots[key];
  if (slot == nullptr) {
    slot = new KIVPGroupHold::Slot;
    slot->key = key;
  }
  ++slot->users;
  return slot;
}

// One user fewer; the slot goes when none is left. Under slotsMutex.
void LeaveSlot(KIVPGroupHold::Slot* slot) {
  if (--slot->users > 0) return;
  slots.erase(slot->key);
  delete slot;
}

bool Admits(const KIVPGroupHold::Slot& slot, KIVPHoldMode mode) {
  return !slot.writer && (mode == KIVPHoldMode::kShared || slot.readers.empty());
}

// Whether what keeps a hold of the calling thread out is (also) a hold of that thread,
// which it would wait for in vain.
bool KeptOutByItself(const KIVPGroupHold::Slot& slot, KIVPHoldMode mode) {
  std::thread::id self = std::this_thread::get_id();
  if (slot.writer == self) return true;
  return mode == KIVPHoldMode::kExclusive &&
         std::find(slot.readers.begin(), slot.readers.end(), self) != slot.readers.end();
}

// Under slotsMutex.
void Enter(KIVPGroupHold::Slot* slot, KIVPHoldMode mode, std::thread::id thread) {
  if (mode == KIVPHoldMode::kShared) {
    slot->readers.push_back(thread);
  } else {
    slot->writer = thread;
  }
}

}  // namespace

int KIVPGroupHold::Take(const std::string& key, KIVPHoldMode mode, bool wait) {
  Release();
  thread_ = std::this_thread::get_id();
  try {
    auto start = std::chrono::steady_clock::now();
    Slot* slot;
    std::chrono::milliseconds limit(0);
    {
      std::lock_guard<std::mutex> lock(slotsMutex);
      slot = UseSlot(key);
      if (Admits(*slot, mode)) {
        Enter(slot, mode, thread_);
        slot_ = slot;
        mode_ = mode;
        return 0;
      }
      if (wait && !KeptOutByItself(*slot, mode)) limit = kivpOpenWaitLimit();
      if (limit.count() <= 0) {
        LeaveSlot(slot);
        return EACCES;
      }
    }
    bool admitted;
    {
      // The holder may need the framework mutex to finish: it is given up while this
      // waits, and taken back only once slotsMutex is let go (waiting goes first).
      KIVPFrameworkRelease released;
      std::unique_lock<std::mutex> waiting(slotsMutex);
      admitted =
          slot->freed.wait_until(waiting, start + limit, [&] { return Admits(*slot, mode); });
      if (admitted) {
        Enter(slot, mode, thread_);
      } else {
        LeaveSlot(slot);
      }
    }
    if (!admitted) return EACCES;
    slot_ = slot;
    mode_ = mode;
    return 0;
  } catch (const std::bad_alloc&) {
    return ENOMEM;
  }
}

void KIVPGroupHold::Release() {
  if (slot_ == nullptr) return;
  std::lock_guard<std::mutex> lock(slotsMutex);
  if (mode_ == KIVPHoldMode::kShared) {
    slot_->readers.erase(std::find(slot_->readers.begin(), slot_->readers.end(), thread_));
  } else {
    slot_->writer.reset();
  }
  slot_->freed.notify_all();
  LeaveSlot(slot_);
  slot_ = nullptr;
}
