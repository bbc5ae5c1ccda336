#include "framework/file_system.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <new>
#include <string>

#include "framework/settings.h"
#include "kivp/system_services.h"

namespace {

// Opens of a path that keeps being replaced under the opener before it gives up.
constexpr int kMaxOpens = 8;

// The file system in use; null stands for the real one. Set by tests between operations.
std::atomic<KIVPFileSystem*> currentFileSystem{nullptr};

int CloseWithError(KIVPFileSystem* fileSystem, int handle, int error) {
  fileSystem->Close(handle);
  errno = error;
  return -1;
}

// The directory holding systemPath.
std::string DirectoryOf(const std::string& systemPath) {
  size_t slash = systemPath.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? std::string("/") : systemPath.substr(0, slash);
}

// The last name of systemPath.
std::string NameOf(const std::string& systemPath) {
  size_t slash = systemPath.find_last_of('/');
  return slash == std::string::npos ? systemPath : systemPath.substr(slash + 1);
}

// Whether the handle's file is still the one name names in place's directory (through a
// link there with followLink); an errno value when that cannot be told (other than the
// name being gone, which answers false).
bool StillNamed(const KIVPFilePlace& place, const std::string& name, bool followLink,
                const struct stat& opened, int* error) {
  struct stat named;
  *error = place.FileSystem()->StatusAt(place.Directory(), name.c_str(), followLink, &named);
  if (*error != 0) {
    if (*error == ENOENT) *error = 0;
    return false;
  }
  return named.st_dev == opened.st_dev && named.st_ino == opened.st_ino;
}

// Runs operation on the place that the path `to` gives, with from's name, when from lies
// in the same directory.
template <typename Operation>
int InPlaceOf(const char* from, const char* to, Operation&& operation) {
  if (from == nullptr || to == nullptr) return EINVAL;
  try {
    std::string source = kivpSystemPath(from);
    std::string target = kivpSystemPath(to);
    if (DirectoryOf(source) != DirectoryOf(target)) return EXDEV;
    KIVPFilePlace place;
    int error = place.Take(kivpFileSystem(), target, KIVPFinalLink::kNever);
    return error != 0 ? error : operation(place, NameOf(source));
  } catch (const std::bad_alloc&) {
    return ENOMEM;
  }
}

// Whether an open of name in place's directory with openFlags' access that takes no lock
// and creates nothing succeeds (followLink: through a link at the name); closed at once.
bool HeldAt(const KIVPFilePlace& place, const std::string& name, bool followLink,
            int32_t openFlags) {
  KIVPFileSystem* fileSystem = place.FileSystem();
  KIVPOpenOptions options;
  options.followLink = followLink;
  constexpr int32_t kAccess = KIVP_OPEN_WRITE | KIVP_OPEN_READWRITE;
  int handle = -1;
  int error = fileSystem->OpenAt(place.Directory(), name.c_str(),
                                 (openFlags & kAccess) | KIVP_OPEN_NONBLOCK, KIVP_SHARE_DENY_NONE,
                                 0, options, &handle);
  if (error == 0) fileSystem->Close(handle);
  return error == 0;
}

}  // namespace

void KIVPFileSystem::SyncEach(const int* handles, size_t count, int* errors) {
  for (size_t i = 0; i < count; ++i) errors[i] = Sync(handles[i]);
}

KIVPFileSystem* kivpFileSystem() {
  KIVPFileSystem* fileSystem = currentFileSystem.load(std::memory_order_acquire);
  return fileSystem != nullptr ? fileSystem : kivpPosixFileSystem();
}

KIVPFileSystem* kivpUseFileSystem(KIVPFileSystem* fileSystem) {
  KIVPFileSystem* previous = currentFileSystem.exchange(fileSystem, std::memory_order_acq_rel);
  return previous != nullptr ? previous : kivpPosixFileSystem();
}

std::string kivpSystemPath(const char* path) {
  std::string result = path == nullptr ? std::string() : std::string(path);
  std::replace(result.begin(), result.end(), '\\', '/');
  return result;
}

std::string kivpDirectoryOf(const char* path) { return DirectoryOf(kivpSystemPath(path)); }

int kivpForceDirectory(const std::string& directory, bool sync) {
  try {
    return sync ? kivpFileSystem()->SyncDirectory(directory.c_str()) : 0;
  } catch (const std::bad_alloc&) {
    return ENOMEM;
  }
}

int kivpReplaceFile(const KIVPFilePlace& place, const std::string& from, bool forceDirectory) {
  int error = place.FileSystem()->RenameAt(place.Directory(), from.c_str(), place.Name().c_str());
  if (error != 0) return error;
  return forceDirectory ? kivpForceDirectory(place.DirectoryPath(), kivpSyncEnabled()) : 0;
}

int kivpReplaceFile(const char* from, const char* to, bool forceDirectory) {
  return InPlaceOf(from, to, [&](const KIVPFilePlace& place, const std::string& name) {
    return kivpReplaceFile(place, name, forceDirectory);
  });
}

int kivpPlaceNewFile(const KIVPFilePlace& place, const std::string& from, bool forceDirectory) {
  KIVPFileSystem* fileSystem = place.FileSystem();
  int error = fileSystem->LinkAt(place.Directory(), from.c_str(), place.Name().c_str());
  if (error == 0) {
    fileSystem->RemoveAt(place.Directory(), from.c_str());
  } else if (error == EPERM || error == ENOTSUP) {
    // A file system without hard links: the name is taken by a rename, which would
    // replace a file another writer made since the caller found none.
    error = fileSystem->RenameAt(place.Directory(), from.c_str(), place.Name().c_str());
    if (error != 0) return error;
  } else {
    return error;
  }
  return forceDirectory ? kivpForceDirectory(place.DirectoryPath(), kivpSyncEnabled()) : 0;
}

int kivpPlaceNewFile(const char* from, const char* to, bool forceDirectory) {
  return InPlaceOf(from, to, [&](const KIVPFilePlace& place, const std::string& name) {
    return kivpPlaceNewFile(place, name, forceDirectory);
  });
}

int kivpOpenRegularFile(const KIVPFilePlace& place, int32_t openFlags, int32_t shareMode,
                        int32_t permission, struct stat* status, const KIVPOperation* operation) {
  KIVPFileSystem* fileSystem = place.FileSystem();
  if (fileSystem == nullptr) {
    errno = EINVAL;
    return -1;
  }
  KIVPOpenOptions options;
  options.followLink = place.FollowsName();
  options.operation = operation;
  for (int attempt = 0; attempt < kMaxOpens; ++attempt) {
    int handle = -1;
    int error = fileSystem->OpenAt(place.Directory(), place.Name().c_str(), openFlags, shareMode,
                                   permission, options, &handle);
    if (error == ELOOP && place.LinkAtNameIsOutside()) error = EXDEV;
    if (error != 0) {
      errno = error;
      return -1;
    }
    struct stat opened;
    error = fileSystem->HandleStatus(handle, &opened);
    if (error != 0) return CloseWithError(fileSystem, handle, error);
    if (S_ISDIR(opened.st_mode)) return CloseWithError(fileSystem, handle, EISDIR);
    if (!S_ISREG(opened.st_mode)) return CloseWithError(fileSystem, handle, EINVAL);
    if (StillNamed(place, place.Name(), place.FollowsName(), opened, &error)) {
      if (status != nullptr) *status = opened;
      return handle;
    }
    if (error != 0) return CloseWithError(fileSystem, handle, error);
    // A handle (and lock) on a file no longer reachable by its name: writing there
    // would be lost, reading it would miss what the replacement holds.
    fileSystem->Close(handle);
  }
  errno = EAGAIN;
  return -1;
}

int kivpOpenRegularFile(KIVPFileSystem* fileSystem, const char* path, int32_t openFlags,
                        int32_t shareMode, int32_t permission, struct stat* status,
                        KIVPFinalLink finalLink, const KIVPOperation* operation) {
  if (fileSystem == nullptr || path == nullptr) {
    errno = EINVAL;
    return -1;
  }
  try {
    KIVPFilePlace place;
    int error = place.Take(fileSystem, kivpSystemPath(path), finalLink);
    if (error != 0) {
      errno = error;
      return -1;
    }
    return kivpOpenRegularFile(place, openFlags, shareMode, permission, status, operation);
  } catch (const std::bad_alloc&) {
    errno = ENOMEM;
    return -1;
  }
}

int kivpCreateNewFile(const KIVPFilePlace& place, const std::string& name, int32_t mode,
                      struct stat* status) {
  KIVPFileSystem* fileSystem = place.FileSystem();
  KIVPOpenOptions options;
  options.followLink = false;
  options.mode = mode;
  for (int attempt = 0; attempt < kMaxOpens; ++attempt) {
    int handle = -1;
    int error = fileSystem->OpenAt(place.Directory(), name.c_str(),
                                   KIVP_OPEN_READWRITE | KIVP_OPEN_EXCLUSIVE, KIVP_SHARE_DENY_WRITE,
                                   KIVP_PERMISSION_READ | KIVP_PERMISSION_WRITE, options, &handle);
    if (error != 0) {
      errno = error;
      return -1;
    }
    error = fileSystem->HandleStatus(handle, status);
    if (error != 0) return CloseWithError(fileSystem, handle, error);
    // The lock comes just after the file is made: another opener of the name may have held
    // it in between and taken the name away, leaving this lock on a file nobody finds.
    if (StillNamed(place, name, false, *status, &error)) return handle;
    if (error != 0) return CloseWithError(fileSystem, handle, error);
    fileSystem->Close(handle);
  }
  errno = EAGAIN;
  return -1;
}

bool kivpHeldByAnotherOpener(KIVPFileSystem* fileSystem, const char* path, int32_t openFlags) {
  if (fileSystem == nullptr || path == nullptr) return false;
  try {
    // Asked through the file's place, as the refused open went: with KIVP_CONFINE, nothing
    // that a link swapped in since leads to is opened.
    KIVPFilePlace place;
    if (place.Take(fileSystem, kivpSystemPath(path), KIVPFinalLink::kFollow) != 0) return false;
    return HeldAt(place, place.Name(), place.FollowsName(), openFlags);
  } catch (const std::bad_alloc&) {
    return false;
  }
}

bool kivpHeldByAnotherOpener(const KIVPFilePlace& place, const std::string& name,
                             int32_t openFlags) {
  return place.FileSystem() != nullptr && HeldAt(place, name, false, openFlags);
}
