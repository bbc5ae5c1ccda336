// Internal: the file system every file of the library is reached through, and the file
// operations built on it (the open of a group file's or the id file's handle, the atomic
// replacement of a file, the durability rules of the group files).
//
// The file system is an interface, so that tests, fuzzers and crash-state tests can put an
// in-memory or fault-injecting one in the place of the real one; the real POSIX file system
// is the default. Paths given to it are system paths (backslashes already turned into '/');
// handles are its own small integers. Every operation answers 0 or an errno value.
#ifndef KIVP_FRAMEWORK_FILE_SYSTEM_H
#define KIVP_FRAMEWORK_FILE_SYSTEM_H

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "framework/back_end_api.h"

class KIVPFileSystem {
 public:
  virtual ~KIVPFileSystem() = default;

  // Opens path as kivpFileOpen does (the library's open flags, share modes as locks that
  // conflict between any two opens, permission bits; a refused lock is EACCES), except
  // that the open itself never waits for the other end of a FIFO or for a device. The
  // handle handed out is in blocking mode.
  virtual int Open(const char* path, int32_t openFlags, int32_t shareMode, int32_t permission,
                   int* handle) = 0;
  // Closes the handle and with it the share mode's lock.
  virtual void Close(int handle) = 0;
  // Reads up to length bytes at offset; fewer only at the end of the file.
  virtual int ReadAt(int handle, void* data, size_t length, int64_t offset, size_t* got) = 0;
  // Writes all length bytes at offset, or fails.
  virtual int WriteAt(int handle, const void* data, size_t length, int64_t offset) = 0;
  // Forces the handle's written data to the disk.
  virtual int Sync(int handle) = 0;
  // Forces the written data of each of the count handles to the disk as Sync does, perhaps
  // several at the same time; errors[i] receives the outcome for handles[i]. The default
  // forces one after the other.
  virtual void SyncEach(const int* handles, size_t count, int* errors);
  // The open file's status record.
  virtual int HandleStatus(int handle, struct stat* status) = 0;
  // The status of what path names, following a final symbolic link or not.
  virtual int PathStatus(const char* path, bool followLink, struct stat* status) = 0;
  // Moves the file from over the file to, atomically.
  virtual int Rename(const char* from, const char* to) = 0;
  // Gives the file from also the name to; EEXIST when to exists, which is then unchanged.
  // EPERM or ENOTSUP on a file system without hard links.
  virtual int Link(const char* from, const char* to) = 0;
  // Gives the file path the permission bits mode.
  virtual int SetPermissions(const char* path, mode_t mode) = 0;
  // Removes the name path.
  virtual int Remove(const char* path) = 0;
  // Forces the entries of the directory to the disk.
  virtual int SyncDirectory(const char* directory) = 0;
};

// The file system in use: the real one unless a test put another in its place.
KIVPFileSystem* kivpFileSystem();

// The real POSIX file system; never destroyed.
KIVPFileSystem* kivpPosixFileSystem();

// Puts fileSystem (null: the real one) in use and answers the one it replaces. For tests,
// between operations: a medium keeps the file system it was opened with until it closes.
KIVPFileSystem* kivpUseFileSystem(KIVPFileSystem* fileSystem);

// The path as the file system sees it: backslashes become '/'.
std::string kivpSystemPath(const char* path);

// Replaces the file `to` by the file `from` atomically (rename), then, when the sync
// setting asks for it and forceDirectory is set, forces the directory entry to the disk
// (without forceDirectory the caller forces kivpDirectoryOf(to) itself, perhaps once for
// several replacements). Backslashes in both paths are directory separators. Returns 0,
// or the errno value of the failure: when the rename fails the file `to` is unchanged;
// when only the forcing of the directory fails, the replacement has happened but may not
// survive a crash of the machine.
int kivpReplaceFile(const char* from, const char* to, bool forceDirectory = true);

// Puts the file `from` in place as `to` when no file of that name exists (a link, then the
// name `from` removed; a rename on a file system without hard links), then, when the sync
// setting asks for it and forceDirectory is set, forces the directory entry to the disk.
// Backslashes in both paths are directory separators. Returns 0, or the errno value of the
// failure: EEXIST when `to` exists, which is then unchanged.
KIVP_BACK_END_API int kivpPlaceNewFile(const char* from, const char* to,
                                       bool forceDirectory = true);

// The directory holding path as the file system sees it (backslashes are separators).
std::string kivpDirectoryOf(const char* path);

// Forces the entries of directory (a system path) to the disk when the sync setting asks
// for it; 0 or the errno value of the failure.
int kivpForceDirectory(const std::string& directory);

// Gives the file at path the permission bits mode; 0 or the errno value of the failure.
// Backslashes in path are directory separators.
int kivpSetFilePermissions(const char* path, mode_t mode);

// Opens path on fileSystem (openFlags, shareMode and permission as kivpFileOpen takes
// them; KIVP_RETRY and KIVP_RETRYI apply to the real file system) for a medium or the id
// file, and hands out the handle only when
//  - path names a regular file: a directory is refused with EISDIR and any other kind of
//    file (FIFO, device, socket) with EINVAL;
//  - path still names the file the handle, and the share mode's lock, belong to: when the
//    file was replaced meanwhile (another file renamed over it, as kivpReplaceFile does)
//    or removed, the handle is closed and the open done again, up to 8 times in all, then
//    refused with EAGAIN.
// Returns the handle, or -1 with errno set. When status is given, it receives the handle's
// file status, taken once the share mode's lock was held.
int kivpOpenRegularFile(KIVPFileSystem* fileSystem, const char* path, int32_t openFlags,
                        int32_t shareMode, int32_t permission, struct stat* status = nullptr);

// After an open of path with openFlags (kivpFileOpen's) was refused with EACCES: whether
// another opener's share mode held the file, as opposed to the file (or, for a file to be
// created, its directory) refusing the access itself. Asked with an open of the same
// access that takes no lock and creates nothing, closed at once. Backslashes in path are
// directory separators.
bool kivpHeldByAnotherOpener(KIVPFileSystem* fileSystem, const char* path, int32_t openFlags);

#endif
