// What the library needs from the system, also offered to applications: the framework
// mutex, the calling thread's number, opening a file with share modes and retries, and
// the expansion of environment-variable references in the names of group files. None of
// these functions raises an exception.
#ifndef KIVP_SYSTEM_SERVICES_H
#define KIVP_SYSTEM_SERVICES_H

#include <cstdint>

#include "kiv/export.h"

// Marks the framework as initialised. The framework mutex itself exists from the moment
// the library is loaded. Returns 0 on the first call in the process, 1 on every later one.
KIV_EXPORT int32_t kivpSysDepInit();

// The calling thread's number (small, reused after a thread ends).
KIV_EXPORT int32_t kivpGetThreadId();

// Request and release the framework mutex, for applications whose work must not be
// interleaved with the library's. Recursive: each start is matched by one end.
KIV_EXPORT void kivpStartCriticalSection();
// Releases what kivpStartCriticalSection requested.
KIV_EXPORT void kivpEndCriticalSection();

// Open flags of kivpFileOpen: one access mode, or-ed with any of the others:
inline constexpr int32_t KIVP_OPEN_READ = 0x0000;
inline constexpr int32_t KIVP_OPEN_WRITE = 0x0001;
inline constexpr int32_t KIVP_OPEN_READWRITE = 0x0002;
inline constexpr int32_t KIVP_OPEN_CREATE = 0x0100;     // create the file when it is missing
inline constexpr int32_t KIVP_OPEN_TRUNCATE = 0x0200;   // empty it (needs a writing access)
inline constexpr int32_t KIVP_OPEN_EXCLUSIVE = 0x0400;  // create it; fail when it exists
// Do not wait in the open itself for a FIFO's other end or a device; the handle is then
// non-blocking (clear O_NONBLOCK with fcntl before blocking use).
inline constexpr int32_t KIVP_OPEN_NONBLOCK = 0x0800;

// Share modes of kivpFileOpen: what the opener denies to other openers while it holds the
// file. Held as advisory whole-file locks that conflict between processes and between two
// opens in one process, and only with other openers that take them as well:
// DENY_READ_WRITE, and DENY_WRITE with a writing access, exclude every other locking
// opener; DENY_WRITE with read access only admits other read-only DENY_WRITE openers;
// DENY_NONE takes no lock and is never refused. The modes:
inline constexpr int32_t KIVP_SHARE_DENY_NONE = 0;
inline constexpr int32_t KIVP_SHARE_DENY_WRITE = 1;
inline constexpr int32_t KIVP_SHARE_DENY_READ_WRITE = 2;

// Permission of a file that kivpFileOpen creates (for every class of user, less the
// process's file-creation mask):
inline constexpr int32_t KIVP_PERMISSION_READ = 0x0001;
inline constexpr int32_t KIVP_PERMISSION_WRITE = 0x0002;

// Opens path with openFlags and shareMode, creating it with permission where asked, and
// returns the low-level file handle (closed with close(2), which also lets the share mode
// go), or -1 with errno set. A backslash in path is a directory separator. There is no
// text mode. The handle is not inherited by programs the process executes; a copy of it
// (dup, fork) shares its share mode, which ends when the last copy is closed. TRUNCATE
// empties the file only once the share mode is held, so a refused open never touches it.
//
// While another opener's share mode excludes this one, the open is tried again, a few
// milliseconds apart (1, 2, 5, then every 10 ms), so that it returns soon after the other
// opener lets go. It gives up, with EACCES, once it has made KIVP_RETRY further attempts
// (20 when unset; a negative value counts as 0) and the time those would take with a
// pause of KIVP_RETRYI + 1 seconds between two attempts has passed (KIVP_RETRYI 3 when
// unset, so 80 s in all; below -1 counts as -1: no pause, the attempts 1 ms apart).
// Any other failure returns at once, also EACCES for a file the process may not open
// that way (its permission bits). Between two attempts a calling thread that holds the
// framework mutex gives it up completely and takes it back at the same depth before the
// next attempt. Unknown flags, a share mode or permission out of
// range, or TRUNCATE without a writing access fail with EINVAL.
KIV_EXPORT int32_t kivpFileOpen(const char* path, int32_t openFlags, int32_t shareMode,
                                int32_t permission);

// Returns a newly allocated copy of name (release it with kivMemFree) in which each
// environment-variable reference, a variable name between two double quotes, is replaced
// by the variable's value; a value that brings in a reference is expanded again. *result
// is 0 on success and 20 when the expansion fails: name longer than 255 characters, an
// unmatched double quote, an undefined variable, an expansion longer than 255 characters,
// or more than 256 references expanded (a variable that refers to itself); the returned
// copy is then the text as it stood when the failure was found. Null only when memory is
// out (*result 20). A null name gives an empty copy and 20.
KIV_EXPORT char* kivpExpandPidString(const char* name, int16_t* result);

#endif
