/*
 * Checks that a KIVBuf hands out zeroed elements at fixed distances, closes the gap after a
 * deletion, answers null outside its range and takes the initial count as a hint only. Each test
 * gets a fresh buffer from the fixture and calls kivBufInit before adding elements, since that
 * sets the element size. The helpers write and read int32 values by position, so the numbers left
 * show what a deletion removed.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <vector>

#include "kiv/buf.h"

namespace {

// A KIVBuf made through its class, as the framework makes it, ended by the fixture.
class BufferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    buf_ = kivCreateInstanceOf<KIVBuf>(KIV_CLASS_OF(KIVBuf));
    // A fatal failure in SetUp keeps the test body from running on a null buffer.
    ASSERT_NE(buf_, nullptr);
  }
  void TearDown() override { kivDestroyObject(buf_); }

  // Appends count int32 elements holding 0, 1, 2, ...
  void fillNumbered(long count) {
    buf_->kivBufInit(count, sizeof(int32_t));
    for (long i = 0; i < count; ++i) {
      auto* element = static_cast<int32_t*>(buf_->kivBufNewElement(i));
      // Inside a helper this ends only the helper: the failure is recorded and the calling test
      // goes on.
      ASSERT_NE(element, nullptr);
      *element = static_cast<int32_t>(i);
    }
  }

  std::vector<int32_t> contents() {
    std::vector<int32_t> values;
    for (long i = 0; i < buf_->kivBufCount(); ++i) {
      values.push_back(*static_cast<int32_t*>(buf_->kivBufElement(i)));
    }
    return values;
  }

  KIVBuf* buf_ = nullptr;
};

bool allZero(const void* block, size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(block);
  for (size_t i = 0; i < size; ++i) {
    if (bytes[i] != 0) return false;
  }
  return true;
}

TEST_F(BufferTest, InitLeavesAnEmptyBuffer) {
  buf_->kivBufInit(8, 16);
  EXPECT_EQ(buf_->kivBufCount(), 0);
  EXPECT_EQ(buf_->kivBufElement(0), nullptr);
}

TEST_F(BufferTest, NewElementIsZeroFilledEvenWhereOldDataLay) {
  constexpr long kSize = 24;
  buf_->kivBufInit(2, kSize);
  // Each round leaves 0xAB bytes where the next round's element will lie, so the later rounds pass
  // only if appending clears the bytes itself.
  for (int round = 0; round < 3; ++round) {
    void* element = buf_->kivBufNewElement(0);
    ASSERT_NE(element, nullptr);
    EXPECT_TRUE(allZero(element, kSize)) << "round " << round;
    std::memset(element, 0xAB, kSize);
    buf_->kivBufDeleteElement(0);
  }
  // Re-initialising a used buffer: new elements are zero too.
  std::memset(buf_->kivBufNewElement(0), 0xCD, kSize);
  buf_->kivBufInit(2, kSize);
  EXPECT_EQ(buf_->kivBufCount(), 0);
  EXPECT_TRUE(allZero(buf_->kivBufNewElement(0), kSize));
}

TEST_F(BufferTest, ElementsAreElementSizeApartAndIndependent) {
  constexpr long kSize = 12;
  buf_->kivBufInit(0, kSize);
  for (int i = 0; i < 3; ++i) ASSERT_NE(buf_->kivBufNewElement(i), nullptr);
  auto* first = static_cast<unsigned char*>(buf_->kivBufElement(0));
  // Nothing is added or deleted in this loop, so first stays valid; the elements lie at offsets 0,
  // 12 and 24.
  for (long i = 0; i < 3; ++i) {
    EXPECT_EQ(static_cast<unsigned char*>(buf_->kivBufElement(i)), first + i * kSize);
  }
  std::memset(buf_->kivBufElement(1), 0xFF, kSize);
  EXPECT_TRUE(allZero(buf_->kivBufElement(0), kSize));
  EXPECT_TRUE(allZero(buf_->kivBufElement(2), kSize));
}

// An index to delete from the values 0 to 4, and what must be left.
struct DeleteCase {
  long index;
  std::vector<int32_t> remaining;
};

std::ostream& operator<<(std::ostream& out, const DeleteCase& c) {
  return out << "delete " << c.index;
}

class BufferDeleteTest : public BufferTest, public ::testing::WithParamInterface<DeleteCase> {};

// The first, a middle and the last index, then three outside the range, which must change nothing.
INSTANTIATE_TEST_SUITE_P(Positions, BufferDeleteTest,
                         ::testing::Values(DeleteCase{0, {1, 2, 3, 4}}, DeleteCase{2, {0, 1, 3, 4}},
                                           DeleteCase{4, {0, 1, 2, 3}},
                                           DeleteCase{-1, {0, 1, 2, 3, 4}},
                                           DeleteCase{5, {0, 1, 2, 3, 4}},
                                           DeleteCase{1000, {0, 1, 2, 3, 4}}));

TEST_P(BufferDeleteTest, DeleteRenumbersTheRestWithoutGaps) {
  fillNumbered(5);
  buf_->kivBufDeleteElement(GetParam().index);
  EXPECT_EQ(contents(), GetParam().remaining);
  long count = static_cast<long>(GetParam().remaining.size());
  EXPECT_EQ(buf_->kivBufCount(), count);
  EXPECT_EQ(buf_->kivBufElement(count), nullptr);
}

TEST_F(BufferTest, ReservationBeyondAnyMemoryIsOnlyAHint) {
  // With a 64-bit long, LONG_MAX / 8 + 1 elements of 8 bytes come to 2^63 bytes, one more than a
  // long can hold, and LONG_MAX elements would wrap even a size_t.
  for (long count : {LONG_MAX, LONG_MAX / 8 + 1}) {
    buf_->kivBufInit(count, 8);
    EXPECT_EQ(buf_->kivBufCount(), 0);
    ASSERT_NE(buf_->kivBufNewElement(0), nullptr) << count;
    EXPECT_EQ(buf_->kivBufCount(), 1);
  }
}

TEST_F(BufferTest, ElementOutOfRangeIsNull) {
  fillNumbered(3);
  for (long n : {-1L, 3L, 4L, 1L << 40}) EXPECT_EQ(buf_->kivBufElement(n), nullptr) << n;
  EXPECT_NE(buf_->kivBufElement(2), nullptr);
}

TEST_F(BufferTest, GrowsFarPastItsReservation) {
  // Growth from 4 reserved elements to 10000 makes the storage move; the values read back show
  // that each move kept the contents.
  constexpr long kCount = 10000;
  buf_->kivBufInit(4, sizeof(int32_t));
  for (long i = 0; i < kCount; ++i) {
    *static_cast<int32_t*>(buf_->kivBufNewElement(i)) = static_cast<int32_t>(i * 7);
  }
  ASSERT_EQ(buf_->kivBufCount(), kCount);
  for (long i = 0; i < kCount; ++i) {
    ASSERT_EQ(*static_cast<int32_t*>(buf_->kivBufElement(i)), i * 7) << i;
  }
}

TEST_F(BufferTest, DeletingEveryElementEmptiesTheBuffer) {
  fillNumbered(4);
  // Deletes from the end, so n - 1 is a valid index at every step.
  for (long n = buf_->kivBufCount(); n > 0; --n) buf_->kivBufDeleteElement(n - 1);
  EXPECT_EQ(buf_->kivBufCount(), 0);
  EXPECT_EQ(buf_->kivBufElement(0), nullptr);
  ASSERT_NE(buf_->kivBufNewElement(0), nullptr);
  EXPECT_EQ(buf_->kivBufCount(), 1);
}

}  // namespace
