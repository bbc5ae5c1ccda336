// Internal: the file system every file of the library is reached through, and the file
// operations built on it (the open of a group file's or the id file's handle, the atomic
// replacement of a file, the durability rules of the group files).
//
// The file system is an interface, so that tests, fuzzers and crash-state tests can put an
// in-memory or fault-injecting one in the place of the real one; the real POSIX file system
// is the default. Paths given to it are system paths (backslashes already turned into '/');
// handles are its own small integers. Every operation answers 0 or an errno value.
//
// The operations on names take a directory handle (from OpenDirectory) that the name is
// resolved from, or kWorkingDirectory for a path resolved as usual. A file opened, checked,
// replaced and removed through one directory handle is acted on in that directory whatever
// links and names change meanwhile.
#ifndef KIVP_FRAMEWORK_FILE_SYSTEM_H
#define KIVP_FRAMEWORK_FILE_SYSTEM_H

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "framework/back_end_api.h"

class KIVPOperation;

// What an open asks for beyond kivpFileOpen's arguments.
struct KIVPOpenOptions {
  // Whether a symbolic link at the path's last name is followed; when it is not, an open of
  // such a link is refused with ELOOP (one with KIVP_OPEN_EXCLUSIVE with EEXIST).
  bool followLink = true;
  // With KIVP_OPEN_EXCLUSIVE, 0 or above: the permission bits (at most 07777) that the file
  // made gets, exactly, before the handle is handed out and whatever the file-creation mask;
  // it never has wider ones meanwhile. -1: kivpFileOpen's permission, less the mask.
  int32_t mode = -1;
  // The operation whose settings (KIVP_RETRY, KIVP_RETRYI) and clock a wait for a file that
  // another opener holds follows, and which may ask for no wait (KIVPOpenWithoutWaiting);
  // null: the settings as they are now and the clock in use.
  const KIVPOperation* operation = nullptr;
};

class KIVPFileSystem {
 public:
  // Stands for the working directory where a directory handle is taken.
  static constexpr int kWorkingDirectory = -1;

  virtual ~KIVPFileSystem() = default;

  // Opens path, from directory, as kivpFileOpen does (the library's open flags, share modes
  // as locks that conflict between any two opens, permission bits; a refused lock is
  // EACCES), except that the open itself never waits for the other end of a FIFO or for a
  // device, and as options ask. The handle handed out is in blocking mode.
  virtual int OpenAt(int directory, const char* path, int32_t openFlags, int32_t shareMode,
                     int32_t permission, const KIVPOpenOptions& options, int* handle) = 0;
  int Open(const char* path, int32_t openFlags, int32_t shareMode, int32_t permission,
           int* handle) {
    return OpenAt(kWorkingDirectory, path, openFlags, shareMode, permission, {}, handle);
  }
  // Opens the directory at path, from directory, as a handle that names are resolved from
  // (closed with Close). With beneath, path is resolved below directory following no
  // symbolic link: a path that is absolute, holds "..", or meets a link is refused with
  // EXDEV. Without it, path is resolved as usual.
  virtual int OpenDirectory(int directory, const char* path, bool beneath, int* handle) = 0;
  // Closes a file's handle, and with it the share mode's lock, or a directory's handle.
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
  // The status of what path, from directory, names, following a final symbolic link or not.
  virtual int StatusAt(int directory, const char* path, bool followLink, struct stat* status) = 0;
  int PathStatus(const char* path, bool followLink, struct stat* status) {
    return StatusAt(kWorkingDirectory, path, followLink, status);
  }
  // The absolute path that path names, every symbolic link, "." and ".." resolved; ENOENT
  // when something on the way does not exist.
  virtual int RealPath(const char* path, std::string* resolved) = 0;
  // Moves the file from over the file to, atomically, both names resolved from directory.
  virtual int RenameAt(int directory, const char* from, const char* to) = 0;
  int Rename(const char* from, const char* to) { return RenameAt(kWorkingDirectory, from, to); }
  // Gives the file from also the name to, both resolved from directory; EEXIST when to
  // exists, which is then unchanged. EPERM or ENOTSUP on a file system without hard links.
  virtual int LinkAt(int directory, const char* from, const char* to) = 0;
  int Link(const char* from, const char* to) { return LinkAt(kWorkingDirectory, from, to); }
  // Removes the name path, resolved from directory (a link itself, not what it names).
  virtual int RemoveAt(int directory, const char* path) = 0;
  int Remove(const char* path) { return RemoveAt(kWorkingDirectory, path); }
  // Forces the entries of the directory to the disk.
  virtual int SyncDirectory(const char* directory) = 0;
};

// The file system in use: the real one unless a test put another in its place.
KIVPFileSystem* kivpFileSystem();

// The real POSIX file system; never destroyed.
KIVPFileSystem* kivpPosixFileSystem();

// The real POSIX file system resolving paths below a directory one name at a time with
// O_NOFOLLOW, as it does where the kernel lacks openat2; for tests. Never destroyed.
KIVPFileSystem* kivpPosixFileSystemWithoutOpenat2();

// Puts fileSystem (null: the real one) in use and answers the one it replaces. For tests,
// between operations: a medium keeps the file system it was opened with until it closes.
KIVPFileSystem* kivpUseFileSystem(KIVPFileSystem* fileSystem);

// The path as the file system sees it: backslashes become '/'.
std::string kivpSystemPath(const char* path);

// Whether a symbolic link at a file's own name is followed to the file it names.
enum class KIVPFinalLink { kFollow, kNever };

// Where a file lies: a handle on the directory that holds it and the file's name there.
// Every operation through the place (open, status, a rename over it, a removal) acts in
// that directory, whatever links change meanwhile. Closes its handle when destroyed.
class KIVPFilePlace {
 public:
  KIVPFilePlace() = default;
  KIVPFilePlace(const KIVPFilePlace&) = delete;
  KIVPFilePlace& operator=(const KIVPFilePlace&) = delete;
  ~KIVPFilePlace();

  // Takes the place of systemPath (variable references expanded, backslashes turned) on
  // fileSystem, closing the one held before.
  //  - Without KIVP_CONFINE: the directory that the path names as the system resolves it,
  //    and the path's last name, whose link is followed by opens with kFollow.
  //  - With KIVP_CONFINE: the path resolved (every link and "..", the last name's link too
  //    with kFollow) must lie below one of the listed directories; the directory holding
  //    it is then opened from that listed directory's handle following no link, and a link
  //    at the name is never followed. EXDEV when the path lies outside, or a link met on
  //    the way was swapped in since it was resolved.
  // 0 or an errno value: EISDIR for a path whose last name is empty, "." or "..".
  int Take(KIVPFileSystem* fileSystem, const std::string& systemPath, KIVPFinalLink finalLink);

  KIVPFileSystem* FileSystem() const { return fileSystem_; }
  int Directory() const { return directory_; }
  // The file's name in the directory.
  const std::string& Name() const { return name_; }
  // The directory as a path: what the place was taken from, or its resolved form when
  // KIVP_CONFINE applied.
  const std::string& DirectoryPath() const { return directoryPath_; }
  // Whether an open of the name follows a link there.
  bool FollowsName() const { return followsName_; }
  // Whether a link at the name means that the name was swapped since it was resolved,
  // which puts the file outside the allowed directories.
  bool LinkAtNameIsOutside() const { return linkAtNameIsOutside_; }

 private:
  void Release();

  KIVPFileSystem* fileSystem_ = nullptr;
  int directory_ = -1;
  std::string name_;
  std::string directoryPath_;
  bool followsName_ = true;
  bool linkAtNameIsOutside_ = false;
};

// Replaces the file at place by the file `from`, a name in the same directory, atomically
// (rename), then, when the sync setting asks for it and forceDirectory is set, forces the
// directory entry to the disk (without forceDirectory the caller forces the directory
// itself, perhaps once for several replacements). Returns 0, or the errno value of the
// failure: when the rename fails the file at place is unchanged; when only the forcing of
// the directory fails, the replacement has happened but may not survive a crash of the
// machine.
int kivpReplaceFile(const KIVPFilePlace& place, const std::string& from,
                    bool forceDirectory = true);
// The same for two paths (backslashes as separators) in one directory; EXDEV for two.
int kivpReplaceFile(const char* from, const char* to, bool forceDirectory = true);

// Puts the file `from`, a name in place's directory, in place when no file has the place's
// name (a link, then the name `from` removed; a rename on a file system without hard
// links), then, when the sync setting asks for it and forceDirectory is set, forces the
// directory entry to the disk. Returns 0, or the errno value of the failure: EEXIST when
// the name exists, which is then unchanged.
int kivpPlaceNewFile(const KIVPFilePlace& place, const std::string& from,
                     bool forceDirectory = true);
// The same for two paths (backslashes as separators) in one directory; EXDEV for two.
KIVP_BACK_END_API int kivpPlaceNewFile(const char* from, const char* to,
                                       bool forceDirectory = true);

// The directory holding path as the file system sees it (backslashes are separators).
std::string kivpDirectoryOf(const char* path);

// Forces the entries of directory (a system path) to the disk when sync (the operation's
// sync setting) asks for it; 0 or the errno value of the failure.
int kivpForceDirectory(const std::string& directory, bool sync);

// Opens the file at place (openFlags, shareMode and permission as kivpFileOpen takes them;
// KIVP_RETRY and KIVP_RETRYI apply to the real file system) for a medium or the id file,
// and hands out the handle only when
//  - it is a regular file: a directory is refused with EISDIR and any other kind of file
//    (FIFO, device, socket) with EINVAL; a link at the name that the place does not follow
//    with ELOOP (EXDEV when that means the file lies outside the allowed directories);
//  - the place's name still names the file the handle, and the share mode's lock, belong
//    to: when the file was replaced meanwhile (another file renamed over it, as
//    kivpReplaceFile does) or removed, the handle is closed and the open done again, up
//    to 8 times in all, then refused with EAGAIN.
// Returns the handle, or -1 with errno set. When status is given, it receives the handle's
// file status, taken once the share mode's lock was held.
// A wait for a file that another opener holds follows operation (KIVPOpenOptions).
int kivpOpenRegularFile(const KIVPFilePlace& place, int32_t openFlags, int32_t shareMode,
                        int32_t permission, struct stat* status = nullptr,
                        const KIVPOperation* operation = nullptr);
// The same for path (backslashes as separators) on fileSystem, its place taken as
// KIVPFilePlace::Take does (EXDEV when KIVP_CONFINE refuses it).
int kivpOpenRegularFile(KIVPFileSystem* fileSystem, const char* path, int32_t openFlags,
                        int32_t shareMode, int32_t permission, struct stat* status = nullptr,
                        KIVPFinalLink finalLink = KIVPFinalLink::kFollow,
                        const KIVPOperation* operation = nullptr);

// Makes the file name in place's directory as a new file (EEXIST when anything has that
// name, a symbolic link included: none is followed) and opens it for reading and writing
// with a lock that keeps other writers out. It has the permission bits mode from the start
// (-1: kivpFileOpen's, less the file-creation mask). The handle is handed out only while
// the name still names the file once the lock is held: when another opener of the name
// took the lock in between and removed the name, the file is made again, up to 8 times in
// all, then refused with EAGAIN. Returns the handle, or -1 with errno set (a file made may
// be left then: the caller removes the name, unless other processes make files under it
// too). status receives the new file's status.
int kivpCreateNewFile(const KIVPFilePlace& place, const std::string& name, int32_t mode,
                      struct stat* status);

// After an open of path with openFlags (kivpFileOpen's) was refused with EACCES: whether
// another opener's share mode held the file, as opposed to the file (or, for a file to be
// created, its directory) refusing the access itself. Asked with an open of the same
// access that takes no lock and creates nothing, closed at once, reached as the refused open
// reached it (KIVPFilePlace, a link at the name followed). Backslashes in path are
// directory separators.
bool kivpHeldByAnotherOpener(KIVPFileSystem* fileSystem, const char* path, int32_t openFlags);
// The same for the file name in place's directory, never through a link at the name.
bool kivpHeldByAnotherOpener(const KIVPFilePlace& place, const std::string& name,
                             int32_t openFlags);

#endif
