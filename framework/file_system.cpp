#include "framework/file_system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <new>
#include <utility>

#include "framework/settings.h"
#include "kivp/system_services.h"

namespace {

// Opens of a path that keeps being replaced under the opener before it gives up.
constexpr int kMaxOpens = 8;

// One operation kind's planned failures.
struct FaultPlan {
  int skip = 0;          // operations still to pass before the first failure
  int failuresLeft = 0;  // 0: disarmed
  int errorNumber = 0;
};

// The test seams' state. faultMutex guards plans; faultsArmed (a hint read without the
// lock) is true while any plan is armed, so that the normal path takes no lock.
std::mutex faultMutex;
FaultPlan plans[5];
std::atomic<bool> faultsArmed{false};

// probeMutex guards openProbe; probeSet is the same kind of hint.
std::mutex probeMutex;
std::function<void(const std::string&)> openProbe;
std::atomic<bool> probeSet{false};

FaultPlan& PlanFor(KIVPIoOperation operation) { return plans[static_cast<int>(operation)]; }

// Called with faultMutex held.
void UpdateArmedHint() {
  bool armed = std::any_of(std::begin(plans), std::end(plans),
                           [](const FaultPlan& plan) { return plan.failuresLeft > 0; });
  faultsArmed.store(armed, std::memory_order_release);
}

void RunOpenProbe(const std::string& systemPath) {
  if (!probeSet.load(std::memory_order_acquire)) return;
  std::function<void(const std::string&)> probe;
  {
    std::lock_guard<std::mutex> lock(probeMutex);
    probe = openProbe;
  }
  if (probe) probe(systemPath);
}

int CloseWithError(int fd, int error) {
  close(fd);
  errno = error;
  return -1;
}

int SyncRetryingInterrupts(int fd, bool dataOnly) {
  int result;
  do {
    result = dataOnly ? fdatasync(fd) : fsync(fd);
  } while (result == -1 && errno == EINTR);
  return result == -1 ? errno : 0;
}

// Forces the directory entries of the directory holding systemPath to the disk.
int SyncParentDirectory(const std::string& systemPath) {
  size_t slash = systemPath.find_last_of('/');
  std::string directory = slash == std::string::npos ? std::string(".")
                          : slash == 0               ? std::string("/")
                                                     : systemPath.substr(0, slash);
  int fd;
  do {
    fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd == -1 && errno == EINTR);
  if (fd == -1) return errno;
  int result = SyncRetryingInterrupts(fd, false);
  close(fd);
  return result;
}

// Whether the descriptor's file is still the one systemPath names; errno when that cannot
// be told (other than the name being gone, which answers false).
bool StillNamed(const struct stat& opened, const std::string& systemPath, int* error) {
  struct stat named;
  *error = 0;
  if (stat(systemPath.c_str(), &named) == -1) {
    if (errno != ENOENT) *error = errno;
    return false;
  }
  return named.st_dev == opened.st_dev && named.st_ino == opened.st_ino;
}

}  // namespace

bool kivpSyncEnabled() { return kivpReadIntegerSetting("KIVP_SYNC", 1) != 0; }

int kivpSyncFileDescriptor(int fd) {
  if (!kivpSyncEnabled()) return 0;
  int fault = kivpTakeIoFault(KIVPIoOperation::kForce);
  if (fault != 0) return fault;
  return SyncRetryingInterrupts(fd, true);
}

int kivpReplaceFile(const char* from, const char* to) {
  if (from == nullptr || to == nullptr) return EINVAL;
  try {
    int fault = kivpTakeIoFault(KIVPIoOperation::kRename);
    if (fault != 0) return fault;
    std::string target = kivpSystemPath(to);
    if (rename(kivpSystemPath(from).c_str(), target.c_str()) == -1) return errno;
    return kivpSyncEnabled() ? SyncParentDirectory(target) : 0;
  } catch (const std::bad_alloc&) {
    return ENOMEM;
  }
}

int kivpPlaceNewFile(const char* from, const char* to) {
  if (from == nullptr || to == nullptr) return EINVAL;
  try {
    int fault = kivpTakeIoFault(KIVPIoOperation::kRename);
    if (fault != 0) return fault;
    std::string source = kivpSystemPath(from);
    std::string target = kivpSystemPath(to);
    if (link(source.c_str(), target.c_str()) == 0) {
      unlink(source.c_str());
    } else if (errno == EPERM || errno == ENOTSUP) {
      // A file system without hard links: the name is taken by a rename, which would
      // replace a file another writer made since the caller found none.
      if (rename(source.c_str(), target.c_str()) == -1) return errno;
    } else {
      return errno;
    }
    return kivpSyncEnabled() ? SyncParentDirectory(target) : 0;
  } catch (const std::bad_alloc&) {
    return ENOMEM;
  }
}

int kivpSetFilePermissions(const char* path, mode_t mode) {
  if (path == nullptr) return EINVAL;
  try {
    int fault = kivpTakeIoFault(KIVPIoOperation::kPermissions);
    if (fault != 0) return fault;
    return chmod(kivpSystemPath(path).c_str(), mode) == -1 ? errno : 0;
  } catch (const std::bad_alloc&) {
    return ENOMEM;
  }
}

std::string kivpSystemPath(const char* path) {
  std::string result = path == nullptr ? std::string() : std::string(path);
  std::replace(result.begin(), result.end(), '\\', '/');
  return result;
}

int kivpOpenRegularFile(const char* path, int32_t openFlags, int32_t shareMode, int32_t permission,
                        struct stat* status) {
  if (path == nullptr) {
    errno = EINVAL;
    return -1;
  }
  try {
    std::string systemPath = kivpSystemPath(path);
    for (int attempt = 0; attempt < kMaxOpens; ++attempt) {
      int fd = kivpFileOpen(path, openFlags | KIVP_OPEN_NONBLOCK, shareMode, permission);
      if (fd == -1) return -1;
      RunOpenProbe(systemPath);
      struct stat opened;
      if (fstat(fd, &opened) == -1) return CloseWithError(fd, errno);
      if (S_ISDIR(opened.st_mode)) return CloseWithError(fd, EISDIR);
      if (!S_ISREG(opened.st_mode)) return CloseWithError(fd, EINVAL);
      int error = 0;
      if (StillNamed(opened, systemPath, &error)) {
        // Of the flags kivpFileOpen sets, only O_NONBLOCK is a file status flag that
        // F_SETFL changes: clearing them all leaves the others as they were.
        if (fcntl(fd, F_SETFL, 0) == -1) return CloseWithError(fd, errno);
        if (status != nullptr) *status = opened;
        return fd;
      }
      if (error != 0) return CloseWithError(fd, error);
      // A descriptor (and lock) on a file no longer reachable by its name: writing there
      // would be lost, reading it would miss what the replacement holds.
      close(fd);
    }
    errno = EAGAIN;
    return -1;
  } catch (const std::bad_alloc&) {
    errno = ENOMEM;
    return -1;
  }
}

void kivpSetOpenProbe(std::function<void(const std::string& systemPath)> probe) {
  std::lock_guard<std::mutex> lock(probeMutex);
  openProbe = std::move(probe);
  probeSet.store(static_cast<bool>(openProbe), std::memory_order_release);
}

void kivpInjectIoFault(KIVPIoOperation operation, int nth, int errorNumber, int failCount) {
  std::lock_guard<std::mutex> lock(faultMutex);
  FaultPlan& plan = PlanFor(operation);
  if (errorNumber <= 0) {
    plan = FaultPlan{};
  } else {
    plan.skip = std::max(nth, 1) - 1;
    plan.failuresLeft = 1 + std::max(failCount, 0);
    plan.errorNumber = errorNumber;
  }
  UpdateArmedHint();
}

void kivpClearIoFaults() {
  std::lock_guard<std::mutex> lock(faultMutex);
  for (FaultPlan& plan : plans) plan = FaultPlan{};
  UpdateArmedHint();
}

int kivpTakeIoFault(KIVPIoOperation operation) {
  if (!faultsArmed.load(std::memory_order_acquire)) return 0;
  std::lock_guard<std::mutex> lock(faultMutex);
  FaultPlan& plan = PlanFor(operation);
  if (plan.failuresLeft == 0) return 0;
  if (plan.skip > 0) {
    --plan.skip;
    return 0;
  }
  --plan.failuresLeft;
  int error = plan.errorNumber;
  UpdateArmedHint();
  return error;
}
