// Internal: what a sound table of contents holds beyond what each of its entries says on
// its own, for both group-file formats.
#ifndef KIVP_GROUPS_TABLE_OF_CONTENTS_CHECK_H
#define KIVP_GROUPS_TABLE_OF_CONTENTS_CHECK_H

#include <cstddef>
#include <optional>
#include <vector>

#include "kivp/ascii_group_mgr.h"

// The index of the first live entry that contradicts another live one, or nothing when
// they agree: a group offset listed live twice (a deletion would mark one entry and leave
// the object alive through the other), or a record that overlaps another live record (a
// changed position would have one object restore another's data). No writer makes either.
std::optional<size_t> kivpFirstContradictingEntry(const std::vector<TOCEntry>& entries);

#endif
