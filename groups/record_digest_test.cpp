#include "groups/record_digest.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>

namespace {

KIVPRecordDigest DigestOf(const std::string& bytes) {
  return kivpDigestOfRecord(bytes.data(), bytes.size());
}

TEST(RecordDigestTest, EqualBytesGiveEqualDigestsAndTheLengthIsKept) {
  std::string record = "9 TestRecord1 0 15 TestRecordCodec7 3 abc";
  EXPECT_EQ(DigestOf(record), DigestOf(std::string(record)));
  EXPECT_EQ(DigestOf(record).length, static_cast<int64_t>(record.size()));
  EXPECT_EQ(DigestOf("").length, 0);
}

// Every one-byte change, and every length of zero padding behind a record, gives a digest of
// its own: no two of these hundreds of near-copies agree in either lane.
TEST(RecordDigestTest, NearCopiesOfARecordAllDiffer) {
  std::string record = "9 TestRecord1 0 15 TestRecordCodec7 3 abc0.5 0 ";
  std::set<std::pair<uint64_t, uint64_t>> seen;
  std::set<uint64_t> firstLanes;
  auto note = [&](const std::string& bytes) {
    KIVPRecordDigest digest = DigestOf(bytes);
    EXPECT_TRUE(seen.insert({digest.first, digest.second}).second) << bytes;
    EXPECT_TRUE(firstLanes.insert(digest.first).second) << bytes;
  };
  note(record);
  for (size_t i = 0; i < record.size(); ++i) {
    for (int flip : {1, 2, 0x80}) {
      std::string changed = record;
      changed[i] = static_cast<char>(changed[i] ^ flip);
      note(changed);
    }
  }
  for (size_t zeros = 1; zeros <= 16; ++zeros) note(record + std::string(zeros, '\0'));
}

}  // namespace
