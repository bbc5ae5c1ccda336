// The table-of-contents reader and writer move whole tables in blocks: what they write reads
// back entry for entry in both formats, also across blocks, and a damaged or cut entry
// anywhere in a table is reported at its own index and byte, with nothing after it accepted.
#include "groups/table_of_contents_io.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/raise.h"
#include "kiv/owned.h"
#include "kivp/errors.h"
#include "media/binary_memory_media.h"

namespace {

using kivp_group_file::EntryLayout;

struct LayoutCase {
  const char* name;
  const EntryLayout& (*layout)();
  size_t flagField;  // where entry's flag lies within its bytes
  char damagedFlag;  // a byte there that no writer makes
};

const LayoutCase kLayouts[] = {
    {"Text", &kivp_group_file::TextEntryLayout, 13 + 11, '7'},
    {"Binary", &kivp_group_file::BinaryEntryLayout, 4, '\x07'},
};

// Entry counts around the block of 64 KiB: none, one, and tables of two and more blocks
// in either format.
const uint32_t kCounts[] = {0, 1, 1236, 1237, 4097, 9000};

constexpr int32_t kFirst = 100;  // where the table's entries start in the medium

std::vector<TOCEntry> Entries(uint32_t count) {
  std::vector<TOCEntry> entries;
  for (uint32_t i = 0; i < count; ++i) {
    auto value = static_cast<int32_t>(i);
    entries.push_back({value * 3 - 7, static_cast<uint16_t>(i % 5 == 0 ? KIVP_TOC_DELETED : 0),
                       kFirst + value * 11, value % 977});
  }
  return entries;
}

class TableOfContentsIoTest : public ::testing::TestWithParam<LayoutCase> {
 protected:
  void SetUp() override {
    media_.reset(kivCreateInstanceOf<KIVPBinaryMemoryMedia>(KIV_CLASS_OF(KIVPBinaryMemoryMedia)));
    ASSERT_NE(media_, nullptr);
    media_->kivpInitReadWrite(ev_, "g");
    media_->kivpOpen(ev_);
    ASSERT_FALSE(kivEnvHasException(ev_));
  }

  const EntryLayout& Layout() const { return GetParam().layout(); }

  // The bytes of entries written behind kFirst bytes of padding.
  std::string Written(const std::vector<TOCEntry>& entries) {
    media_->kivpLoadBytes(std::string(kFirst, '.').data(), kFirst);
    media_->kivpSeekPosition(ev_, kFirst);
    kivp_group_file::WriteEntries(ev_, media_.get(), Layout(), entries);
    EXPECT_FALSE(kivEnvHasException(ev_));
    return media_->kivpBytes();
  }

  // Reads count entries from bytes; the indexes and positions accepted go to *accepted.
  bool Read(const std::string& bytes, uint32_t count, std::vector<TOCEntry>* entries,
            std::vector<std::pair<uint32_t, int64_t>>* accepted) {
    media_->kivpLoadBytes(bytes.data(), bytes.size());
    entries->assign(count, TOCEntry{});
    return kivp_group_file::ReadEntries(ev_, media_.get(), Layout(), kFirst, count, entries->data(),
                                        [&](uint32_t index, int64_t position, const TOCEntry&) {
                                          accepted->emplace_back(index, position);
                                          return true;
                                        });
  }

  int64_t PositionOf(uint32_t index) const {
    return kFirst + static_cast<int64_t>(Layout().EntryLength()) * index;
  }

  KIVLocalEnvironment ev_;
  KIVOwned<KIVPBinaryMemoryMedia> media_;
};

bool SameEntry(const TOCEntry& a, const TOCEntry& b) {
  return a.num == b.num && a.flag == b.flag && a.start == b.start && a.len == b.len;
}

TEST_P(TableOfContentsIoTest, WrittenTablesReadBackEntryForEntryAcrossBlocks) {
  for (uint32_t count : kCounts) {
    SCOPED_TRACE(count);
    std::vector<TOCEntry> entries = Entries(count);
    std::string bytes = Written(entries);
    ASSERT_EQ(bytes.size(), static_cast<size_t>(PositionOf(count)));
    std::vector<TOCEntry> read;
    std::vector<std::pair<uint32_t, int64_t>> accepted;
    ASSERT_TRUE(Read(bytes, count, &read, &accepted));
    ASSERT_FALSE(kivEnvHasException(ev_));
    ASSERT_EQ(accepted.size(), count);
    for (uint32_t i = 0; i < count; ++i) {
      ASSERT_TRUE(SameEntry(read[i], entries[i])) << "entry " << i;
      ASSERT_EQ(accepted[i], std::make_pair(i, PositionOf(i)));
    }
    // The medium stands behind the table, where the next write goes.
    if (count > 0) {
      EXPECT_EQ(media_->kivpGetOffset(ev_), PositionOf(count));
    }
  }
}

TEST_P(TableOfContentsIoTest, ADamagedEntryIsReportedAtItsOwnByteAndNothingAfterItIsAccepted) {
  const uint32_t count = 9000;
  for (uint32_t damaged : {0u, 1235u, 1236u, 4096u, 8999u}) {
    SCOPED_TRACE(damaged);
    std::string bytes = Written(Entries(count));
    bytes[static_cast<size_t>(PositionOf(damaged)) + GetParam().flagField] = GetParam().damagedFlag;
    std::vector<TOCEntry> read;
    std::vector<std::pair<uint32_t, int64_t>> accepted;
    EXPECT_FALSE(Read(bytes, count, &read, &accepted));
    EXPECT_TRUE(kivpExceptionPending(ev_, KIVP_FRAMEWORK_ERROR, KIVP_ERR_DAMAGED_GROUP_FILE));
    EXPECT_NE(
        std::string(kivpPendingMessage(ev_)).find("at byte " + std::to_string(PositionOf(damaged))),
        std::string::npos)
        << kivpPendingMessage(ev_);
    EXPECT_EQ(accepted.size(), damaged);
    kivEnvClearException(ev_);
  }
}

TEST_P(TableOfContentsIoTest, ATableTheMediumEndsInsideIsCutShortAtTheFirstIncompleteBlock) {
  const uint32_t count = 3000;
  std::string bytes = Written(Entries(count));
  bytes.resize(static_cast<size_t>(PositionOf(2000)) + 3);
  std::vector<TOCEntry> read;
  std::vector<std::pair<uint32_t, int64_t>> accepted;
  EXPECT_FALSE(Read(bytes, count, &read, &accepted));
  EXPECT_TRUE(kivpExceptionPending(ev_, KIVP_FRAMEWORK_ERROR, KIVP_ERR_DAMAGED_GROUP_FILE));
  EXPECT_NE(std::string(kivpPendingMessage(ev_)).find("cut short"), std::string::npos);
  // Whole blocks before the cut were read and accepted; none of the cut block was.
  EXPECT_LE(accepted.size(), 2000u);
  EXPECT_EQ(accepted.size() % static_cast<size_t>(65536 / Layout().EntryLength()), 0u);
}

TEST_P(TableOfContentsIoTest, AnEntryTheCallerRefusesStopsTheRead) {
  std::string bytes = Written(Entries(50));
  media_->kivpLoadBytes(bytes.data(), bytes.size());
  std::vector<TOCEntry> read(50);
  uint32_t calls = 0;
  bool answer = kivp_group_file::ReadEntries(ev_, media_.get(), Layout(), kFirst, 50, read.data(),
                                             [&](uint32_t index, int64_t, const TOCEntry&) {
                                               ++calls;
                                               if (index < 7) return true;
                                               kivpRaiseFrameworkError(
                                                   ev_, KIVP_ERR_DAMAGED_GROUP_FILE, "refused");
                                               return false;
                                             });
  EXPECT_FALSE(answer);
  EXPECT_EQ(calls, 8u);
  kivEnvClearException(ev_);
}

INSTANTIATE_TEST_SUITE_P(Formats, TableOfContentsIoTest, ::testing::ValuesIn(kLayouts),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
