#include "groups/table_of_contents_check.h"

#include <algorithm>
#include <cstdint>
#include <unordered_set>

std::optional<size_t> kivpFirstContradictingEntry(const std::vector<TOCEntry>& entries) {
  std::unordered_set<int32_t> offsets;
  std::vector<size_t> live;
  for (size_t i = 0; i < entries.size(); ++i) {
    if ((entries[i].flag & KIVP_TOC_DELETED) != 0) continue;
    if (!offsets.insert(entries[i].num).second) return i;
    if (entries[i].len > 0) live.push_back(i);
  }
  std::sort(live.begin(), live.end(),
            [&](size_t a, size_t b) { return entries[a].start < entries[b].start; });
  std::optional<size_t> first;
  for (size_t k = 1; k < live.size(); ++k) {
    const TOCEntry& before = entries[live[k - 1]];
    if (static_cast<int64_t>(before.start) + before.len > entries[live[k]].start) {
      size_t later = std::max(live[k - 1], live[k]);
      if (!first || later < *first) first = later;
    }
  }
  return first;
}
