// Internal: how one group-file format lays out an entry of its table of contents. An
// entry has a fixed width, so it is encoded into and decoded from bytes in memory, without
// the medium: the format's own entry methods read or write one entry's bytes and hand
// them to the layout, and the table-of-contents reader and writer
// (groups/table_of_contents_io.h) run whole tables through it in a loop.
#ifndef KIVP_GROUPS_TABLE_OF_CONTENTS_LAYOUT_H
#define KIVP_GROUPS_TABLE_OF_CONTENTS_LAYOUT_H

#include <cstdint>

#include "kiv/environment.h"
#include "kivp/ascii_group_mgr.h"

namespace kivp_group_file {

class EntryLayout {
 public:
  virtual ~EntryLayout() = default;
  // Bytes of one entry.
  virtual int32_t EntryLength() const = 0;
  // Decodes the EntryLength() bytes of the entry stored at position into *entry. Bytes no
  // writer makes (a field that is not a number, a flag neither live nor deleted) raise
  // (2, KIVP_ERR_DAMAGED_GROUP_FILE) naming position, and leave *entry unchanged.
  virtual bool Decode(Environment* ev, const char* bytes, int64_t position,
                      TOCEntry* entry) const = 0;
  // Encodes entry into the EntryLength() bytes at bytes.
  virtual void Encode(const TOCEntry& entry, char* bytes) const = 0;
};

// The text format's entry line (groups/text_group_format.cpp) and the binary format's
// four little-endian words (groups/binary_group_format.cpp).
const EntryLayout& TextEntryLayout();
const EntryLayout& BinaryEntryLayout();

// The layout manager's entry methods use when they are the library's own (manager is a
// KIVPAscii or a KIVPBinary itself), so that whole tables may go through it; null for a
// subclass, whose entry methods are called one entry at a time.
const EntryLayout* OwnEntryLayout(const KIVPAscii* manager);

}  // namespace kivp_group_file

#endif
