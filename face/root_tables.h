// The named roots of a persistence directory, shared by every store of the directory in
// the process. Internal to face/.
//
// The roots are kept in the text group "<directory>\kivproots", split into buckets by a
// hash of the name: bucket b is a KIVPRootTable object (parallel sequences of names and id
// strings) at offset 1 + b, so that setting a root writes one bucket and the group's table
// of contents, not every root. The object at offset 0 is the single table that
// directories made before the split hold: it is read as it stands, wins over the buckets
// for a name it holds, and the next set_root empties it into the buckets.
//
// Processes share nothing but the files. A set_root reads, merges and writes while it
// holds the lock file "<directory>/kivproots.lock", which every set_root of the directory
// opens shared with nobody (the group file's own lock cannot serve: the storage manager
// takes it for one restore or one store and lets it go in between). What a process holds
// of the table is read again as soon as the group file's status (device, inode, size,
// times) differs from the one it was read at: every store of the group either grows the
// file or puts a new file in its place, so a store by another process always shows there.
// Readers take no lock, and what one reads in several steps misses no root set before it
// began: a name only ever joins a bucket or moves from the single table into one, and
// readers read the single table first.
#ifndef KIVP_FACE_ROOT_TABLES_H
#define KIVP_FACE_ROOT_TABLES_H

#include <array>
#include <bitset>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "face/file_coordination.h"
#include "face/root_table.h"
#include "face/roots.h"
#include "kivp/face/id.hpp"

namespace kivp::detail {

class RootTables final : public Roots {
 public:
  // The tables of directory (absolute, without a trailing separator), made on first use
  // and kept for the life of the process. Each store of the directory joins them while it
  // lives; when the last one leaves, the table objects in memory are ended.
  static RootTables& of(const std::string& directory);
  void join() override;
  void leave() noexcept override;

  // Makes name name target (an id string) in the table on file. Throws Error: KIVP_SYSTEM_ERROR
  // EACCES when the lock file stays held beyond the retries or cannot be written, or what the
  // store raised; the table in memory is then read afresh by the next call.
  void set(std::string_view name, const std::string& target) override;
  std::string find(std::string_view name) override;
  std::vector<std::string> names() override;

  RootTables(const RootTables&) = delete;
  RootTables& operator=(const RootTables&) = delete;

 private:
  class Hold;

  explicit RootTables(const std::string& directory);
  ~RootTables() = default;

  // Everything below is called with lock_ held, which ExpectHeld checks in debug builds.
  void ExpectHeld() const;
  // Forgets what is in memory when the group file changed since it was read.
  void Refresh();
  // Ends every object of the group in memory and forgets what was read.
  void Forget() noexcept;
  // The table at offset read from the file, or null when the file does not list one.
  RootTable* Read(int32_t offset);
  // The single table of old directories, or null.
  RootTable* Single();
  // Bucket bucket, or null when the file has none and create is false; a new empty one
  // otherwise.
  RootTable* Bucket(uint32_t bucket, bool create);
  Id IdAt(int32_t offset) const;

  const Group group_;
  const std::string filePath_;  // the group file
  const std::string lockPath_;

  // Guards what follows, the table objects in memory and their reads and stores: one
  // thread of the process at a time works on the directory's roots. Taken before the lock
  // file, which keeps out other processes.
  std::mutex lock_;
  std::thread::id holder_;           // the thread holding lock_, for ExpectHeld
  int users_ = 0;                    // stores of the directory alive
  std::optional<FileVersion> seen_;  // the file's version before what memory holds was read
  bool singleRead_ = false;
  RootTable* single_ = nullptr;
  bool listed_ = false;  // the buckets the file holds were listed: the others are known absent
  std::bitset<kRootBuckets> bucketsRead_;
  std::array<RootTable*, kRootBuckets> buckets_{};
};

}  // namespace kivp::detail

#endif
