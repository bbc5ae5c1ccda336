/*
 * Turns a part into a flat byte record and back, in a fixed and a packed form. Both are built from
 * the same head (id, x, y) and tail (tags, successor id) helpers and differ only in how the name
 * between them is stored. A pointer cannot be persisted, so encoding writes the successor's id and
 * decoding hands that id back for the caller to relink.
 */
#include "packed_record.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace bench {

namespace {

constexpr size_t kFixedNameRoom = 19;

// Shifting instead of copying memory gives the same bytes on any host: 0x01020304 is written as 04
// 03 02 01.
void Put32(uint32_t v, uint8_t* out) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(v >> (8 * i));
}

void Put64(uint64_t v, uint8_t* out) {
  for (int i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t Get32(const uint8_t* in) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(in[i]) << (8 * i);
  return v;
}

uint64_t Get64(const uint8_t* in) {
  uint64_t v = 0;
  // The cast comes before the shift because a promoted byte is only an int, too narrow for shifts
  // up to 56.
  for (int i = 0; i < 8; ++i) v |= static_cast<uint64_t>(in[i]) << (8 * i);
  return v;
}

int32_t GetInt(const uint8_t* in) { return static_cast<int32_t>(Get32(in)); }
double GetDouble(const uint8_t* in) { return std::bit_cast<double>(Get64(in)); }

// id, x, y: the head both forms share.
uint8_t* PutHead(const Part& part, uint8_t* out) {
  Put32(static_cast<uint32_t>(part.id), out);
  Put64(std::bit_cast<uint64_t>(part.x), out + 4);
  Put64(std::bit_cast<uint64_t>(part.y), out + 12);
  return out + 20;
}

const uint8_t* GetHead(const uint8_t* in, Part* part) {
  part->id = GetInt(in);
  part->x = GetDouble(in + 4);
  part->y = GetDouble(in + 12);
  return in + 20;
}

// The four tags and the successor id.
constexpr size_t kTailSize = 4 * kTagCount + 4;

void PutTail(const Part& part, uint8_t* out) {
  for (int t = 0; t < kTagCount; ++t) {
    // Missing tags are written as 0 and those past the fourth are dropped, so a decoded part has
    // exactly four.
    int32_t tag = t < static_cast<int>(part.tags.size()) ? part.tags[t] : 0;
    Put32(static_cast<uint32_t>(tag), out + 4 * t);
  }
  Put32(static_cast<uint32_t>(part.next->id), out + 4 * kTagCount);
}

void GetTail(const uint8_t* in, Part* part, int32_t* next_id) {
  part->tags.resize(kTagCount);
  for (int t = 0; t < kTagCount; ++t) part->tags[t] = GetInt(in + 4 * t);
  *next_id = GetInt(in + 4 * kTagCount);
}

}  // namespace

void EncodeFixedRecord(const Part& part, uint8_t* out) {
  uint8_t* p = PutHead(part, out);
  size_t len = std::min(part.name.size(), kFixedNameRoom);
  *p++ = static_cast<uint8_t>(len);
  // Clearing the whole room first keeps the record independent of what the buffer held before.
  std::memset(p, 0, kFixedNameRoom);
  std::memcpy(p, part.name.data(), len);
  PutTail(part, p + kFixedNameRoom);
}

std::string DecodeFixedRecord(const uint8_t* in, Part* part, int32_t* next_id) {
  const uint8_t* p = GetHead(in, part);
  size_t len = *p++;
  // Checked before the name is read, since a larger length would run into the tail. By now id, x
  // and y of the part are already overwritten.
  if (len > kFixedNameRoom) return "a fixed record's name length is " + std::to_string(len);
  part->name.assign(reinterpret_cast<const char*>(p), len);
  GetTail(p + kFixedNameRoom, part, next_id);
  return "";
}

void AppendPackedRecord(const Part& part, std::string* out) {
  size_t len = std::min<size_t>(part.name.size(), 0xFFFF);
  size_t start = out->size();
  out->resize(start + 20 + 2 + len + kTailSize);
  // The pointer is taken after the resize, which may move the buffer.
  auto* p = reinterpret_cast<uint8_t*>(out->data()) + start;
  p = PutHead(part, p);
  p[0] = static_cast<uint8_t>(len);
  p[1] = static_cast<uint8_t>(len >> 8);
  std::memcpy(p + 2, part.name.data(), len);
  PutTail(part, p + 2 + len);
}

std::string DecodePackedRecord(std::span<const uint8_t> in, Part* part, int32_t* next_id) {
  // 42 bytes is a record with an empty name; anything shorter might not even hold the length bytes
  // read below.
  if (in.size() < 20 + 2 + kTailSize) return "a packed record is too short";
  const uint8_t* p = GetHead(in.data(), part);
  size_t len = p[0] | static_cast<size_t>(p[1]) << 8;
  // A six-letter name needs exactly 20 + 2 + 6 + 20 = 48 bytes, so both truncated and trailing
  // data are refused.
  if (in.size() != 20 + 2 + len + kTailSize) return "a packed record's length does not match";
  part->name.assign(reinterpret_cast<const char*>(p + 2), len);
  GetTail(p + 2 + len, part, next_id);
  return "";
}

}  // namespace bench
