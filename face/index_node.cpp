/*
 * Declares the index node class and its stored fields on the first call; threads calling meanwhile
 * wait until that is done.
 */
#include "face/index_node.h"

#include <mutex>

namespace kivp::detail {

void declare_index_node() {
  static std::once_flag once;
  std::call_once(once, [] {
    Class<IndexNode>("KIVPIndexNode")
        .field("leaf", &IndexNode::leaf)
        .field("keys", &IndexNode::keys)
        .field("ids", &IndexNode::ids)
        .field("high", &IndexNode::high)
        .field("next", &IndexNode::next);
  });
}

}  // namespace kivp::detail
