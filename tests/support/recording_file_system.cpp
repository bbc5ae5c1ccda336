/*
 * Passes each overridden operation to the file system below and logs an event only once it has
 * succeeded. OpenAt notes the inode behind each handle in files_, WriteAt and Sync use it to name
 * the file in their events, and Close forgets it. The mutex is not held during calls to the
 * target. Log takes it itself, so code that already holds it, as in WriteAt and Sync, must push to
 * events_ directly.
 */
#include "recording_file_system.h"

#include <sys/stat.h>

#include <utility>

#include "kivp/system_services.h"

namespace {

std::string DirectoryOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

}  // namespace

// A rename or link is filed under the directory of the new name: renaming a/x to b/y gives "b".
std::string FileSystemEvent::Directory() const {
  return DirectoryOf(kind == Kind::kRename || kind == Kind::kLink ? target : path);
}

std::string FileSystemEvent::Describe() const {
  switch (kind) {
    case Kind::kWrite:
      return "write " + std::to_string(offset) + "+" + std::to_string(bytes.size()) + " to " +
             std::to_string(file);
    case Kind::kTruncate:
      return "truncate " + std::to_string(file);
    case Kind::kSync:
      return "sync " + std::to_string(file);
    case Kind::kCreate:
      return "create " + path + " as " + std::to_string(file);
    case Kind::kRename:
      return "rename " + path + " to " + target;
    case Kind::kLink:
      return "link " + path + " to " + target;
    case Kind::kRemove:
      return "remove " + path;
    case Kind::kSyncDirectory:
      return "sync directory " + path;
  }
  return "?";
}

std::vector<FileSystemEvent> RecordingFileSystem::Take() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Handing over the old events and leaving an empty log is one step under the lock, so no event
  // falls between two calls.
  return std::exchange(events_, {});
}

void RecordingFileSystem::Log(FileSystemEvent event) {
  std::lock_guard<std::mutex> lock(mutex_);
  events_.push_back(std::move(event));
}

int RecordingFileSystem::OpenAt(int directory, const char* path, int32_t openFlags,
                                int32_t shareMode, int32_t permission,
                                const KIVPOpenOptions& options, int* handle) {
  struct stat before = {};
  // Taken before the open, since afterwards nothing tells whether the file was just made or how
  // long it was.
  bool existed = target()->StatusAt(directory, path, true, &before) == 0;
  int error = target()->OpenAt(directory, path, openFlags, shareMode, permission, options, handle);
  if (error != 0) return error;
  struct stat status = {};
  if (target()->HandleStatus(*handle, &status) != 0) return error;
  {
    // This scope ends before Log is called, which locks the same mutex.
    std::lock_guard<std::mutex> lock(mutex_);
    files_[*handle] = status.st_ino;
  }
  if (!existed) {
    Log({FileSystemEvent::Kind::kCreate, status.st_ino, 0, {}, PathAt(directory, path), {}});
  } else if ((openFlags & KIVP_OPEN_TRUNCATE) != 0 && before.st_size != 0) {
    Log({FileSystemEvent::Kind::kTruncate, status.st_ino, 0, {}, PathAt(directory, path), {}});
  }
  return 0;
}

void RecordingFileSystem::Close(int handle) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    files_.erase(handle);
  }
  ForwardingFileSystem::Close(handle);
}

int RecordingFileSystem::WriteAt(int handle, const void* data, size_t length, int64_t offset) {
  int error = target()->WriteAt(handle, data, length, offset);
  // A write of no bytes succeeds but leaves no event.
  if (error != 0 || length == 0) return error;
  std::lock_guard<std::mutex> lock(mutex_);
  // The bytes are copied into the event, as the caller may reuse its buffer after the call.
  events_.push_back({FileSystemEvent::Kind::kWrite,
                     files_[handle],
                     offset,
                     std::string(static_cast<const char*>(data), length),
                     {},
                     {}});
  return 0;
}

int RecordingFileSystem::Sync(int handle) {
  int error = target()->Sync(handle);
  if (error != 0) return error;
  std::lock_guard<std::mutex> lock(mutex_);
  events_.push_back({FileSystemEvent::Kind::kSync, files_[handle], 0, {}, {}, {}});
  return 0;
}

int RecordingFileSystem::RenameAt(int directory, const char* from, const char* to) {
  int error = target()->RenameAt(directory, from, to);
  if (error == 0) {
    // Directory events other than a creation carry no inode, only paths.
    Log({FileSystemEvent::Kind::kRename, 0, 0, {}, PathAt(directory, from), PathAt(directory, to)});
  }
  return error;
}

int RecordingFileSystem::LinkAt(int directory, const char* from, const char* to) {
  int error = target()->LinkAt(directory, from, to);
  if (error == 0) {
    Log({FileSystemEvent::Kind::kLink, 0, 0, {}, PathAt(directory, from), PathAt(directory, to)});
  }
  return error;
}

int RecordingFileSystem::RemoveAt(int directory, const char* path) {
  int error = target()->RemoveAt(directory, path);
  if (error == 0) Log({FileSystemEvent::Kind::kRemove, 0, 0, {}, PathAt(directory, path), {}});
  return error;
}

int RecordingFileSystem::SyncDirectory(const char* directory) {
  int error = target()->SyncDirectory(directory);
  if (error == 0) Log({FileSystemEvent::Kind::kSyncDirectory, 0, 0, {}, directory, {}});
  return error;
}
