#include "face/index_tree.h"

#include <algorithm>
#include <cassert>
#include <map>

#include "kivp/errors.h"
#include "kivp/face/error.hpp"
#include "kivp/store.hpp"

namespace kivp::detail {

namespace {

constexpr char kLockName[] = "kivpindex.lock";
constexpr char kLockMarker[] = "kivp: held while a process changes an index\n";

// Taken before a tree's own lock by every change, so that the threads of the process make
// one change of any index at a time: the lock file admits one open of it at a time, also
// within a process, and would turn a second thread away after the retries.
std::mutex& ChangeLock() {
  static auto* lock = new std::mutex();
  return *lock;
}

// Where key lies among keys: the last entry not above it (0 when every entry is above it).
std::size_t ChildOf(const std::vector<std::string>& keys, std::string_view key) {
  auto above = std::upper_bound(keys.begin(), keys.end(), key);
  return above == keys.begin() ? 0 : static_cast<std::size_t>(above - keys.begin()) - 1;
}

}  // namespace

class IndexTree::Hold {
 public:
  explicit Hold(IndexTree& tree) : tree_(tree), held_(tree.lock_) {
    tree_.holder_ = std::this_thread::get_id();
  }
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;
  ~Hold() { tree_.holder_ = std::thread::id(); }

 private:
  IndexTree& tree_;
  std::lock_guard<std::mutex> held_;
};

// Marks the tree as changed under the lock file for the life of one change.
class IndexTree::Changing {
 public:
  explicit Changing(IndexTree& tree) : tree_(tree) { tree_.changing_ = true; }
  Changing(const Changing&) = delete;
  Changing& operator=(const Changing&) = delete;
  ~Changing() {
    tree_.changing_ = false;
    tree_.checked_.clear();
  }

 private:
  IndexTree& tree_;
};

IndexTree& IndexTree::of(const std::string& directory, std::string_view name) {
  declare_index_node();
  // Guards the map. Trees are never destroyed: indexes may end and begin in any order.
  static std::mutex registryLock;
  static auto* registry = new std::map<std::pair<std::string, std::string>, IndexTree*>();
  std::lock_guard<std::mutex> hold(registryLock);
  IndexTree*& tree = (*registry)[{directory, std::string(name)}];
  if (tree == nullptr) tree = new IndexTree(directory, name);
  return *tree;
}

IndexTree::IndexTree(const std::string& directory, std::string_view name)
    : name_(name), lockPath_(directory + "/" + kLockName) {}

void IndexTree::ExpectHeld() const { assert(holder_ == std::this_thread::get_id()); }

IndexNode* IndexTree::Fetch(Store& store, const std::string& id) {
  ExpectHeld();
  // A change holds the lock file: what it fetched once no other process changes.
  if (changing_ && checked_.count(id) != 0) return nodes_.at(id).node;
  Id parsed = Id::parse(id);
  FileVersion now = VersionOf(GroupFilePath(parsed.group_name()));
  auto found = nodes_.find(id);
  if (found != nodes_.end()) {
    if (found->second.version == now) {
      if (changing_) checked_.insert(id);
      return found->second.node;
    }
    Forget(id);
  }
  IndexNode* node = store.load<IndexNode>(parsed);
  if (node->keys.size() != node->ids.size() || (!node->leaf && node->keys.empty())) {
    fail(KIVP_FRAMEWORK_ERROR, KIVP_ERR_DAMAGED_GROUP_FILE,
         "the index node " + id + " holds " + std::to_string(node->keys.size()) + " keys and " +
             std::to_string(node->ids.size()) + " ids");
  }
  nodes_[id] = Cached{node, now};
  if (changing_) checked_.insert(id);
  return node;
}

IndexNode* IndexTree::Root(Store& store, bool create) {
  ExpectHeld();
  if (rootId_.empty()) {
    std::optional<Id> id = store.root_id(name_);
    if (id) {
      rootId_ = id->str();
    } else if (!create) {
      return nullptr;
    } else {
      // The caller holds the lock file: no other process makes the root meanwhile.
      auto* node = make<IndexNode>();
      try {
        store.place_new(node);
        store.save_only(node);
        store.set_root(name_, node);
      } catch (...) {
        destroy(node);
        throw;
      }
      rootId_ = store.id(node).str();
      nodes_[rootId_] = Cached{node, VersionOf(GroupFilePath(store.id(node).group_name()))};
    }
  }
  return Fetch(store, rootId_);
}

IndexNode* IndexTree::FetchOnce(Store& store, const std::string& id,
                                std::unordered_set<std::string>& seen) {
  if (!seen.insert(id).second) {
    fail(KIVP_FRAMEWORK_ERROR, KIVP_ERR_DAMAGED_GROUP_FILE,
         "the index " + name_ + " leads back to its node " + id);
  }
  return Fetch(store, id);
}

std::vector<IndexTree::Step> IndexTree::Descend(Store& store, std::string_view key) {
  ExpectHeld();
  std::vector<Step> path;
  std::unordered_set<std::string> seen;
  std::string id = rootId_;
  IndexNode* node = FetchOnce(store, id, seen);
  for (;;) {
    // A split another process made after this node's parent was read.
    while (!node->next.empty() && key >= node->high) {
      id = node->next;
      node = FetchOnce(store, id, seen);
    }
    path.push_back({node, id});
    if (node->leaf) return path;
    id = node->ids[ChildOf(node->keys, key)];
    node = FetchOnce(store, id, seen);
  }
}

IndexTree::Step IndexTree::Make(Store& store, bool leaf, Change& change) {
  auto* node = make<IndexNode>();
  node->leaf = leaf;
  try {
    store.place_new(node);
  } catch (...) {
    destroy(node);
    throw;
  }
  Step step{node, store.id(node).str()};
  change.made.push_back(step);
  // Not written yet: its file is absent until the change ends.
  nodes_[step.id] = Cached{node, FileVersion{}};
  checked_.insert(step.id);
  return step;
}

void IndexTree::Insert(Store& store, const std::string& key, const std::string& id,
                       Change& change) {
  ExpectHeld();
  std::vector<Step> path = Descend(store, key);
  IndexNode& leaf = *path.back().node;
  auto at = std::lower_bound(leaf.keys.begin(), leaf.keys.end(), key);
  auto where = static_cast<std::ptrdiff_t>(at - leaf.keys.begin());
  if (at != leaf.keys.end() && *at == key) {
    if (leaf.ids[where] == id) return;
    leaf.ids[where] = id;
  } else {
    const bool last = at == leaf.keys.end();
    leaf.keys.insert(at, key);
    leaf.ids.insert(leaf.ids.begin() + where, id);
    change.changed.emplace(path.back().node, path.back().id);
    Split(store, path, last, change);
    return;
  }
  change.changed.emplace(path.back().node, path.back().id);
}

void IndexTree::Split(Store& store, std::vector<Step>& path, bool last, Change& change) {
  ExpectHeld();
  for (std::size_t level = path.size(); level-- > 0;) {
    IndexNode& node = *path[level].node;
    if (node.keys.size() <= kMostEntries) return;
    // Keys that come in order fill the last node of a level: it keeps all but the newest.
    const std::size_t kept =
        last && node.next.empty() ? node.keys.size() - 1 : node.keys.size() / 2;
    const auto half = static_cast<std::ptrdiff_t>(kept);
    // The root stays where its named root says: its halves move to two new nodes.
    const bool root = level == 0;
    Step lower = root ? Make(store, node.leaf, change) : path[level];
    Step upper = Make(store, node.leaf, change);
    upper.node->keys.assign(node.keys.begin() + half, node.keys.end());
    upper.node->ids.assign(node.ids.begin() + half, node.ids.end());
    upper.node->high = node.high;
    upper.node->next = node.next;
    if (root) {
      lower.node->keys.assign(node.keys.begin(), node.keys.begin() + half);
      lower.node->ids.assign(node.ids.begin(), node.ids.begin() + half);
    } else {
      node.keys.resize(static_cast<std::size_t>(half));
      node.ids.resize(static_cast<std::size_t>(half));
    }
    lower.node->high = upper.node->keys.front();
    lower.node->next = upper.id;
    if (root) {
      node.leaf = false;
      node.keys = {std::string(), upper.node->keys.front()};
      node.ids = {lower.id, upper.id};
      node.high.clear();
      node.next.clear();
      change.changed.emplace(&node, path[0].id);
      return;
    }
    IndexNode& parent = *path[level - 1].node;
    const std::string& low = upper.node->keys.front();
    auto at = std::upper_bound(parent.keys.begin(), parent.keys.end(), low);
    last = at == parent.keys.end();
    parent.ids.insert(parent.ids.begin() + (at - parent.keys.begin()), upper.id);
    parent.keys.insert(at, low);
    change.changed.emplace(path[level - 1].node, path[level - 1].id);
  }
}

void IndexTree::Write(Store& store, const std::vector<Step>& steps) {
  ExpectHeld();
  if (steps.empty()) return;
  // One store writes them all, the disk waited for once per round of groups rather than
  // once per node: the first carries the others as registered pointers while it is stored.
  IndexNode* carrier = steps.front().node;
  std::size_t carried = 1;
  auto unregister = [&] {
    CallEnvironment ev;
    while (carried > 1) carrier->kivpUnRegisterPersistentPointer(ev, steps[--carried].node);
  };
  try {
    CallEnvironment ev;
    for (; carried < steps.size(); ++carried) {
      carrier->kivpRegisterPersistentPointer(ev, steps[carried].node);
      ev.check("change index " + name_);
    }
    store.save(carrier);
  } catch (...) {
    unregister();
    throw;
  }
  unregister();
  for (const Step& step : steps) {
    nodes_[step.id].version = VersionOf(GroupFilePath(Id::parse(step.id).group_name()));
  }
}

void IndexTree::Write(Store& store, Change& change) {
  ExpectHeld();
  // New nodes first: until the nodes that lead to them are written, nothing reaches them.
  // The changed ones may then be written in any order: each stays whole, and a node that
  // split already names its new neighbour.
  Write(store, change.made);
  std::unordered_set<const IndexNode*> made;
  for (const Step& step : change.made) made.insert(step.node);
  std::vector<Step> changed;
  for (const auto& [node, id] : change.changed) {
    if (made.count(node) == 0) changed.push_back({node, id});
  }
  Write(store, changed);
}

void IndexTree::Forget(const std::string& id) noexcept {
  ExpectHeld();
  auto found = nodes_.find(id);
  if (found == nodes_.end()) return;
  destroy(found->second.node);
  nodes_.erase(found);
  checked_.erase(id);
}

void IndexTree::Abandon(const Change& change) noexcept {
  ExpectHeld();
  for (const Step& step : change.made) Forget(step.id);
  for (const auto& [node, id] : change.changed) Forget(id);
}

void IndexTree::put(Store& store, const std::vector<std::pair<std::string, Id>>& entries) {
  for (const auto& [key, id] : entries) {
    if (key.find('\0') != std::string::npos) {
      fail(KIVP_FRAMEWORK_ERROR, KIVP_ERR_TYPE_NOT_STORABLE, "index key holding a zero byte");
    }
  }
  std::lock_guard<std::mutex> oneChange(ChangeLock());
  Hold hold(*this);
  LockFile file(lockPath_, kLockMarker, "change index " + name_);
  Changing marked(*this);
  // In key order, each node is changed in one stretch (the last of equal keys wins).
  std::vector<const std::pair<std::string, Id>*> sorted;
  sorted.reserve(entries.size());
  for (const auto& entry : entries) sorted.push_back(&entry);
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const auto* a, const auto* b) { return a->first < b->first; });
  Change change;
  try {
    Root(store, true);
    for (const auto* entry : sorted) Insert(store, entry->first, entry->second.str(), change);
    Write(store, change);
  } catch (...) {
    Abandon(change);
    throw;
  }
}

bool IndexTree::remove(Store& store, std::string_view key) {
  std::lock_guard<std::mutex> oneChange(ChangeLock());
  Hold hold(*this);
  LockFile file(lockPath_, kLockMarker, "change index " + name_);
  Changing marked(*this);
  Change change;
  try {
    if (Root(store, false) == nullptr) return false;
    std::vector<Step> path = Descend(store, key);
    IndexNode& leaf = *path.back().node;
    auto at = std::lower_bound(leaf.keys.begin(), leaf.keys.end(), key);
    if (at == leaf.keys.end() || *at != key) return false;
    leaf.ids.erase(leaf.ids.begin() + (at - leaf.keys.begin()));
    leaf.keys.erase(at);
    change.changed.emplace(path.back().node, path.back().id);
    Write(store, change);
  } catch (...) {
    Abandon(change);
    throw;
  }
  return true;
}

std::optional<Id> IndexTree::get(Store& store, std::string_view key) {
  Hold hold(*this);
  if (Root(store, false) == nullptr) return std::nullopt;
  const IndexNode& leaf = *Descend(store, key).back().node;
  auto at = std::lower_bound(leaf.keys.begin(), leaf.keys.end(), key);
  if (at == leaf.keys.end() || *at != key) return std::nullopt;
  return Id::parse(leaf.ids[static_cast<std::size_t>(at - leaf.keys.begin())]);
}

std::vector<std::pair<std::string, Id>> IndexTree::scan(Store& store, std::string_view from,
                                                        std::optional<std::string_view> to,
                                                        std::size_t limit) {
  Hold hold(*this);
  std::vector<std::pair<std::string, Id>> found;
  if (limit == 0 || Root(store, false) == nullptr) return found;
  Step first = Descend(store, from).back();
  std::unordered_set<std::string> seen{first.id};
  const IndexNode* leaf = first.node;
  for (;;) {
    auto at = std::lower_bound(leaf->keys.begin(), leaf->keys.end(), from);
    for (auto i = static_cast<std::size_t>(at - leaf->keys.begin()); i < leaf->keys.size(); ++i) {
      if (to && leaf->keys[i] >= *to) return found;
      found.emplace_back(leaf->keys[i], Id::parse(leaf->ids[i]));
      if (found.size() == limit) return found;
    }
    if (leaf->next.empty()) return found;
    leaf = FetchOnce(store, leaf->next, seen);
    if (!leaf->leaf) {
      fail(KIVP_FRAMEWORK_ERROR, KIVP_ERR_DAMAGED_GROUP_FILE,
           "the index " + name_ + " chains a leaf to an inner node");
    }
  }
}

}  // namespace kivp::detail
