// Internal: copies of files kept in memory for the rest of one outer reading operation (a
// restore, an existence test), so that reading the same group file again during it costs
// neither an open, a lock, the checks, a read and a close, nor a status call.
//
// A copy is made only by an open that holds the share mode's lock, of the file's whole
// bytes read under that lock, so it is one consistent version of the file: the operation
// reads that snapshot of the group for as long as the copy is kept, whatever another
// process writes to the file meanwhile, and the next operation opens the file afresh. No
// lock is held between two uses, so another process never waits longer for the file than
// without copies.
//
// Copies belong to one operation (framework/operation.h), and so to its thread alone; few
// and small ones are kept (the last few files up to a small budget of bytes: a file read
// again after its copy made room for others is opened and read afresh), and all go when
// the outermost reading step ends, or when a writing step (a store, a deletion) begins: a
// writing step neither keeps nor uses copies, and a write to a file drops the operation's
// copy of it.
#ifndef KIVP_MEDIA_KEPT_FILE_COPIES_H
#define KIVP_MEDIA_KEPT_FILE_COPIES_H

#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "framework/back_end_api.h"
#include "framework/file_system.h"

class KIVPOperation;

// A file's bytes as an open under the share mode's lock read them, and its status then.
struct KIVPKeptCopy {
  KIVPFileSystem* fileSystem = nullptr;
  std::string path;  // the system path it was opened by
  struct stat status = {};
  std::unique_ptr<char[]> bytes;
  size_t size = 0;
};

// The copies one operation keeps, and whether it reads only. Belongs to the operation's
// thread alone, so nothing here takes a lock.
class KIVPKeptCopies {
 public:
  KIVPKeptCopies() = default;
  KIVPKeptCopies(const KIVPKeptCopies&) = delete;
  KIVPKeptCopies& operator=(const KIVPKeptCopies&) = delete;

  // Whether the operation is inside a reading scope and no writing one. Its group files
  // are then opened for reading only, under a shared lock (readers admit readers and keep
  // writers out), and copies of them are kept and used; any other open of a group file is
  // for writing, under the lock that keeps everyone else out.
  bool ReadingOnly() const { return reading_ > 0 && writing_ == 0; }

  // The copy of path on fileSystem kept by this operation, or null. It is trusted without
  // a look at the file: the operation keeps the snapshot it read.
  std::shared_ptr<const KIVPKeptCopy> Find(KIVPFileSystem* fileSystem,
                                           const std::string& path) const;

  // Reads the file open as handle (status taken under its share mode's lock) whole and
  // keeps it, when it is small enough; null when it is not kept.
  std::shared_ptr<const KIVPKeptCopy> Keep(KIVPFileSystem* fileSystem, const std::string& path,
                                           int handle, const struct stat& status);

  // Drops the copy of the file of status (by device and inode).
  void Forget(const struct stat& status);

 private:
  friend class KIVPReadingScope;
  friend class KIVPWritingScope;

  void Drop(size_t index);
  void DropAll();

  int reading_ = 0;                                          // reading scopes open
  int writing_ = 0;                                          // writing scopes open
  std::vector<std::shared_ptr<const KIVPKeptCopy>> copies_;  // the oldest first
  size_t bytes_ = 0;
};

// Whether operation reads only (KIVPKeptCopies::ReadingOnly); false for one keeping no
// copies.
KIVP_BACK_END_API bool kivpReadingOnly(const KIVPOperation* operation);

// Marks one reading step of an operation (a restore, an existence test, a listing) on its
// copies (null: nothing); they nest, and the copies go when the outermost one ends.
class KIVPReadingScope {
 public:
  explicit KIVPReadingScope(KIVPKeptCopies* copies);
  KIVPReadingScope(const KIVPReadingScope&) = delete;
  KIVPReadingScope& operator=(const KIVPReadingScope&) = delete;
  ~KIVPReadingScope();

 private:
  KIVPKeptCopies* copies_;
};

// Marks one writing step of an operation (a store, a deletion) on its copies (null:
// nothing): the copies go at once, and none is kept or used until it ends (also inside a
// reading step it is nested in, whose opens are for writing meanwhile).
class KIVPWritingScope {
 public:
  explicit KIVPWritingScope(KIVPKeptCopies* copies);
  KIVPWritingScope(const KIVPWritingScope&) = delete;
  KIVPWritingScope& operator=(const KIVPWritingScope&) = delete;
  ~KIVPWritingScope();

 private:
  KIVPKeptCopies* copies_;
};

// Names a function that drops the calling thread's copies of another medium's groups, run
// wherever an operation's file copies go (set once, at load, by the medium that keeps them).
KIVP_BACK_END_API void kivpAlsoDropWithKeptCopies(void (*drop)());

#endif
