/*
 * Pins down the record forms using part 1 of a three-part graph: the exact bytes of the fixed
 * form, a round trip through both forms, and the refusal of damaged input. The decoders report
 * through their returned string, so a test expects "" for success and any other text for a
 * refusal.
 */
#include "packed_record.h"

#include <gtest/gtest.h>

#include <vector>

namespace bench {
namespace {

// The returned copy still points at its successor inside `graph`, and encoding reads that
// successor's id. The caller must therefore keep the graph alive and unresized while it uses the
// part.
Part PartOne(std::vector<Part>* graph) {
  BuildGraph(WorkloadShape{3, 1, 1, false}, graph);
  return (*graph)[1];
}

TEST(PackedRecordTest, FixedRecordOfPartOneIsLittleEndianByteForByte) {
  std::vector<Part> graph;
  Part part = PartOne(&graph);
  std::vector<uint8_t> bytes(kFixedRecordSize);
  EncodeFixedRecord(part, bytes.data());
  const std::vector<uint8_t> expected = {
      0x01, 0x00, 0x00, 0x00,                                         // id 1
      0x33, 0x33, 0x33, 0x33, 0x33, 0x33, 0xE3, 0x3F,                 // x 0.6
      0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0xD5, 0x3F,                 // y 1/3
      0x06, 'p',  'a',  'r',  't',  '-',  '1',                        // name length and name
      0,    0,    0,    0,    0,    0,    0,    0,    0, 0, 0, 0, 0,  // name padding
      1,    0,    0,    0,    2,    0,    0,    0,                    // tags 1, 2
      3,    0,    0,    0,    4,    0,    0,    0,                    // tags 3, 4
      2,    0,    0,    0,                                            // next id 2
  };
  EXPECT_EQ(bytes, expected);
}

TEST(PackedRecordTest, BothFormsReadBackWhatTheyWrote) {
  std::vector<Part> graph;
  Part part = PartOne(&graph);
  uint8_t fixed[kFixedRecordSize];
  EncodeFixedRecord(part, fixed);
  std::string packed;
  AppendPackedRecord(part, &packed);
  // Head, name length, the six letters of "part-1", then tags and next id: 48 bytes.
  EXPECT_EQ(packed.size(), 20u + 2 + 6 + 20);

  Part a, b;
  // Neither value is a valid id, so a decoder that left its output untouched would show up below.
  int32_t next_a = -1, next_b = -1;
  ASSERT_EQ(DecodeFixedRecord(fixed, &a, &next_a), "");
  ASSERT_EQ(DecodePackedRecord({reinterpret_cast<const uint8_t*>(packed.data()), packed.size()}, &b,
                               &next_b),
            "");
  for (const Part* p : {&a, &b}) {
    EXPECT_EQ(p->id, 1);
    EXPECT_EQ(p->x, part.x);
    EXPECT_EQ(p->y, part.y);
    EXPECT_EQ(p->name, "part-1");
    EXPECT_EQ(p->tags, part.tags);
  }
  EXPECT_EQ(next_a, 2);
  EXPECT_EQ(next_b, 2);
}

TEST(PackedRecordTest, DamagedRecordsAreRefused) {
  std::vector<Part> graph;
  Part part = PartOne(&graph);
  uint8_t fixed[kFixedRecordSize];
  EncodeFixedRecord(part, fixed);
  // Offset 20 is the name length byte, right after the 20-byte head; 19 is the largest length
  // accepted.
  fixed[20] = 20;  // a name longer than the room for it
  Part out;
  int32_t next = 0;
  EXPECT_NE(DecodeFixedRecord(fixed, &out, &next), "");

  std::string packed;
  AppendPackedRecord(part, &packed);
  auto bytes = reinterpret_cast<const uint8_t*>(packed.data());
  // 47 bytes pass the minimum of 42 but not the exact size the name length calls for.
  EXPECT_NE(DecodePackedRecord({bytes, packed.size() - 1}, &out, &next), "");
  // Shorter than the minimum, so this is refused before any field is read.
  EXPECT_NE(DecodePackedRecord({bytes, 10}, &out, &next), "");
}

}  // namespace
}  // namespace bench
