// Internal: the file-system operations behind the group files' durability rules, the open
// of a group file's medium, and the test seams through which tests make the Nth write,
// flush, forcing, rename or permission change fail as a full disk would, or act right after an open.
#ifndef KIVP_FRAMEWORK_FILE_SYSTEM_H
#define KIVP_FRAMEWORK_FILE_SYSTEM_H

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <string>

// Whether stores force their data to the disk: the setting KIVP_SYNC, unset or 1 (the
// default) forces, 0 does not (any other number forces). Read like the other settings, on
// every call.
bool kivpSyncEnabled();

// Forces a file's written data to the disk when kivpSyncEnabled(); 0 or an errno value.
int kivpSyncFileDescriptor(int fd);

// Replaces the file `to` by the file `from` atomically (rename), then, when
// kivpSyncEnabled(), forces the directory entry to the disk. Backslashes in both paths
// are directory separators. Returns 0, or the errno value of the failure: when the rename
// fails the file `to` is unchanged; when only the forcing of the directory fails, the
// replacement has happened but may not survive a crash of the machine.
int kivpReplaceFile(const char* from, const char* to);

// Puts the file `from` in place as `to` when no file of that name exists (a link, then the
// name `from` removed; a rename on a file system without hard links), then, when
// kivpSyncEnabled(), forces the directory entry to the disk; the same fault as
// kivpReplaceFile (a rename) can be injected. Backslashes in both paths are directory
// separators. Returns 0, or the errno value of the failure: EEXIST when `to` exists,
// which is then unchanged.
int kivpPlaceNewFile(const char* from, const char* to);

// Gives the file at path the permission bits mode (chmod); 0 or the errno value of the
// failure. Backslashes in path are directory separators.
int kivpSetFilePermissions(const char* path, mode_t mode);

// The path as the file system sees it: backslashes become '/'.
std::string kivpSystemPath(const char* path);

// Opens path with kivpFileOpen (openFlags, shareMode and permission as there; KIVP_RETRY
// and KIVP_RETRYI apply) for a medium, and hands out the handle only when
//  - path names a regular file: the open itself never waits for a FIFO's other end or a
//    device, and anything else is refused, a directory with EISDIR and any other kind of
//    file (FIFO, device, socket) with EINVAL;
//  - path still names the file the handle, and the share mode's lock, belong to: when the
//    file was replaced meanwhile (another file renamed over it, as kivpReplaceFile does)
//    or removed, the handle is closed and the open done again, up to 8 times in all, then
//    refused with EAGAIN.
// The handle returned is in blocking mode. Returns the handle, or -1 with errno set. When
// status is given, it receives the handle's file status, taken once the share mode's lock
// was held.
int kivpOpenRegularFile(const char* path, int32_t openFlags, int32_t shareMode, int32_t permission,
                        struct stat* status = nullptr);

// Test seam: when set, probe is called with the system path right after each handle that
// kivpOpenRegularFile obtains from kivpFileOpen, before it checks the file. An empty
// function clears it. Process-wide, guarded by an internal lock.
void kivpSetOpenProbe(std::function<void(const std::string& systemPath)> probe);

// Operations a test can make fail.
// kFlush fails a kivpSync before the media hand their buffered bytes to the system; kForce
// fails the forcing to the disk after they did (the bytes are in the system's cache, and
// whether they reach the disk is unknown).
enum class KIVPIoOperation { kWrite, kFlush, kRename, kPermissions, kForce };

// Test seam: makes the nth (1 = the next; below 1 counts as 1) operation of that kind fail
// with errorNumber (ENOSPC, EIO, ...; 0 or below disarms that kind). failCount further
// operations fail too (0: only the nth). Cleared by kivpClearIoFaults. Process-wide,
// guarded by an internal lock. The media count every write call (bytes, character, line)
// as one write and every kivpSync as one flush; kivpReplaceFile is one rename, kivpSetFilePermissions one
// permission change, kivpSyncFileDescriptor (when kivpSyncEnabled()) one forcing.
void kivpInjectIoFault(KIVPIoOperation operation, int nth, int errorNumber, int failCount = 0);
void kivpClearIoFaults();
// Called by the file layer before each operation of that kind: 0, or the errno value to
// fail it with.
int kivpTakeIoFault(KIVPIoOperation operation);

#endif
