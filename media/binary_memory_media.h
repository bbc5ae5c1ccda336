// KIVPBinaryMemoryMedia, the binary medium over a buffer in memory instead of a file: the
// same primitives, so the same bytes, as KIVPBinaryFileMedia writes into a binary group
// file. A group manager whose records live elsewhere than in a file (a database row)
// encodes and decodes each record with it, and a binary group file's store encodes its
// records with it before it writes them.
//
// The medium name given to kivpInitReadWrite is the group's name, which a relative
// object reference read from the buffer takes as its group. kivpOpen keeps what the
// buffer holds and goes to its start; a write at the position overwrites or extends it,
// a seek past the end is allowed and a write there fills the gap with zeros. The end of
// the buffer behaves as the end of a file: a read that gets nothing raises KIVP_SYSTEM_ERROR 0.
// Every operation on a medium that is not open raises (1, EBADF); lines, which no record holds,
// are not supported. The medium takes no lock: one group manager on one thread uses it.
#ifndef KIVP_MEDIA_BINARY_MEMORY_MEDIA_H
#define KIVP_MEDIA_BINARY_MEMORY_MEDIA_H

#include "framework/back_end_api.h"
#include "kivp/binary_file_media.h"
#include "media/memory_media.h"

class KIVP_BACK_END_API KIVPBinaryMemoryMedia : public KIVPMemoryMediaOf<KIVPBinaryFileMedia> {};

KIV_DECLARE_CLASS(KIVPBinaryMemoryMedia)

#endif
