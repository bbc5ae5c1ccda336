#include "groups/table_of_contents_check.h"

#include <algorithm>
#include <cstdint>

// Both checks order the live entries once (by offset, then by record start) and compare
// neighbours; a table in the order its writer leaves it is already sorted, so the usual
// cost is one pass and one vector, with no allocation per entry.
std::optional<size_t> kivpFirstContradictingEntry(const std::vector<TOCEntry>& entries) {
  std::vector<size_t> live;
  live.reserve(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    if ((entries[i].flag & KIVP_TOC_DELETED) == 0) live.push_back(i);
  }
  auto sortBy = [&](auto less) {
    if (!std::is_sorted(live.begin(), live.end(), less)) std::sort(live.begin(), live.end(), less);
  };
  // Ties go by index, so that of entries listing one offset the second one counts: the
  // first a scan in file order finds contradicting an earlier one.
  sortBy([&](size_t a, size_t b) {
    return entries[a].num != entries[b].num ? entries[a].num < entries[b].num : a < b;
  });
  std::optional<size_t> first;
  auto note = [&](size_t index) {
    if (!first || index < *first) first = index;
  };
  for (size_t k = 1; k < live.size(); ++k) {
    if (entries[live[k - 1]].num == entries[live[k]].num) note(live[k]);
  }
  if (first) return first;
  std::erase_if(live, [&](size_t i) { return entries[i].len <= 0; });
  sortBy([&](size_t a, size_t b) {
    return entries[a].start != entries[b].start ? entries[a].start < entries[b].start : a < b;
  });
  for (size_t k = 1; k < live.size(); ++k) {
    const TOCEntry& before = entries[live[k - 1]];
    if (static_cast<int64_t>(before.start) + before.len > entries[live[k]].start) {
      note(std::max(live[k - 1], live[k]));
    }
  }
  return first;
}
