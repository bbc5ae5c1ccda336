/*
 * Turns a record's bytes into two 64-bit values: the length seeds both lanes, the words are mixed
 * in, then the lanes are crossed and finished.
 */
#include "groups/record_digest.h"

#include <bit>
#include <cstdint>
#include <cstring>

namespace {

constexpr uint64_t kFirstMultiplier = 0x9E3779B185EBCA87ULL;
constexpr uint64_t kSecondMultiplier = 0xC2B2AE3D27D4EB4FULL;
constexpr uint64_t kThirdMultiplier = 0x165667B19E3779F9ULL;

// Spreads every bit of x over the whole word.
uint64_t Finish(uint64_t x) {
  // Each shift-xor and each odd multiplication can be undone, so two different inputs never give
  // the same result.
  x ^= x >> 33;
  x *= 0xFF51AFD7ED558CCDULL;
  x ^= x >> 33;
  x *= 0xC4CEB9FE1A85EC53ULL;
  x ^= x >> 33;
  return x;
}

}  // namespace

KIVPRecordDigest kivpDigestOfRecord(const void* bytes, size_t length) {
  const auto* data = static_cast<const unsigned char*>(bytes);
  uint64_t first = 0x243F6A8885A308D3ULL ^ (length * kThirdMultiplier);
  uint64_t second = 0x13198A2E03707344ULL + length;
  auto mix = [&](uint64_t word) {
    first = std::rotl(first ^ (word * kFirstMultiplier), 31) * kSecondMultiplier;
    second = std::rotl(second + (word * kThirdMultiplier), 27) * kFirstMultiplier ^ (second >> 29);
  };
  size_t i = 0;
  for (; i + 8 <= length; i += 8) {
    uint64_t word;
    // Copying allows bytes at any alignment.
    std::memcpy(&word, data + i, 8);
    mix(word);
  }
  // With 11 bytes, the loop takes 8 and this step the last 3, zero-filled; only the length in the
  // seeds tells such a tail from real zeros.
  if (i < length) {
    uint64_t word = 0;
    std::memcpy(&word, data + i, length - i);
    mix(word);
  }
  KIVPRecordDigest digest;
  digest.first = Finish(first ^ std::rotl(second, 17));
  digest.second = Finish(second + first * kThirdMultiplier);
  digest.length = static_cast<int64_t>(length);
  return digest;
}
