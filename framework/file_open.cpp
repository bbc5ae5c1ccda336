#include "framework/file_open.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <iterator>
#include <new>
#include <string>

#include "framework/framework_mutex.h"
#include "framework/operation.h"
#include "framework/settings.h"
#include "kivp/system_services.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using std::chrono::steady_clock;

constexpr int32_t kAccessMask = 0x0003;
constexpr int32_t kKnownOpenFlags =
    kAccessMask | KIVP_OPEN_CREATE | KIVP_OPEN_TRUNCATE | KIVP_OPEN_EXCLUSIVE | KIVP_OPEN_NONBLOCK;
constexpr int32_t kKnownPermissions = KIVP_PERMISSION_READ | KIVP_PERMISSION_WRITE;

// One open request in the system's terms.
struct OpenRequest {
  int directory = AT_FDCWD;  // what path is resolved from
  std::string path;
  int flags = 0;
  mode_t mode = 0;
  int lock = 0;  // LOCK_EX, LOCK_SH or 0 for none
  bool truncate = false;
  int32_t exactMode = -1;  // 0 or above: the permission bits a file made gets exactly
};

// Translates the library's arguments; false when one of them is out of range.
bool MakeRequest(const char* path, int32_t openFlags, int32_t shareMode, int32_t permission,
                 int directory, const KIVPOpenOptions& options, OpenRequest* request) {
  if (path == nullptr || (openFlags & ~kKnownOpenFlags) != 0 ||
      (permission & ~kKnownPermissions) != 0 || options.mode > 07777 ||
      (options.mode >= 0 && (openFlags & KIVP_OPEN_EXCLUSIVE) == 0)) {
    return false;
  }
  int32_t access = openFlags & kAccessMask;
  switch (access) {
    case KIVP_OPEN_READ:
      request->flags = O_RDONLY;
      break;
    case KIVP_OPEN_WRITE:
      request->flags = O_WRONLY;
      break;
    case KIVP_OPEN_READWRITE:
      request->flags = O_RDWR;
      break;
    default:
      return false;
  }
  bool writes = access != KIVP_OPEN_READ;
  switch (shareMode) {
    case KIVP_SHARE_DENY_NONE:
      request->lock = 0;
      break;
    case KIVP_SHARE_DENY_WRITE:
      request->lock = writes ? LOCK_EX : LOCK_SH;
      break;
    case KIVP_SHARE_DENY_READ_WRITE:
      request->lock = LOCK_EX;
      break;
    default:
      return false;
  }
  request->truncate = (openFlags & KIVP_OPEN_TRUNCATE) != 0;
  if (request->truncate && !writes) return false;
  if ((openFlags & KIVP_OPEN_CREATE) != 0) request->flags |= O_CREAT;
  if ((openFlags & KIVP_OPEN_EXCLUSIVE) != 0) request->flags |= O_CREAT | O_EXCL;
  if ((openFlags & KIVP_OPEN_NONBLOCK) != 0) request->flags |= O_NONBLOCK;
  if (!options.followLink) request->flags |= O_NOFOLLOW;
  request->flags |= O_CLOEXEC;
  if ((permission & KIVP_PERMISSION_READ) != 0) request->mode |= S_IRUSR | S_IRGRP | S_IROTH;
  if ((permission & KIVP_PERMISSION_WRITE) != 0) request->mode |= S_IWUSR | S_IWGRP | S_IWOTH;
  if (options.mode >= 0) {
    // Made with these bits, which the file-creation mask can only narrow, then given them
    // exactly: the file is never more open than asked.
    request->mode = static_cast<mode_t>(options.mode);
    request->exactMode = options.mode;
  }
  request->directory = directory;
  request->path = path;
  std::replace(request->path.begin(), request->path.end(), '\\', '/');
  return true;
}

int CloseKeepingError(int fd, int error) {
  close(fd);
  errno = error;
  return -1;
}

// One attempt. The share mode is a whole-file lock on the new open file description, so it
// conflicts with every other open of the file, in this process or another. The file is
// emptied only once the lock is held, so that a refused open never touches it. A file made
// with an exact mode gets it before anything else happens to it. *held tells whether the
// open failed because another opener holds the lock (errno EACCES then), which is worth
// waiting for, unlike a file the process may not open at all.
int OpenOnce(const OpenRequest& request, bool* held) {
  *held = false;
  int fd;
  do {
    fd = openat(request.directory, request.path.c_str(), request.flags, request.mode);
  } while (fd == -1 && errno == EINTR);
  if (fd == -1) return -1;
  if (request.exactMode >= 0 && fchmod(fd, static_cast<mode_t>(request.exactMode)) == -1) {
    return CloseKeepingError(fd, errno);
  }
  if (request.lock != 0) {
    int locked;
    do {
      locked = flock(fd, request.lock | LOCK_NB);
    } while (locked == -1 && errno == EINTR);
    if (locked == -1) {
      *held = errno == EWOULDBLOCK;
      return CloseKeepingError(fd, *held ? EACCES : errno);
    }
  }
  if (request.truncate && ftruncate(fd, 0) == -1) return CloseKeepingError(fd, errno);
  return fd;
}

// The steps between two attempts while a lock is held: short, so that the open returns
// within a few milliseconds of the holder letting go.
constexpr milliseconds kSteps[] = {milliseconds(1), milliseconds(2), milliseconds(5),
                                   milliseconds(10)};

// Sleeps for step on clock without keeping the other threads from the framework mutex: a
// thread of this process that holds the file may need it to finish and let the file go.
void Pause(KIVPClock* clock, milliseconds step) {
  KIVPFrameworkRelease release;
  clock->SleepFor(step);
}

}  // namespace

KIVPOpenWithoutWaiting::KIVPOpenWithoutWaiting(KIVPOperation* operation)
    : operation_(operation), previous_(operation->WaitsForHolders()) {
  operation_->SetWaitsForHolders(false);
}

KIVPOpenWithoutWaiting::~KIVPOpenWithoutWaiting() { operation_->SetWaitsForHolders(previous_); }

int32_t kivpFileOpenProbed(const char* path, int32_t openFlags, int32_t shareMode,
                           int32_t permission, KIVPFileOpenProbe* probe, int directory,
                           const KIVPOpenOptions* options) {
  try {
    OpenRequest request;
    if (!MakeRequest(path, openFlags, shareMode, permission, directory,
                     options != nullptr ? *options : KIVPOpenOptions(), &request)) {
      errno = EINVAL;
      return -1;
    }
    // The attempts go on while the lock stays held, until both the further attempts that
    // KIVP_RETRY asks for were made and the time that they and their pauses of KIVP_RETRYI
    // + 1 seconds would take has passed (without a pause, the attempts alone).
    const KIVPOperation* operation = options != nullptr ? options->operation : nullptr;
    int64_t retries = 0;
    int64_t pauseSeconds = 0;
    if (operation == nullptr) {
      retries = kivpOpenRetries();
      pauseSeconds = kivpOpenRetryPauseSeconds();
    } else if (operation->WaitsForHolders()) {
      retries = operation->Settings().openRetries;
      pauseSeconds = operation->Settings().openRetryPauseSeconds;
    }
    KIVPClock* clock = operation != nullptr ? operation->Clock() : kivpClock();
    // Both settings are capped, so the wait is at most about a week.
    steady_clock::time_point deadline = clock->Now() + seconds(retries * pauseSeconds);
    size_t step = 0;
    for (int64_t attempt = 0;; ++attempt) {
      if (probe != nullptr) ++probe->attempts;
      bool held = false;
      int fd = OpenOnce(request, &held);
      if (fd != -1 || !held) return fd;
      steady_clock::time_point now = clock->Now();
      if (attempt >= retries && now >= deadline) {
        errno = EACCES;
        return -1;
      }
      if (probe != nullptr) {
        if (probe->beforePause) probe->beforePause();
        ++probe->pauses;
      }
      milliseconds left = std::chrono::ceil<milliseconds>(deadline - now);
      Pause(clock, std::min(kSteps[step], std::max(left, milliseconds(1))));
      step = std::min(step + 1, std::size(kSteps) - 1);
    }
  } catch (const std::bad_alloc&) {
    errno = ENOMEM;
    return -1;
  }
}

int32_t kivpFileOpen(const char* path, int32_t openFlags, int32_t shareMode, int32_t permission) {
  return kivpFileOpenProbed(path, openFlags, shareMode, permission, nullptr);
}
