/*
 * Decides before an operation reaches the target whether to return an armed error in its place.
 * Each kind of operation has one plan; the overrides ask TakeFault, which counts down first the
 * operations to let pass and then the failures, and 0 means go ahead. One mutex guards the plans
 * and the probe, and it is not held during forwarded calls.
 */
#include "fault_injecting_file_system.h"

#include <algorithm>
#include <utility>

void FaultInjectingFileSystem::InjectFault(FileOperation operation, int nth, int errorNumber,
                                           int failCount) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The enum's value is the index, so a new FileOperation needs a larger plans_ array.
  Plan& plan = plans_[static_cast<int>(operation)];
  if (errorNumber <= 0) {
    plan = Plan{};
    return;
  }
  // With nth 3 and failCount 1, skip is 2 and failuresLeft 2: two operations pass, the third and
  // fourth fail, the fifth passes. What remained of an earlier plan for the kind is overwritten.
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

int FaultInjectingFileSystem::OpenAt(int directory, const char* path, int32_t openFlags,
                                     int32_t shareMode, int32_t permission,
                                     const KIVPOpenOptions& options, int* handle) {
  // An open with a negative mode does not use up a kPermissions countdown.
  if (options.mode >= 0) {
    int fault = TakeFault(FileOperation::kPermissions);
    if (fault != 0) return fault;
  }
  int error = ForwardingFileSystem::OpenAt(directory, path, openFlags, shareMode, permission,
                                           options, handle);
  if (error != 0) return error;
  std::function<void(const std::string&)> probe;
  {
    // The probe is copied under the lock and called outside it, so it may itself use this file
    // system or set another probe without deadlocking on mutex_.
    std::lock_guard<std::mutex> lock(mutex_);
    probe = probe_;
  }
  if (probe) probe(PathAt(directory, path));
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

int FaultInjectingFileSystem::RenameAt(int directory, const char* from, const char* to) {
  int fault = TakeFault(FileOperation::kRename);
  return fault != 0 ? fault : ForwardingFileSystem::RenameAt(directory, from, to);
}

int FaultInjectingFileSystem::LinkAt(int directory, const char* from, const char* to) {
  int fault = TakeFault(FileOperation::kRename);
  return fault != 0 ? fault : ForwardingFileSystem::LinkAt(directory, from, to);
}

int FaultInjectingFileSystem::SyncDirectory(const char* directory) {
  int fault = TakeFault(FileOperation::kSyncDirectory);
  return fault != 0 ? fault : ForwardingFileSystem::SyncDirectory(directory);
}
