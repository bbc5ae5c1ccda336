/*
 * Spreads root names over the buckets and registers the stored fields of the root table class.
 */
#include "face/root_table.h"

#include <mutex>

namespace kivp::detail {

uint32_t root_bucket(std::string_view name) {
  uint32_t hash = 2166136261u;
  for (char c : name) {
    // Unsigned, so bytes above 127 hash alike whether char is signed or not; "a" gives bucket 44.
    hash ^= static_cast<unsigned char>(c);
    hash *= 16777619u;
  }
  return hash % kRootBuckets;
}

void declare_root_table() {
  static std::once_flag once;
  std::call_once(once, [] {
    Class<RootTable>("KIVPRootTable")
        .field("names", &RootTable::names)
        .field("ids", &RootTable::ids);
  });
}

}  // namespace kivp::detail
