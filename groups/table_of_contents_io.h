// Internal: the table-of-contents reader and writer. A table's entries lie one behind the
// other at a fixed width, so they are moved in blocks of bytes and run through the format's
// entry layout (groups/table_of_contents_layout.h) in one loop, instead of one medium call
// per field.
#ifndef KIVP_GROUPS_TABLE_OF_CONTENTS_IO_H
#define KIVP_GROUPS_TABLE_OF_CONTENTS_IO_H

#include <cstdint>
#include <functional>
#include <vector>

#include "groups/table_of_contents_layout.h"

class KIVPFileMediaAbstract;

namespace kivp_group_file {

// Reads the count entries stored from firstPosition on media into entries[0..count) and
// hands each, with its index and position, to accept as soon as it is decoded; accept
// answers false with an exception pending to stop. Bytes the layout does not accept, and a
// table that the file's end cuts short, raise (2, KIVP_ERR_DAMAGED_GROUP_FILE); the medium's
// own failures stay as raised. On success the medium stands behind the last entry.
bool ReadEntries(Environment* ev, KIVPFileMediaAbstract* media, const EntryLayout& layout,
                 int64_t firstPosition, uint32_t count, TOCEntry* entries,
                 const std::function<bool(uint32_t, int64_t, const TOCEntry&)>& accept);

// Writes entries at media's position, one behind the other, as the layout encodes them.
void WriteEntries(Environment* ev, KIVPFileMediaAbstract* media, const EntryLayout& layout,
                  const std::vector<TOCEntry>& entries);

}  // namespace kivp_group_file

#endif
