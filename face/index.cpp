/*
 * Forwards index operations to the tree shared by directory and name, passing its own store with
 * each call. Integer keys become fixed-width hex strings, so that the tree's string comparison
 * follows numeric order.
 */
#include "kivp/face/index.hpp"

#include <cstdio>

#include "face/index_tree.h"
#include "kivp/errors.h"
#include "kivp/face/error.hpp"

namespace kivp::detail {

namespace {

// Flipping the top bit puts negative keys below the others: -1 encodes as 7fffffffffffffff, 0 as
// 8000000000000000.
constexpr std::uint64_t kSignBit = std::uint64_t{1} << 63;

}  // namespace

IndexCore::IndexCore(Store& store, std::string_view name) : store_(store), tree_(nullptr) {
  if (store.format() == Format::database) {
    fail(KIVP_FRAMEWORK_ERROR, KIVP_ERR_NO_TARGET_MEDIUM,
         "index " + std::string(name) + " on a store on a database");
  }
  // The tree outlives this object, since the registry never destroys one; cores with equal
  // directory and name share its lock and cached nodes.
  tree_ = &IndexTree::of(store.directory(), name);
}

void IndexCore::put(const std::vector<std::pair<std::string, Id>>& entries) {
  tree_->put(store_, entries);
}

std::optional<Id> IndexCore::get(std::string_view key) { return tree_->get(store_, key); }

bool IndexCore::remove(std::string_view key) { return tree_->remove(store_, key); }

std::vector<std::pair<std::string, Id>> IndexCore::scan(std::string_view from,
                                                        std::optional<std::string_view> to,
                                                        std::size_t limit) {
  return tree_->scan(store_, from, to, limit);
}

std::string IndexCore::encode(std::int64_t key) {
  // Sixteen digits and the terminating zero.
  char digits[17];
  std::snprintf(digits, sizeof digits, "%016llx",
                static_cast<unsigned long long>(static_cast<std::uint64_t>(key) ^ kSignBit));
  return digits;
}

std::int64_t IndexCore::decode(std::string_view key) {
  std::uint64_t value = 0;
  for (char c : key) {
    int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    // Uppercase digits are refused, as encode writes none; sixteen digits of four bits fill value
    // exactly.
    if (digit < 0 || key.size() != 16) {
      fail(KIVP_FRAMEWORK_ERROR, KIVP_ERR_DAMAGED_GROUP_FILE,
           "an integer index key " + std::string(key));
    }
    value = value << 4 | static_cast<std::uint64_t>(digit);
  }
  return static_cast<std::int64_t>(value ^ kSignBit);
}

}  // namespace kivp::detail
