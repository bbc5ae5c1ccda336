// Binary group files are input as much as text ones: the binary format's own damages,
// each applied by the tests of group_file_damage_test.cpp, are refused without an
// allocation the file cannot back.
#include <gtest/gtest.h>

#include <string>

#include "binary_group_file.h"
#include "group_file_cases.h"
#include "kivp/errors.h"

namespace {

using namespace std::string_literals;

// Field f (0 num, 1 flag, 2 start, 3 len) of entry i of a TOC at toc.
size_t EntryAt(size_t toc, int i, int f) { return toc + 8 + 16 * static_cast<size_t>(i) + 4 * f; }

// Overwrites the four bytes at a field with a little-endian word, so the file keeps its size and
// the positions behind the field stay valid. The 64-bit parameter lets callers pass 0xffffffff,
// negative numbers and sums with the file's size without a narrowing conversion at the call.
void Put(std::string* bytes, size_t at, int64_t value) { bytes->replace(at, 4, BinaryLong(value)); }

constexpr int32_t kDamaged = KIVP_ERR_DAMAGED_GROUP_FILE;
// Expected when the header itself does not name this format; a sound name with a wrong TOC offset
// or TOC behind it is expected to give kDamaged instead.
constexpr int32_t kForeign = KIVP_ERR_WRONG_GROUP_FILE;

// Fixed positions follow from the layout: 0 the name's length, 4 the name, 14 the TOC offset, 30
// and 34 the first record's class name length and class name. Replacement names have ten
// characters, so nothing behind them moves. An entry's start plus a length of 0x7fffffff does not
// fit a signed 32-bit sum, so that row needs a check that cannot wrap. The flag 0x10000 has
// sixteen zero low bits: cut to 16 bits before being checked, it would pass for a live entry.
const GroupFileDamage kDamages[] = {
    {"ForeignName", [](size_t, std::string* b) { b->replace(4, 10, "KIVPOther!"); }, kForeign,
     kForeign},
    {"NameLengthOfNoClassName", [](size_t, std::string* b) { Put(b, 0, 0x5056494b); }, kForeign,
     kForeign},
    {"NegativeNameLength", [](size_t, std::string* b) { Put(b, 0, -10); }, kForeign, kForeign},
    {"TocOffsetBeyondTheEnd",
     [](size_t, std::string* b) { Put(b, 14, static_cast<int64_t>(b->size()) + 100); }, kDamaged,
     kDamaged},
    {"TocOffsetInsideTheHeader", [](size_t, std::string* b) { Put(b, 14, 10); }, kDamaged,
     kDamaged},
    {"NegativeTocOffset", [](size_t, std::string* b) { Put(b, 14, -1); }, kDamaged, kDamaged},
    {"TocOffsetIntoARecord", [](size_t, std::string* b) { Put(b, 14, 40); }, kDamaged, kDamaged},
    {"TocOffsetLeavingNoRoomForItsHead",
     [](size_t, std::string* b) { Put(b, 14, static_cast<int64_t>(b->size()) - 4); }, kDamaged,
     kDamaged},
    {"CountNoFileCouldHold", [](size_t toc, std::string* b) { Put(b, toc, 999999999); }, kDamaged,
     kDamaged},
    {"CountOneMoreThanTheEntries", [](size_t toc, std::string* b) { Put(b, toc, 3); }, kDamaged,
     kDamaged},
    {"CountWithTheTopBitSet", [](size_t toc, std::string* b) { Put(b, toc, 0xffffffff); }, kDamaged,
     kDamaged},
    {"EntryStartOutsideTheFile",
     [](size_t toc, std::string* b) { Put(b, EntryAt(toc, 1, 2), 100000); }, kDamaged, kDamaged},
    {"EntryStartInsideTheHeader", [](size_t toc, std::string* b) { Put(b, EntryAt(toc, 0, 2), 5); },
     kDamaged, kDamaged},
    {"NegativeEntryStart", [](size_t toc, std::string* b) { Put(b, EntryAt(toc, 0, 2), -30); },
     kDamaged, kDamaged},
    {"EntryLengthPastTheEnd",
     [](size_t toc, std::string* b) { Put(b, EntryAt(toc, 1, 3), 100000); }, kDamaged, kDamaged},
    {"EntryLengthReachingPastTwoGigabytes",
     [](size_t toc, std::string* b) { Put(b, EntryAt(toc, 1, 3), 0x7fffffff); }, kDamaged,
     kDamaged},
    {"NegativeEntryLength", [](size_t toc, std::string* b) { Put(b, EntryAt(toc, 0, 3), -5); },
     kDamaged, kDamaged},
    {"EntryFlagNeitherLiveNorDeleted",
     [](size_t toc, std::string* b) { Put(b, EntryAt(toc, 1, 1), 32760); }, kDamaged, kDamaged},
    {"EntryFlagBeyondSixteenBits",
     [](size_t toc, std::string* b) { Put(b, EntryAt(toc, 1, 1), 0x10000); }, kDamaged, kDamaged},
    {"EntryStartOnAnotherLiveRecord",
     [](size_t toc, std::string* b) { Put(b, EntryAt(toc, 1, 2), 30); }, kDamaged, kDamaged},
    {"OffsetListedLiveTwice", [](size_t toc, std::string* b) { Put(b, EntryAt(toc, 1, 0), 0); },
     kDamaged, kDamaged},
    {"RecordOfAnUnknownClass", [](size_t, std::string* b) { b->replace(34, 10, "NoSuchThin"); }, 0,
     KIVP_ERR_CLASS_NOT_FOUND},
    {"RecordOfAClassThatIsNotPersistent",
     [](size_t, std::string* b) { b->replace(34, 10, "KIVPBinary"); }, 0,
     KIVP_ERR_NOT_PERSISTENT_OBJECT},
    {"RecordClassNameLongerThanTheRecord", [](size_t, std::string* b) { Put(b, 30, 99); }, 0,
     kDamaged},
    {"RecordClassNameLongerThanTheFile", [](size_t, std::string* b) { Put(b, 30, 0x7fffffff); }, 0,
     kDamaged},
    {"NegativeRecordClassNameLength", [](size_t, std::string* b) { Put(b, 30, -1); }, 0, kDamaged},
};

// Combine crosses the one format with the table, so a new row in kDamages becomes a test case
// without further code.
INSTANTIATE_TEST_SUITE_P(Binary, DamagedGroupFileTest,
                         testing::Combine(testing::Values(&BinaryGroupFileFormat()),
                                          testing::ValuesIn(kDamages)),
                         CaseName<GroupFileDamage>);

// Records whose data does not fit them: what follows the record's head.
const std::string kHead =
    BinaryString("TestRecord") + BinaryLong(1) + BinaryLong(0) + BinaryString("TestRecordCodec");
// Twenty bytes: a number (4), a text with its length (4 + 3), a double (8) and the tag for no link
// (1). This and kHead must stay above kRecords, because objects at namespace scope in one file are
// initialized in the order of their definitions.
const std::string kSound = BinaryLong(5) + BinaryString("abc") + BinaryDouble(0) + "0";

// The first row keeps sound data but claims five bytes less: 15 of the 20 are left, the number and
// text use 11, and the double would need to reach 19. The row with two bytes ends inside its first
// number. The last row fits its record and fails on the tag "Q" alone, hence its different code.
const DamagedRecord kRecords[] = {
    {"DataReadPastTheRecordsEnd", kHead + kSound, 5, kDamaged},
    {"TextLengthPastTheFile", kHead + BinaryLong(5) + BinaryLong(0x7ffffff0) + "abc", 0, kDamaged},
    {"NegativeTextLength", kHead + BinaryLong(5) + BinaryLong(-3) + "abc", 0, kDamaged},
    {"NumberCutShortBeforeATextLengthNoFileHolds", kHead + "\x05\0"s, 0, kDamaged},
    {"ReferenceTagUnknown", kHead + BinaryLong(5) + BinaryString("") + BinaryDouble(0) + "Q", 0,
     KIVP_ERR_BAD_OBJECT_REFERENCE},
};

// Runs the record rows on the same format as the damages above, but through the suite for records
// whose data is wrong.
INSTANTIATE_TEST_SUITE_P(Binary, DamagedRecordTest,
                         testing::Combine(testing::Values(&BinaryGroupFileFormat()),
                                          testing::ValuesIn(kRecords)),
                         CaseName<DamagedRecord>);

}  // namespace
