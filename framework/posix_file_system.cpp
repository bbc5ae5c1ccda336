// The real file system: POSIX calls on descriptors, each one again when a signal
// interrupted it.
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "framework/file_open.h"
#include "framework/file_system.h"
#include "kivp/system_services.h"

namespace {

// The most threads one SyncEach forces files on.
constexpr size_t kSyncThreads = 8;

constexpr int kDirectoryFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;

// Whether the kernel has openat2: -1 until the first call tells. Any thread may set it;
// every thread that asks first sets the same answer.
std::atomic<int> kernelHasOpenat2{-1};

int ErrnoOr(int fallback) { return errno != 0 ? errno : fallback; }

int OpenRetryingInterrupts(int from, const char* path, int flags) {
  int fd;
  do {
    fd = openat(from, path, flags);
  } while (fd == -1 && errno == EINTR);
  return fd;
}

// Whether path may be resolved below a directory: relative, and no name of it "..".
bool StaysBelow(std::string_view path) {
  if (!path.empty() && path.front() == '/') return false;
  while (!path.empty()) {
    size_t slash = path.find('/');
    if (path.substr(0, slash) == "..") return false;
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return true;
}

// Resolves path below from with openat2, following no link; -1 with errno set, ENOSYS when
// the kernel has no openat2.
int OpenBelowWithOpenat2(int from, const char* path) {
  open_how how = {};
  how.flags = kDirectoryFlags;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  long fd;
  do {
    fd = syscall(SYS_openat2, from, path, &how, sizeof how);
  } while (fd == -1 && errno == EINTR);
  return static_cast<int>(fd);
}

// Resolves path below from one name at a time, none of them followed when it is a link;
// -1 with errno set (ELOOP for a link met).
int OpenBelowByNames(int from, std::string_view path) {
  int current = OpenRetryingInterrupts(from, ".", kDirectoryFlags);
  while (current != -1 && !path.empty()) {
    size_t slash = path.find('/');
    std::string name(path.substr(0, slash));
    path.remove_prefix(slash == std::string_view::npos ? path.size() : slash + 1);
    if (name.empty() || name == ".") continue;
    int next = OpenRetryingInterrupts(current, name.c_str(), kDirectoryFlags | O_NOFOLLOW);
    int error = errno;
    struct stat status;
    if (next == -1 && (error == ENOTDIR || error == ELOOP) &&
        fstatat(current, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(status.st_mode)) {
      error = ELOOP;  // a link refused as not a directory
    }
    close(current);
    current = next;
    errno = error;
  }
  return current;
}

class PosixFileSystem final : public KIVPFileSystem {
 public:
  explicit PosixFileSystem(bool useOpenat2) : useOpenat2_(useOpenat2) {}

  int OpenAt(int directory, const char* path, int32_t openFlags, int32_t shareMode,
             int32_t permission, const KIVPOpenOptions& options, int* handle) override {
    errno = 0;
    int fd = kivpFileOpenProbed(path, openFlags | KIVP_OPEN_NONBLOCK, shareMode, permission,
                                nullptr, From(directory), &options);
    if (fd == -1) return ErrnoOr(EIO);
    // Of the flags kivpFileOpen sets, only O_NONBLOCK is a file status flag that F_SETFL
    // changes: clearing them all leaves the others as they were.
    if (fcntl(fd, F_SETFL, 0) == -1) {
      int error = ErrnoOr(EIO);
      close(fd);
      return error;
    }
    *handle = fd;
    return 0;
  }

  int OpenDirectory(int directory, const char* path, bool beneath, int* handle) override {
    int from = From(directory);
    errno = 0;
    int fd = -1;
    if (!beneath) {
      fd = OpenRetryingInterrupts(from, path, kDirectoryFlags);
    } else {
      if (!StaysBelow(path)) return EXDEV;
      int known = kernelHasOpenat2.load(std::memory_order_relaxed);
      if (useOpenat2_ && known != 0) {
        fd = OpenBelowWithOpenat2(from, path);
        // A kernel without it says ENOSYS; a filter that refuses unknown calls may say EPERM.
        if (fd == -1 && (errno == ENOSYS || errno == EPERM) && known == -1) {
          kernelHasOpenat2.store(0, std::memory_order_relaxed);
        } else {
          if (known == -1) kernelHasOpenat2.store(1, std::memory_order_relaxed);
          if (fd == -1) return errno == ELOOP ? EXDEV : ErrnoOr(EIO);
        }
      }
      if (fd == -1) {
        fd = OpenBelowByNames(from, path);
        if (fd == -1 && errno == ELOOP) return EXDEV;
      }
    }
    if (fd == -1) return ErrnoOr(EIO);
    *handle = fd;
    return 0;
  }

  void Close(int handle) override { close(handle); }

  int ReadAt(int handle, void* data, size_t length, int64_t offset, size_t* got) override {
    auto* bytes = static_cast<char*>(data);
    size_t done = 0;
    while (done < length) {
      ssize_t read = pread(handle, bytes + done, length - done, static_cast<off_t>(offset));
      if (read == -1) {
        if (errno == EINTR) continue;
        *got = done;
        return ErrnoOr(EIO);
      }
      if (read == 0) break;
      done += static_cast<size_t>(read);
      offset += read;
    }
    *got = done;
    return 0;
  }

  int WriteAt(int handle, const void* data, size_t length, int64_t offset) override {
    const auto* bytes = static_cast<const char*>(data);
    while (length > 0) {
      ssize_t put = pwrite(handle, bytes, length, static_cast<off_t>(offset));
      if (put == -1) {
        if (errno == EINTR) continue;
        return ErrnoOr(EIO);
      }
      if (put == 0) return EIO;
      bytes += put;
      length -= static_cast<size_t>(put);
      offset += put;
    }
    return 0;
  }

  int Sync(int handle) override { return SyncRetryingInterrupts(handle, true); }

  // The forcings run on a few threads at once, so that the file system can put them into
  // fewer commits of its journal than one after the other takes.
  void SyncEach(const int* handles, size_t count, int* errors) override {
    size_t threads = std::min(count, kSyncThreads);
    if (threads <= 1) {
      KIVPFileSystem::SyncEach(handles, count, errors);
      return;
    }
    std::atomic<size_t> next{0};
    auto work = [&] {
      for (size_t i = next++; i < count; i = next++) errors[i] = Sync(handles[i]);
    };
    std::vector<std::thread> helpers;
    try {
      helpers.reserve(threads - 1);
      for (size_t t = 1; t < threads; ++t) helpers.emplace_back(work);
    } catch (const std::exception&) {
      // Fewer helpers (none, at worst): the calling thread forces what they do not.
    }
    work();
    for (std::thread& helper : helpers) helper.join();
  }

  int HandleStatus(int handle, struct stat* status) override {
    return fstat(handle, status) == -1 ? ErrnoOr(EIO) : 0;
  }

  int StatusAt(int directory, const char* path, bool followLink, struct stat* status) override {
    int flags = followLink ? 0 : AT_SYMLINK_NOFOLLOW;
    return fstatat(From(directory), path, status, flags) == -1 ? ErrnoOr(EIO) : 0;
  }

  int RealPath(const char* path, std::string* resolved) override {
    std::unique_ptr<char, decltype(&std::free)> real(realpath(path, nullptr), std::free);
    if (real == nullptr) return ErrnoOr(EIO);
    *resolved = real.get();
    return 0;
  }

  int RenameAt(int directory, const char* from, const char* to) override {
    int at = From(directory);
    return renameat(at, from, at, to) == -1 ? ErrnoOr(EIO) : 0;
  }

  int LinkAt(int directory, const char* from, const char* to) override {
    int at = From(directory);
    return linkat(at, from, at, to, 0) == -1 ? ErrnoOr(EIO) : 0;
  }

  int RemoveAt(int directory, const char* path) override {
    return unlinkat(From(directory), path, 0) == -1 ? ErrnoOr(EIO) : 0;
  }

  int SyncDirectory(const char* directory) override {
    int fd;
    do {
      fd = open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (fd == -1 && errno == EINTR);
    if (fd == -1) return ErrnoOr(EIO);
    int result = SyncRetryingInterrupts(fd, false);
    close(fd);
    return result;
  }

 private:
  static int From(int directory) { return directory == kWorkingDirectory ? AT_FDCWD : directory; }

  static int SyncRetryingInterrupts(int fd, bool dataOnly) {
    int result;
    do {
      result = dataOnly ? fdatasync(fd) : fsync(fd);
    } while (result == -1 && errno == EINTR);
    return result == -1 ? ErrnoOr(EIO) : 0;
  }

  const bool useOpenat2_;
};

}  // namespace

KIVPFileSystem* kivpPosixFileSystem() {
  static PosixFileSystem fileSystem(true);
  return &fileSystem;
}

KIVPFileSystem* kivpPosixFileSystemWithoutOpenat2() {
  static PosixFileSystem fileSystem(false);
  return &fileSystem;
}
