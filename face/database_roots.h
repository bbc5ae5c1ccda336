// The named roots of the stores on a database, shared by every process and machine that
// uses it: the buckets of a directory's roots (KIVPRootTable at offset 1 + bucket,
// face/root_table.h) in the database group "kivproots". Internal to face/.
//
// A set_root reads its bucket afresh inside the store that writes it, once that store holds
// the group's row lock, and puts its name in then: stores of several processes keep every
// root, with no lock of their own, and a store the database runs again reads it again. A
// lookup reads its bucket afresh, so it sees what other processes set.
#ifndef KIVP_FACE_DATABASE_ROOTS_H
#define KIVP_FACE_DATABASE_ROOTS_H

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "face/roots.h"
#include "kivp/face/id.hpp"

namespace kivp::detail {

struct RootTable;

class DatabaseRoots final : public Roots {
 public:
  // The process's roots in the database, made on first use and kept for the life of the
  // process.
  static DatabaseRoots& of_process();
  void join() override;
  void leave() noexcept override;
  void set(std::string_view name, const std::string& target) override;
  std::string find(std::string_view name) override;
  std::vector<std::string> names() override;

  DatabaseRoots(const DatabaseRoots&) = delete;
  DatabaseRoots& operator=(const DatabaseRoots&) = delete;

 private:
  DatabaseRoots();
  ~DatabaseRoots() = default;

  // The bucket's table in memory (restored when it is not), or null when the database
  // has none and create is false; a new empty one otherwise. With lock_ held.
  RootTable* Table(uint32_t bucket, bool create);
  // Reads the database's version of table, the bucket's at id, into it (empties it when
  // the database has none). With lock_ held.
  void Reread(RootTable* table, const Id& id);
  Id IdOf(uint32_t bucket) const;

  const Group group_;
  // Guards the table objects in memory: one thread of the process at a time works on
  // them.
  std::mutex lock_;
};

}  // namespace kivp::detail

#endif
