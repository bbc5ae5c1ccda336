// FaultInjectingFileSystem, a layer over a file system (the real one by default) that makes
// chosen writes, syncs or renames fail as a full disk or an I/O error would, and that can
// act right after an open was granted (to replace or remove the file under the opener).
// Thread-safe.
#ifndef KIVP_TESTS_SUPPORT_FAULT_INJECTING_FILE_SYSTEM_H
#define KIVP_TESTS_SUPPORT_FAULT_INJECTING_FILE_SYSTEM_H

#include <functional>
#include <mutex>
#include <string>

#include "forwarding_file_system.h"

// The operations a fault can hit: a write handed to the file system (a medium hands over
// its buffer, the id file's record), a forcing of a file's data to the disk, a rename, a forcing
// of a directory.
// A link that puts a new file in place counts as a rename; an open that gives the file it
// makes an exact mode (a replacement file) counts as a permission change, which fails
// before anything is made.
enum class FileOperation { kWrite, kSync, kRename, kPermissions, kSyncDirectory };

class FaultInjectingFileSystem : public ForwardingFileSystem {
 public:
  explicit FaultInjectingFileSystem(KIVPFileSystem* target = kivpPosixFileSystem())
      : ForwardingFileSystem(target) {}

  // Makes the nth (1 = the next; below 1 counts as 1) operation of that kind fail with
  // errorNumber, writing nothing (0 or below disarms that kind). failCount further
  // operations fail too (0: only the nth).
  void InjectFault(FileOperation operation, int nth, int errorNumber, int failCount = 0);
  void ClearFaults();
  // When set, probe is called with the path (joined to its directory handle's) right after
  // each open of a file that the target granted, before the opener looks at the file. An
  // empty function clears it.
  void SetOpenProbe(std::function<void(const std::string& path)> probe);

  int OpenAt(int directory, const char* path, int32_t openFlags, int32_t shareMode,
             int32_t permission, const KIVPOpenOptions& options, int* handle) override;
  int WriteAt(int handle, const void* data, size_t length, int64_t offset) override;
  int Sync(int handle) override;
  int RenameAt(int directory, const char* from, const char* to) override;
  int LinkAt(int directory, const char* from, const char* to) override;
  int SyncDirectory(const char* directory) override;

 private:
  struct Plan {
    int skip = 0;          // operations still to pass before the first failure
    int failuresLeft = 0;  // 0: disarmed
    int errorNumber = 0;
  };
  // 0, or the errno value to fail this operation with.
  int TakeFault(FileOperation operation);

  std::mutex mutex_;  // guards plans_ and probe_
  Plan plans_[5];
  std::function<void(const std::string&)> probe_;
};

#endif
