// KIVPRecordDigest, what a persistent object keeps of the record it was last read from or
// written as: the record's length and 128 bits computed from its bytes. Two records with
// equal digests are taken to be the same record; a group manager compares digests to tell
// whether an object's record has changed since.
#ifndef KIVP_RECORD_DIGEST_H
#define KIVP_RECORD_DIGEST_H

#include <cstdint>

// A record's digest; equal digests stand for equal records.
struct KIVPRecordDigest {
  uint64_t first = 0;   // the first 64 of the 128 bits computed from the bytes
  uint64_t second = 0;  // the other 64
  int64_t length = 0;   // the record's length in bytes
  // Equal when all three are.
  bool operator==(const KIVPRecordDigest&) const = default;
};

#endif
