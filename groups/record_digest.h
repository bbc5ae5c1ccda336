// The digest of a record's bytes (kivp/record_digest.h).
#ifndef KIVP_GROUPS_RECORD_DIGEST_H
#define KIVP_GROUPS_RECORD_DIGEST_H

#include <cstddef>

#include "framework/back_end_api.h"
#include "kivp/record_digest.h"

// The digest of the length bytes at bytes. Two independent 64-bit lanes run over the
// bytes eight at a time; the length is part of the digest, so a record and the same record
// with zero bytes behind it differ.
KIVP_BACK_END_API KIVPRecordDigest kivpDigestOfRecord(const void* bytes, size_t length);

#endif
