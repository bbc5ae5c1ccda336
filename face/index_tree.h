// The B-tree of one kivp::Index in a process: its nodes in memory, read again when their
// files change, and the changes made to it. Internal to face/.
#ifndef KIVP_FACE_INDEX_TREE_H
#define KIVP_FACE_INDEX_TREE_H

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "face/file_coordination.h"
#include "face/index_node.h"
#include "kivp/face/id.hpp"

namespace kivp {
class Store;
}

namespace kivp::detail {

class IndexTree {
 public:
  // The tree of the index name in directory (absolute), made on first use and kept for the
  // life of the process, so that every kivp::Index of it in the process shares its nodes.
  static IndexTree& of(const std::string& directory, std::string_view name);

  // See kivp::detail::IndexCore.
  void put(Store& store, const std::vector<std::pair<std::string, Id>>& entries);
  std::optional<Id> get(Store& store, std::string_view key);
  bool remove(Store& store, std::string_view key);
  std::vector<std::pair<std::string, Id>> scan(Store& store, std::string_view from,
                                               std::optional<std::string_view> to,
                                               std::size_t limit);

  // Most entries of a node; one more splits it in two.
  static constexpr std::size_t kMostEntries = 128;

  IndexTree(const IndexTree&) = delete;
  IndexTree& operator=(const IndexTree&) = delete;

 private:
  struct Cached {
    IndexNode* node;
    FileVersion version;  // of its file before it was read, or after this process wrote it
  };
  struct Step {
    IndexNode* node;
    std::string id;
  };
  // What one change made and changed, written together at its end.
  struct Change {
    std::vector<Step> made;
    std::unordered_map<IndexNode*, std::string> changed;
  };
  class Hold;
  class Changing;

  IndexTree(const std::string& directory, std::string_view name);
  ~IndexTree() = default;

  // Everything below is called with lock_ held, which ExpectHeld checks in debug builds.
  void ExpectHeld() const;
  // The node id names, read again when its file changed since it was read.
  IndexNode* Fetch(Store& store, const std::string& id);
  // Fetch, failing with KIVP_ERR_DAMAGED_GROUP_FILE when seen holds id already: a damaged tree that
  // leads back to a node it passed.
  IndexNode* FetchOnce(Store& store, const std::string& id, std::unordered_set<std::string>& seen);
  // The root node, made (with the lock file held) when create is true and there is none;
  // null when there is none otherwise.
  IndexNode* Root(Store& store, bool create);
  // The nodes from the root to the leaf where key belongs.
  std::vector<Step> Descend(Store& store, std::string_view key);
  void Insert(Store& store, const std::string& key, const std::string& id, Change& change);
  // Splits path's nodes that hold too many entries, from the leaf up; last says that the
  // leaf's new entry is its greatest.
  void Split(Store& store, std::vector<Step>& path, bool last, Change& change);
  // A new empty node in a group of its own.
  Step Make(Store& store, bool leaf, Change& change);
  // Writes what change made, then what it changed.
  void Write(Store& store, Change& change);
  void Write(Store& store, const std::vector<Step>& steps);
  // Ends in memory what change touched, so that it is read again.
  void Abandon(const Change& change) noexcept;
  void Forget(const std::string& id) noexcept;

  const std::string name_;
  const std::string lockPath_;

  // Guards what follows and the nodes in memory: one thread of the process at a time works
  // on the tree. Changes take the process's change lock before it and the lock file after
  // it, so that one change of the directory's indexes is made at a time.
  std::mutex lock_;
  std::thread::id holder_;  // the thread holding lock_, for ExpectHeld
  std::string rootId_;      // "" until the root is known
  std::unordered_map<std::string, Cached> nodes_;
  bool changing_ = false;  // a change holds the lock file
  // The nodes the change fetched (or made) so far, which no other process can change.
  std::unordered_set<std::string> checked_;
};

}  // namespace kivp::detail

#endif
