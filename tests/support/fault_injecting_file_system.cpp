#include "fault_injecting_file_system.h"

#include <algorithm>
#include <utility>

void FaultInjectingFileSystem::InjectFault(FileOperation operation, int nth, int errorNumber,
                                           int failCount) {
  std::lock_guard<std::mutex> lock(mutex_);
  Plan& plan = plans_[static_cast<int>(operation)];
  if (errorNumber <= 0) {
    plan = Plan{};
    return;
  }
  plan.skip = std::max(nth, 1) - 1;
  plan.failuresLeft = 1 + std::max(failCount, 0);
  plan.errorNumber = errorNumber;
}

void FaultInjectingFileSystem::ClearFaults() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (Plan& plan : plans_) plan = Plan{};
}

void FaultInjectingFileSystem::SetOpenProbe(std::function<void(const std::string&)> probe) {
  std::lock_guard<std::mutex> lock(mutex_);
  probe_ = std::move(probe);
}

int FaultInjectingFileSystem::TakeFault(FileOperation operation) {
  std::lock_guard<std::mutex> lock(mutex_);
  Plan& plan = plans_[static_cast<int>(operation)];
  if (plan.failuresLeft == 0) return 0;
  if (plan.skip > 0) {
    --plan.skip;
    return 0;
  }
  --plan.failuresLeft;
  return plan.errorNumber;
}

int FaultInjectingFileSystem::Open(const char* path, int32_t openFlags, int32_t shareMode,
                                   int32_t permission, int* handle) {
  int error = ForwardingFileSystem::Open(path, openFlags, shareMode, permission, handle);
  if (error != 0) return error;
  std::function<void(const std::string&)> probe;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    probe = probe_;
  }
  if (probe) probe(path);
  return 0;
}

int FaultInjectingFileSystem::WriteAt(int handle, const void* data, size_t length, int64_t offset) {
  int fault = TakeFault(FileOperation::kWrite);
  return fault != 0 ? fault : ForwardingFileSystem::WriteAt(handle, data, length, offset);
}

int FaultInjectingFileSystem::Sync(int handle) {
  int fault = TakeFault(FileOperation::kSync);
  return fault != 0 ? fault : ForwardingFileSystem::Sync(handle);
}

int FaultInjectingFileSystem::Rename(const char* from, const char* to) {
  int fault = TakeFault(FileOperation::kRename);
  return fault != 0 ? fault : ForwardingFileSystem::Rename(from, to);
}

int FaultInjectingFileSystem::Link(const char* from, const char* to) {
  int fault = TakeFault(FileOperation::kRename);
  return fault != 0 ? fault : ForwardingFileSystem::Link(from, to);
}

int FaultInjectingFileSystem::SetPermissions(const char* path, mode_t mode) {
  int fault = TakeFault(FileOperation::kPermissions);
  return fault != 0 ? fault : ForwardingFileSystem::SetPermissions(path, mode);
}

int FaultInjectingFileSystem::SyncDirectory(const char* directory) {
  int fault = TakeFault(FileOperation::kSyncDirectory);
  return fault != 0 ? fault : ForwardingFileSystem::SyncDirectory(directory);
}
