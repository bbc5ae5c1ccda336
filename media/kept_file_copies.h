// Internal: copies of files kept in memory for the rest of one outer reading operation of
// one thread (a restore, an existence test), so that reading the same group file again
// during it costs one status call of its path instead of an open, a lock, the checks, a
// read and a close.
//
// A copy is made only by an open that holds the share mode's lock, of the file's whole
// bytes read under that lock, and only of a file whose last change lies far enough in the
// past that any later change shows in its status (timestamps are as coarse as the file
// system's clock). It serves a later open only while the path's status still shows the
// same device, inode, size, modification and change times: a file written meanwhile by
// anyone, or replaced (renamed over), is opened and read afresh. No lock is held between
// two uses, so another process never waits longer for the file than without copies.
//
// Copies belong to the calling thread alone; few and small ones are kept (the last few
// files up to a small budget of bytes), and all go when the outermost reading operation
// ends, or when a writing operation (a store, a deletion) begins: a writing operation
// neither keeps nor uses copies, and a write to a file drops the thread's copy of it.
#ifndef KIVP_MEDIA_KEPT_FILE_COPIES_H
#define KIVP_MEDIA_KEPT_FILE_COPIES_H

#include <sys/stat.h>

#include <memory>
#include <string>

#include "framework/back_end_api.h"
#include "framework/file_system.h"

// A file's bytes as an open under the share mode's lock read them, and its status then.
struct KIVPKeptCopy {
  KIVPFileSystem* fileSystem = nullptr;
  std::string path;  // the system path it was opened by
  struct stat status = {};
  std::unique_ptr<char[]> bytes;
  size_t size = 0;
};

// Marks one reading operation of the calling thread (a restore, an existence test, a
// listing); they nest, and the copies go when the outermost one ends.
class KIVPReadingScope {
 public:
  KIVPReadingScope();
  KIVPReadingScope(const KIVPReadingScope&) = delete;
  KIVPReadingScope& operator=(const KIVPReadingScope&) = delete;
  ~KIVPReadingScope();
};

// Marks one writing operation of the calling thread (a store, a deletion): the thread's
// copies go at once, and none is kept or used until it ends (also inside a reading
// operation it is nested in, whose opens are for writing meanwhile).
class KIVPWritingScope {
 public:
  KIVPWritingScope();
  KIVPWritingScope(const KIVPWritingScope&) = delete;
  KIVPWritingScope& operator=(const KIVPWritingScope&) = delete;
  ~KIVPWritingScope();
};

// Whether the calling thread is inside a reading operation and no writing one. Its group
// files are then opened for reading only, under a shared lock (readers admit readers and
// keep writers out), and copies of them are kept and used; any other open of a group
// file is for writing, under the lock that keeps everyone else out.
KIVP_BACK_END_API bool kivpReadingOnly();

// The calling thread's copy of path on fileSystem while the path's status proves the file
// unchanged since the copy was read; null otherwise (a stale copy is dropped).
std::shared_ptr<const KIVPKeptCopy> kivpFindKeptCopy(KIVPFileSystem* fileSystem,
                                                     const std::string& path);

// Reads the file open as handle (status taken under its share mode's lock) whole and keeps
// it for the calling thread, when it is small enough and its last change has settled;
// null when it is not kept.
std::shared_ptr<const KIVPKeptCopy> kivpKeepCopy(KIVPFileSystem* fileSystem,
                                                 const std::string& path, int handle,
                                                 const struct stat& status);

// Drops the calling thread's copy of the file of status (by device and inode).
void kivpForgetKeptCopy(const struct stat& status);

// Names a function that drops the calling thread's copies of another medium's groups, run
// wherever the thread's file copies go (set once, at load, by the medium that keeps them).
KIVP_BACK_END_API void kivpAlsoDropWithKeptCopies(void (*drop)());

#endif
