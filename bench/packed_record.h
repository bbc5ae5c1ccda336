// Little-endian record forms of a part, shared by the raw floor and LMDB.
//
// Fixed form (kFixedRecordSize bytes): id (4), x (8), y (8), name length (1), name padded to
// 19 bytes, four tags (4 each), next id (4). Packed form: the same fields with the name's
// length as 2 bytes followed by exactly that many bytes.
#ifndef KIVP_BENCH_PACKED_RECORD_H_
#define KIVP_BENCH_PACKED_RECORD_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "parts_graph.h"

namespace bench {

inline constexpr size_t kFixedRecordSize = 60;

// Writes `part` (whose next must be set) into out[0, kFixedRecordSize). Names longer than
// 19 bytes are cut; the parts graph's names are at most 14.
void EncodeFixedRecord(const Part& part, uint8_t* out);

// Reads a fixed record into `part` (next left alone) and its successor's id into `next_id`.
// Returns "" or a message when the record is damaged.
std::string DecodeFixedRecord(const uint8_t* in, Part* part, int32_t* next_id);

// Appends the packed form of `part` (whose next must be set) to `out`.
void AppendPackedRecord(const Part& part, std::string* out);

// Reads a packed record that must fill `in` exactly. Returns "" or a message.
std::string DecodePackedRecord(std::span<const uint8_t> in, Part* part, int32_t* next_id);

}  // namespace bench

#endif  // KIVP_BENCH_PACKED_RECORD_H_
