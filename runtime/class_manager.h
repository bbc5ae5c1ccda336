// Internal: the class manager's registry, shared by the runtime's class and dispatch code.
#ifndef KIV_RUNTIME_CLASS_MANAGER_H
#define KIV_RUNTIME_CLASS_MANAGER_H

#include <atomic>
#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>

#include "kiv/class.h"

class KIVClassMgr {
 public:
  std::mutex registryLock;  // guards classes
  std::unordered_map<std::string, KIVClass*> classes;
  std::shared_mutex methodsLock;                // guards every class's method table
  std::atomic<uint64_t> methodTableChanges{0};  // counted under methodsLock
};

#endif
