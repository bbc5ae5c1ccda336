#include "storage/read_claims.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>

#include "framework/framework_mutex.h"

namespace {

// The keys claimed and their threads. Its mutex is never held while a thread waits for
// the framework mutex or a group: a waiter gives the framework mutex up first.
struct Claims {
  std::mutex mutex;
  std::condition_variable released;
  std::unordered_map<std::string, std::thread::id> holders;
};

Claims& TheClaims() {
  static auto* claims = new Claims();  // as long as the process: threads may end late
  return *claims;
}

}  // namespace

KIVPReadClaim::KIVPReadClaim(std::string key) {
  Claims& claims = TheClaims();
  std::thread::id self = std::this_thread::get_id();
  KIVPFrameworkRelease release;
  std::unique_lock<std::mutex> lock(claims.mutex);
  for (;;) {
    auto found = claims.holders.find(key);
    if (found == claims.holders.end()) break;
    if (found->second == self) return;
    claims.released.wait(lock);
  }
  claims.holders.emplace(key, self);
  key_ = std::move(key);
}

KIVPReadClaim::~KIVPReadClaim() {
  if (key_.empty()) return;
  Claims& claims = TheClaims();
  {
    std::lock_guard<std::mutex> lock(claims.mutex);
    claims.holders.erase(key_);
  }
  claims.released.notify_all();
}

std::string KIVPReadClaim::OfGroup(const char* groupName) {
  return std::string("group ") + groupName;
}

std::string KIVPReadClaim::OfObject(const KIVPPersistentObject* object) {
  return "object " + std::to_string(reinterpret_cast<uintptr_t>(object));
}
