// Internal: the table of contents of a group's image, as KIVPRados reads it whole (after
// KIVPBinary checked it against the image).
#ifndef KIVP_RADOS_RADOS_GROUP_ENTRIES_H
#define KIVP_RADOS_RADOS_GROUP_ENTRIES_H

#include <cstdint>
#include <vector>

#include "kivp/rados_group_mgr.h"

struct KIVPRados::Entries {
  int32_t tocOffset = 0;
  TOCMeta meta = {0, -1};
  std::vector<TOCEntry> all;

  // The first live entry of offset, as a find takes it, or null; none above the last
  // assigned offset.
  const TOCEntry* Live(int32_t offset) const {
    if (offset > meta.lastAssignedOffset) return nullptr;
    for (const TOCEntry& entry : all) {
      if (entry.num == offset && (entry.flag & KIVP_TOC_DELETED) == 0) return &entry;
    }
    return nullptr;
  }
  // Whether an entry, live or deleted, lists offset.
  bool Lists(int32_t offset) const {
    for (const TOCEntry& entry : all) {
      if (entry.num == offset) return true;
    }
    return false;
  }
};

#endif
