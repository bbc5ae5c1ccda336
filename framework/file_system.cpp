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

// Whether the handle's file is still the one systemPath names; an errno value when that
// cannot be told (other than the name being gone, which answers false).
bool StillNamed(KIVPFileSystem* fileSystem, const struct stat& opened,
                const std::string& systemPath, int* error) {
  struct stat named;
  *error = fileSystem->PathStatus(systemPath.c_str(), true, &named);
  if (*error != 0) {
    if (*error == ENOENT) *error = 0;
    return false;
  }
  return named.st_dev == opened.st_dev && named.st_ino == opened.st_ino;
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

int kivpForceDirectory(const std::string& directory) {
  try {
    return kivpSyncEnabled() ? kivpFileSystem()->SyncDirectory(directory.c_str()) : 0;
  } catch (const std::bad_alloc&) {
    return ENOMEM;
  }
}

int kivpReplaceFile(const char* from, const char* to, bool forceDirectory) {
  if (from == nullptr || to == nullptr) return EINVAL;
  try {
    KIVPFileSystem* fileSystem = kivpFileSystem();
    std::string target = kivpSystemPath(to);
    int error = fileSystem->Rename(kivpSystemPath(from).c_str(), target.c_str());
    if (error != 0) return error;
    return forceDirectory ? kivpForceDirectory(DirectoryOf(target)) : 0;
  } catch (const std::bad_alloc&) {
    return ENOMEM;
  }
}

int kivpPlaceNewFile(const char* from, const char* to, bool forceDirectory) {
  if (from == nullptr || to == nullptr) return EINVAL;
  try {
    KIVPFileSystem* fileSystem = kivpFileSystem();
    std::string source = kivpSystemPath(from);
    std::string target = kivpSystemPath(to);
    int error = fileSystem->Link(source.c_str(), target.c_str());
    if (error == 0) {
      fileSystem->Remove(source.c_str());
    } else if (error == EPERM || error == ENOTSUP) {
      // A file system without hard links: the name is taken by a rename, which would
      // replace a file another writer made since the caller found none.
      error = fileSystem->Rename(source.c_str(), target.c_str());
      if (error != 0) return error;
    } else {
      return error;
    }
    return forceDirectory ? kivpForceDirectory(DirectoryOf(target)) : 0;
  } catch (const std::bad_alloc&) {
    return ENOMEM;
  }
}

int kivpSetFilePermissions(const char* path, mode_t mode) {
  if (path == nullptr) return EINVAL;
  try {
    return kivpFileSystem()->SetPermissions(kivpSystemPath(path).c_str(), mode);
  } catch (const std::bad_alloc&) {
    return ENOMEM;
  }
}

int kivpOpenRegularFile(KIVPFileSystem* fileSystem, const char* path, int32_t openFlags,
                        int32_t shareMode, int32_t permission, struct stat* status) {
  if (fileSystem == nullptr || path == nullptr) {
    errno = EINVAL;
    return -1;
  }
  try {
    std::string systemPath = kivpSystemPath(path);
    for (int attempt = 0; attempt < kMaxOpens; ++attempt) {
      int handle = -1;
      int error = fileSystem->Open(systemPath.c_str(), openFlags, shareMode, permission, &handle);
      if (error != 0) {
        errno = error;
        return -1;
      }
      struct stat opened;
      error = fileSystem->HandleStatus(handle, &opened);
      if (error != 0) return CloseWithError(fileSystem, handle, error);
      if (S_ISDIR(opened.st_mode)) return CloseWithError(fileSystem, handle, EISDIR);
      if (!S_ISREG(opened.st_mode)) return CloseWithError(fileSystem, handle, EINVAL);
      if (StillNamed(fileSystem, opened, systemPath, &error)) {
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
  } catch (const std::bad_alloc&) {
    errno = ENOMEM;
    return -1;
  }
}

bool kivpHeldByAnotherOpener(KIVPFileSystem* fileSystem, const char* path, int32_t openFlags) {
  if (fileSystem == nullptr || path == nullptr) return false;
  try {
    constexpr int32_t kAccess = KIVP_OPEN_WRITE | KIVP_OPEN_READWRITE;
    int handle = -1;
    int error =
        fileSystem->Open(kivpSystemPath(path).c_str(), (openFlags & kAccess) | KIVP_OPEN_NONBLOCK,
                         KIVP_SHARE_DENY_NONE, 0, &handle);
    if (error == 0) fileSystem->Close(handle);
    return error == 0;
  } catch (const std::bad_alloc&) {
    return false;
  }
}
