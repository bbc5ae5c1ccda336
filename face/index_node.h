// KIVPIndexNode, a node of a kivp::Index, each kept in a group of its own. Internal to
// face/.
#ifndef KIVP_FACE_INDEX_NODE_H
#define KIVP_FACE_INDEX_NODE_H

#include <string>
#include <vector>

#include "kivp/face/class.hpp"

namespace kivp::detail {

// Entries in key order. In a leaf, ids[i] is the object filed under keys[i]; in an inner
// node, ids[i] is the node holding the keys from keys[i] up to keys[i + 1] (keys[0] is
// the empty string, below every key). Ids rather than references, so that reading a node
// reads nothing it leads to.
//
// A node that split keeps the lower half and names the node of the upper half in next,
// whose lowest key is high: every key from high up lies at next or beyond. A reader that
// comes to a node by a parent written before the split follows next, so no entry is ever
// out of reach; the leaves, chained by next, hold every entry in order.
struct IndexNode : Persistent {
  bool leaf = true;
  std::vector<std::string> keys;
  std::vector<std::string> ids;
  std::string high;
  std::string next;  // "" for the last node of its level
};

// Declares KIVPIndexNode, once per process.
void declare_index_node();

}  // namespace kivp::detail

#endif
