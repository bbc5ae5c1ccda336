// Internal: the group objects a thread read during one outer reading operation (a restore,
// an existence test), kept so that every later use of the same group within it costs no
// further read of the cluster.
//
// A kept copy is one read operation's bytes with the object's version read with them, so
// the operation sees one consistent version of each group it reads, whatever writers do
// meanwhile; it is never used across operations. Copies belong to the calling thread
// alone, are kept and used only while the thread is inside a reading operation and no
// writing one (a store or a deletion always reads the object afresh), and all go when the
// outermost reading operation ends or a writing operation begins: they go where the
// thread's copies of group files go. Few and small ones are kept (the last few groups, up
// to a small budget of bytes); a failed read, or a missing group, is not kept.
#ifndef KIVP_RADOS_RADOS_KEPT_GROUPS_H
#define KIVP_RADOS_RADOS_KEPT_GROUPS_H

#include <string>

#include "rados/rados_group_image.h"

// The group's object as the calling thread's reading operation first read it: its kept
// copy, or a read of the cluster (kept when it succeeds); outside a reading operation
// always a read of the cluster.
KIVPRadosRead kivpReadGroupForReader(const KIVPOperation* operation, KIVPRadosPool* pool,
                                     const std::string& group);

// Drops the calling thread's kept copies.
void kivpDropKeptGroups();

#endif
