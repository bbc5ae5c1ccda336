// RecordingFileSystem, a layer over a MemoryFileSystem that logs every operation that can
// change what a disk keeps: writes (file, offset, bytes), truncations by an open, forcings
// of a file to the disk, the directory operations (a file made by an open, renames, links,
// removals) and forcings of a directory. Files are named by their inode in the file system
// below, so that a file keeps its identity across renames and links. Crash states are
// made from the log (crash_states.h).
#ifndef KIVP_TESTS_SUPPORT_RECORDING_FILE_SYSTEM_H
#define KIVP_TESTS_SUPPORT_RECORDING_FILE_SYSTEM_H

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "forwarding_file_system.h"
#include "memory_file_system.h"

struct FileSystemEvent {
  enum class Kind { kWrite, kTruncate, kSync, kCreate, kRename, kLink, kRemove, kSyncDirectory };
  Kind kind;
  ino_t file = 0;      // kWrite, kTruncate, kSync, kCreate
  int64_t offset = 0;  // kWrite
  std::string bytes;   // kWrite
  std::string path;    // kCreate, kRemove, kSyncDirectory; the source of kRename and kLink
  std::string target;  // kRename, kLink

  // Whether the event changes a directory rather than a file's bytes.
  bool ChangesDirectory() const {
    return kind == Kind::kCreate || kind == Kind::kRename || kind == Kind::kLink ||
           kind == Kind::kRemove;
  }
  // The directory whose forcing makes a directory event durable.
  std::string Directory() const;
  // "write 0+37 to 2", "rename a to b", ...: for messages.
  std::string Describe() const;
};

class RecordingFileSystem : public ForwardingFileSystem {
 public:
  explicit RecordingFileSystem(MemoryFileSystem* target) : ForwardingFileSystem(target) {}

  // The events logged since the last Take, which empties the log.
  std::vector<FileSystemEvent> Take();

  int OpenAt(int directory, const char* path, int32_t openFlags, int32_t shareMode,
             int32_t permission, const KIVPOpenOptions& options, int* handle) override;
  void Close(int handle) override;
  int WriteAt(int handle, const void* data, size_t length, int64_t offset) override;
  int Sync(int handle) override;
  int RenameAt(int directory, const char* from, const char* to) override;
  int LinkAt(int directory, const char* from, const char* to) override;
  int RemoveAt(int directory, const char* path) override;
  int SyncDirectory(const char* directory) override;

 private:
  void Log(FileSystemEvent event);

  std::mutex mutex_;            // guards everything below
  std::map<int, ino_t> files_;  // of each open handle
  std::vector<FileSystemEvent> events_;
};

#endif
