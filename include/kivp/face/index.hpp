// kivp::Index<Key, T>: a persistent ordered index from keys (std::string or an integer
// type) to objects of class T, for finding objects by key at scale.
//
//   kivp::Index<std::string, Product> byName{store, "products"};
//   byName.insert("tea", product);             // saves product, then files it under "tea"
//   Product* tea = byName.find("tea");         // nullptr when no entry has that key
//   for (auto& [key, id] : byName.range("a", "c")) ...
//
// The index is a B-tree whose nodes are objects of the library's class KIVPIndexNode, each
// in a group of its own, in the store's format; its root node is the store's named root
// name, so it shows in root_names. A look-up reads the groups of one node per level (three
// for a few million entries) and the group of the object found, and keeps the nodes it read
// in memory; it reads a node again when another process changed its file.
//
// Several threads and processes may use one index at once. Changes (insert, erase) of every
// index of a directory are made one at a time, holding the lock file
// "<directory>/kivpindex.lock" (waiting for it as KIVP_RETRY and KIVP_RETRYI say; KIVP_SYSTEM_ERROR
// EACCES when it stays held); a look-up takes no lock and sees each entry as it was before or after
// a change. A change writes new nodes before the nodes that lead to them, so a look-up, and
// the index after a crash, never miss an entry a change did not touch; after a crash in the
// middle of a change of several entries, some of them may be in the index and others not.
// Erasing leaves nodes in place, however empty. A store on a database has no index:
// KIVP_ERR_NO_TARGET_MEDIUM.
#ifndef KIVP_FACE_INDEX_HPP
#define KIVP_FACE_INDEX_HPP

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "kiv/export.h"
#include "kivp/face/id.hpp"
#include "kivp/store.hpp"

namespace kivp {

namespace detail {
class IndexTree;

// The index's operations on keys in their stored form: a string key as it is, an integer
// key as 16 hexadecimal digits of its value with the sign bit flipped, which order as the
// numbers do.
class KIV_EXPORT IndexCore {
 public:
  IndexCore(Store& store, std::string_view name);

  // Files each key under its id, replacing what an equal key names; every node it changes
  // is written once. Throws Error KIVP_ERR_TYPE_NOT_STORABLE for a key holding a zero byte.
  void put(const std::vector<std::pair<std::string, Id>>& entries);
  std::optional<Id> get(std::string_view key);
  bool remove(std::string_view key);
  // The entries with from <= key (< to when to is given), in key order, at most limit.
  std::vector<std::pair<std::string, Id>> scan(std::string_view from,
                                               std::optional<std::string_view> to,
                                               std::size_t limit);
  Store& store() { return store_; }

  static std::string encode(std::int64_t key);
  static std::int64_t decode(std::string_view key);

 private:
  Store& store_;
  IndexTree* tree_;
};
}  // namespace detail

template <typename Key, typename T>
requires(std::same_as<Key, std::string> || std::integral<Key>) class Index {
 public:
  // The index named name in store (its named root), made empty when there is none. The
  // store must outlive the index. Throws Error KIVP_ERR_NO_TARGET_MEDIUM for a store on a database,
  // KIVP_ERR_BAD_OBJECT_REFERENCE when the root name names something that is no index.
  Index(Store& store, std::string_view name) : core_(store, name) {}

  // Saves object (as Store::save does) and files it under key, replacing what key named.
  void insert(const Key& key, T* object) {
    core_.store().save(object);
    core_.put({{Stored(key), core_.store().id(object)}});
  }
  // Files each id under its key; each node changed is written once, so many entries are
  // best given at once.
  void insert(const std::vector<std::pair<Key, Id>>& entries) {
    std::vector<std::pair<std::string, Id>> stored;
    stored.reserve(entries.size());
    for (const auto& [key, id] : entries) stored.emplace_back(Stored(key), id);
    core_.put(stored);
  }
  // The id filed under key, or nothing.
  std::optional<Id> find_id(const Key& key) { return core_.get(Stored(key)); }
  // The object filed under key (loaded as Store::load<T> does), or nullptr.
  T* find(const Key& key) {
    std::optional<Id> id = find_id(key);
    return id ? core_.store().template load<T>(*id) : nullptr;
  }
  // Removes key's entry; false when there was none. The object stays.
  bool erase(const Key& key) { return core_.remove(Stored(key)); }
  // The entries with from <= key < to, in key order, at most limit of them.
  std::vector<std::pair<Key, Id>> range(const Key& from, const Key& to,
                                        std::size_t limit = SIZE_MAX) {
    return Typed(core_.scan(Stored(from), Stored(to), limit));
  }
  // The entries with from <= key, in key order, at most limit of them.
  std::vector<std::pair<Key, Id>> from(const Key& from, std::size_t limit = SIZE_MAX) {
    return Typed(core_.scan(Stored(from), std::nullopt, limit));
  }

 private:
  static std::string Stored(const Key& key) {
    if constexpr (std::same_as<Key, std::string>) {
      return key;
    } else {
      static_assert(sizeof(Key) <= sizeof(std::int64_t) &&
                        (std::is_signed_v<Key> || sizeof(Key) < sizeof(std::int64_t)),
                    "integer keys must fit a 64-bit signed integer");
      return detail::IndexCore::encode(static_cast<std::int64_t>(key));
    }
  }
  static std::vector<std::pair<Key, Id>> Typed(std::vector<std::pair<std::string, Id>>&& found) {
    std::vector<std::pair<Key, Id>> typed;
    typed.reserve(found.size());
    for (auto& [key, id] : found) {
      if constexpr (std::same_as<Key, std::string>) {
        typed.emplace_back(std::move(key), std::move(id));
      } else {
        typed.emplace_back(static_cast<Key>(detail::IndexCore::decode(key)), std::move(id));
      }
    }
    return typed;
  }

  detail::IndexCore core_;
};

}  // namespace kivp

#endif
