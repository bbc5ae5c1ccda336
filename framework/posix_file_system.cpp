// The real file system: POSIX calls on descriptors, each one again when a signal
// interrupted it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <exception>
#include <string>
#include <thread>
#include <vector>

#include "framework/file_system.h"
#include "kivp/system_services.h"

namespace {

// The most threads one SyncEach forces files on.
constexpr size_t kSyncThreads = 8;

class PosixFileSystem final : public KIVPFileSystem {
 public:
  int Open(const char* path, int32_t openFlags, int32_t shareMode, int32_t permission,
           int* handle) override {
    int fd = kivpFileOpen(path, openFlags | KIVP_OPEN_NONBLOCK, shareMode, permission);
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

  int PathStatus(const char* path, bool followLink, struct stat* status) override {
    int result = followLink ? stat(path, status) : lstat(path, status);
    return result == -1 ? ErrnoOr(EIO) : 0;
  }

  int Rename(const char* from, const char* to) override {
    return rename(from, to) == -1 ? ErrnoOr(EIO) : 0;
  }

  int Link(const char* from, const char* to) override {
    return link(from, to) == -1 ? ErrnoOr(EIO) : 0;
  }

  int SetPermissions(const char* path, mode_t mode) override {
    return chmod(path, mode) == -1 ? ErrnoOr(EIO) : 0;
  }

  int Remove(const char* path) override { return unlink(path) == -1 ? ErrnoOr(EIO) : 0; }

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
  static int ErrnoOr(int fallback) { return errno != 0 ? errno : fallback; }

  static int SyncRetryingInterrupts(int fd, bool dataOnly) {
    int result;
    do {
      result = dataOnly ? fdatasync(fd) : fsync(fd);
    } while (result == -1 && errno == EINTR);
    return result == -1 ? ErrnoOr(EIO) : 0;
  }
};

}  // namespace

KIVPFileSystem* kivpPosixFileSystem() {
  static PosixFileSystem fileSystem;
  return &fileSystem;
}
