// MemoryFileSystem, a whole file system in memory for tests, fuzzers and crash-state
// tests: regular files and directories by path, handles with the share modes' locks (a
// refused lock is EACCES at once: nothing waits), reads and writes at offsets, renames
// and removals. A file's modification and change times are both the file system's count of
// changes at the file's last change (its creation, a write, a truncation), so that every
// change shows in its status. Syncs succeed and change nothing, since nothing here can be
// lost. Paths are taken as given, except that a leading "./" is dropped; "." and "/" exist
// from the start, and a file can only be made in a directory that exists. There are no
// symbolic links: a path below a directory handle is joined to the directory's path, and
// RealPath resolves "." and ".." by the names alone ("." standing for the working
// directory). Thread-safe.
//
// A layer that records or cuts the operations (a ForwardingFileSystem) can be put over it.
#ifndef KIVP_TESTS_SUPPORT_MEMORY_FILE_SYSTEM_H
#define KIVP_TESTS_SUPPORT_MEMORY_FILE_SYSTEM_H

#include <sys/stat.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "framework/file_system.h"

class MemoryFileSystem : public KIVPFileSystem {
 public:
  MemoryFileSystem();

  // Makes the directory path (and the directories above it).
  void AddDirectory(const std::string& path);
  // The bytes of the file at path; nothing when there is none.
  std::optional<std::string> Contents(const std::string& path) const;
  // Makes the file at path hold bytes, creating it when missing.
  void SetContents(const std::string& path, const std::string& bytes);
  // Makes a file of another type than regular (S_IFIFO, S_IFCHR, ...) at path, empty; it
  // opens, and its status tells its type.
  void AddSpecialFile(const std::string& path, mode_t type);
  // The paths of every file, sorted.
  std::vector<std::string> FilePaths() const;

  int OpenAt(int directory, const char* path, int32_t openFlags, int32_t shareMode,
             int32_t permission, const KIVPOpenOptions& options, int* handle) override;
  int OpenDirectory(int directory, const char* path, bool beneath, int* handle) override;
  void Close(int handle) override;
  int ReadAt(int handle, void* data, size_t length, int64_t offset, size_t* got) override;
  int WriteAt(int handle, const void* data, size_t length, int64_t offset) override;
  int Sync(int handle) override;
  int HandleStatus(int handle, struct stat* status) override;
  int StatusAt(int directory, const char* path, bool followLink, struct stat* status) override;
  int RealPath(const char* path, std::string* resolved) override;
  int RenameAt(int directory, const char* from, const char* to) override;
  int RemoveAt(int directory, const char* path) override;
  int LinkAt(int directory, const char* from, const char* to) override;
  int SyncDirectory(const char* directory) override;

 private:
  struct File {
    std::string bytes;
    ino_t inode = 0;
    int64_t changed = 0;  // the file system's change count at the last change
    mode_t type = S_IFREG;
    mode_t permissions = 0664;
    nlink_t links = 1;
    int sharedLocks = 0;
    bool exclusiveLock = false;
  };
  struct Handle {
    std::shared_ptr<File> file;
    bool readable = false;
    bool writable = false;
    int lock = 0;  // 0, or kShared or kExclusive below
  };
  static constexpr int kShared = 1;
  static constexpr int kExclusive = 2;

  static std::string Normal(const std::string& path);
  static std::string Parent(const std::string& path);
  // path with "." and ".." resolved by the names ("./..." when relative); nothing when it
  // climbs above its start.
  static std::optional<std::string> Canonical(const std::string& path);
  // Called with mutex_ held.
  bool IsDirectory(const std::string& path) const;
  // The path of path from the directory handle directory; EBADF for an unknown handle.
  int PathFrom(int directory, const char* path, std::string* joined) const;
  std::shared_ptr<File> NewFile();
  static void FillStatus(const File& file, struct stat* status);
  // Stamps file with the next change count.
  void NoteChange(File* file);

  mutable std::mutex mutex_;  // guards everything below
  std::set<std::string> directories_;
  std::map<std::string, std::shared_ptr<File>> files_;
  std::map<int, Handle> handles_;
  std::map<int, std::string> directoryHandles_;  // the directory each one was opened on
  int nextHandle_ = 3;
  ino_t nextInode_ = 1;
  int64_t changes_ = 0;
};

#endif
