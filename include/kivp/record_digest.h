// KIVPRecordDigest, what a persistent object keeps of the record it was last read from or
// written as: the record's length and 128 bits computed from its bytes. Two records with
// equal digests are taken to be the same record; a group manager compares digests to tell
// whether an object's record has changed since.
#ifndef KIVP_RECORD_DIGEST_H
#define KIVP_RECORD_DIGEST_H

#include <cstdint>

struct KIVPRecordDigest {
  uint64_t first = 0;
  uint64_t second = 0;
  int64_t length = 0;
  bool operator==(const KIVPRecordDigest&) const = default;
};

#endif
