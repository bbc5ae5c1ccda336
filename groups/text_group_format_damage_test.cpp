// Text group files are input: a file written by hand from the format, and the text
// format's own damages, each applied by the tests of group_file_manager_test.cpp and
// group_file_damage_test.cpp.
#include <gtest/gtest.h>

#include <string>

#include "group_file_cases.h"
#include "kivp/errors.h"
#include "text_group_file.h"

namespace {

// Two records with six junk bytes between them, a TOC that lists offset 5, a deleted entry
// for offset 2 and offset 0, in that order, and leftover bytes behind the TOC.
constexpr char kRecordA[] =
    "10 TestRecord1 0 15 TestRecordCodec42 5 hello2.50000000000000000e+00 0";
// Names are preceded by their length and followed directly by the next value: 10 covers
// TestRecord, 15 covers TestRecordCodec. Here -7 follows the codec name, and the 0 after it is the
// length of an empty string, so the floating-point number starts right behind the space.
constexpr char kRecordB[] = "10 TestRecord1 0 15 TestRecordCodec-7 0 0.00000000000000000e+00 0";
// sizeof counts the terminating null, hence the - 1. The file text below spells out starts and
// lengths computed from 70 and 65, so changing a record stops the build here until those numbers
// are reworked too.
static_assert(sizeof(kRecordA) - 1 == 70 && sizeof(kRecordB) - 1 == 65);

// The header takes 29 bytes, so record A spans 29 to 98, the junk 99 to 104 and record B 105 to
// 169, which puts the TOC at 170 as the header says. The deleted entry for offset 2 names the same
// 70 bytes as the live entry for offset 0, and the last assigned offset, 6, is higher than any
// offset listed. Line ends are \n\r, in that order.
const FileByAnotherWriter kHandWritten[] = {
    {"WrittenByHand", std::string("KIVPAscii OTOC          170\n\r") + kRecordA + "JUNK\n\r" +
                          kRecordB +
                          "\n\rNumber of Persistent Objects:            3\n\r"
                          "Last assigned offset:            6\n\r"
                          "Num          flag         start        len         \n\r"
                          "------------ ------------ ------------ ------------\n\r"
                          "           5            0          105           65\n\r"
                          "           2        32768           29           70\n\r"
                          "           0            0           29           70\n\r"
                          "an older TOC's tail"},
};

// Pairs the text format with each row of the table, so a new row is a new test. The format goes in
// by address and must outlive the tests.
INSTANTIATE_TEST_SUITE_P(Text, FileByAnotherWriterTest,
                         testing::Combine(testing::Values(&TextGroupFileFormat()),
                                          testing::ValuesIn(kHandWritten)),
                         CaseName<FileByAnotherWriter>);

// Numbers put into a damaged file go through the format's own field writer, so a case fails for
// its value and not for its padding. Cases about the padding itself spell out their twelve
// characters instead.
std::string Field(int64_t value) { return TextGroupFileFormat().Field(value); }

// Where the object count and entry i lie in a file whose TOC lies at toc.
size_t CountAt(size_t toc) { return toc + 32; }
// The count, offset and heading lines fill the first 188 bytes of a TOC. Each entry is four fields
// of 12 columns with a space between them and a two-byte line end, 4 * 12 + 3 + 2 = 53. Within an
// entry the offset is at 0, the flag at 13, the start at 26, the length at 39 and the line end at
// 51.
size_t EntryAt(size_t toc, int i) { return toc + 188 + 53 * static_cast<size_t>(i); }

// Expected where the header still names the text format but the TOC or a record cannot be right.
constexpr int32_t kDamaged = KIVP_ERR_DAMAGED_GROUP_FILE;
// Expected only where the header names a different manager class.
constexpr int32_t kForeign = KIVP_ERR_WRONG_GROUP_FILE;

// Each function gets the TOC's position and the file's bytes and overwrites bytes without changing
// the file's size, so the other positions still hold; "9 KIVPAscii  " is padded to 13 characters
// for that reason. The cases count on a file with two entries whose first record starts at 29: a
// count of 3 is one too many, and TOC offset 40 falls inside that record. Flag 65536 would become
// 0, the live flag, if it were cut to sixteen bits. The last three rows change only the record, so
// their first code is 0 and the error is in the second.
const GroupFileDamage kDamages[] = {
    {"ForeignHeader", [](size_t, std::string* b) { b->replace(0, 9, "KIVPOther"); }, kForeign,
     kForeign},
    {"TocOffsetBeyondTheEnd",
     [](size_t, std::string* b) { b->replace(15, 12, Field(b->size() + 100)); }, kDamaged,
     kDamaged},
    {"TocOffsetInsideTheHeader", [](size_t, std::string* b) { b->replace(15, 12, Field(10)); },
     kDamaged, kDamaged},
    {"TocOffsetIntoARecord", [](size_t, std::string* b) { b->replace(15, 12, Field(40)); },
     kDamaged, kDamaged},
    {"CountNoFileCouldHold",
     [](size_t toc, std::string* b) { b->replace(CountAt(toc), 12, Field(999999999)); }, kDamaged,
     kDamaged},
    {"CountOneMoreThanTheEntries",
     [](size_t toc, std::string* b) { b->replace(CountAt(toc), 12, Field(3)); }, kDamaged,
     kDamaged},
    {"NegativeCount", [](size_t toc, std::string* b) { b->replace(CountAt(toc), 12, Field(-1)); },
     kDamaged, kDamaged},
    {"CountLineWithoutItsLeadingLineEnd", [](size_t toc, std::string* b) { (*b)[toc] = ' '; },
     kDamaged, kDamaged},
    {"HeadingChanged", [](size_t toc, std::string* b) { (*b)[toc + 83] = 'X'; }, kDamaged,
     kDamaged},
    {"EntryStartOutsideTheFile",
     [](size_t toc, std::string* b) { b->replace(EntryAt(toc, 1) + 26, 12, Field(100000)); },
     kDamaged, kDamaged},
    {"EntryStartInsideTheHeader",
     [](size_t toc, std::string* b) { b->replace(EntryAt(toc, 0) + 26, 12, Field(5)); }, kDamaged,
     kDamaged},
    {"EntryLengthPastTheEnd",
     [](size_t toc, std::string* b) { b->replace(EntryAt(toc, 1) + 39, 12, Field(100000)); },
     kDamaged, kDamaged},
    {"NegativeEntryLength",
     [](size_t toc, std::string* b) { b->replace(EntryAt(toc, 0) + 39, 12, Field(-5)); }, kDamaged,
     kDamaged},
    {"EntryFieldNotANumber", [](size_t toc, std::string* b) { (*b)[EntryAt(toc, 1) + 11] = 'x'; },
     kDamaged, kDamaged},
    // Fields other than exactly what "%12d" makes of their value.
    {"EntryFieldWithLeadingZeros",
     [](size_t toc, std::string* b) { b->replace(EntryAt(toc, 0) + 26, 12, "000000000029"); },
     kDamaged, kDamaged},
    {"EntryFieldMinusZero",
     [](size_t toc, std::string* b) { b->replace(EntryAt(toc, 0), 12, "          -0"); }, kDamaged,
     kDamaged},
    {"EntryFieldWithAPlusSign",
     [](size_t toc, std::string* b) { b->replace(EntryAt(toc, 0) + 13, 12, "          +0"); },
     kDamaged, kDamaged},
    {"EntryFieldLeftAligned",
     [](size_t toc, std::string* b) { b->replace(EntryAt(toc, 0) + 13, 12, "0           "); },
     kDamaged, kDamaged},
    {"EntryLineEndSwapped",
     [](size_t toc, std::string* b) { b->replace(EntryAt(toc, 0) + 51, 2, "\r\n"); }, kDamaged,
     kDamaged},
    {"EntrySeparatorMissing", [](size_t toc, std::string* b) { (*b)[EntryAt(toc, 0) + 12] = '0'; },
     kDamaged, kDamaged},
    // A flag no writer makes (a torn one, or a changed digit) never brings an object back.
    {"EntryFlagNeitherLiveNorDeleted",
     [](size_t toc, std::string* b) { b->replace(EntryAt(toc, 1) + 13, 12, Field(32760)); },
     kDamaged, kDamaged},
    {"EntryFlagBeyondSixteenBits",
     [](size_t toc, std::string* b) { b->replace(EntryAt(toc, 1) + 13, 12, Field(65536)); },
     kDamaged, kDamaged},
    {"EntryStartOnAnotherLiveRecord",
     [](size_t toc, std::string* b) { b->replace(EntryAt(toc, 1) + 26, 12, Field(29)); }, kDamaged,
     kDamaged},
    {"EntryStartInsideAnotherLiveRecord",
     [](size_t toc, std::string* b) { b->replace(EntryAt(toc, 0) + 26, 12, Field(31)); }, kDamaged,
     kDamaged},
    {"OffsetListedLiveTwice",
     [](size_t toc, std::string* b) { b->replace(EntryAt(toc, 1), 12, Field(0)); }, kDamaged,
     kDamaged},
    {"RecordOfAnUnknownClass", [](size_t, std::string* b) { b->replace(29, 13, "10 NoSuchThin"); },
     0, KIVP_ERR_CLASS_NOT_FOUND},
    {"RecordOfAClassThatIsNotPersistent",
     [](size_t, std::string* b) { b->replace(29, 13, "9 KIVPAscii  "); }, 0,
     KIVP_ERR_NOT_PERSISTENT_OBJECT},
    {"RecordClassNameLongerThanTheRecord", [](size_t, std::string* b) { b->replace(29, 2, "99"); },
     0, kDamaged},
};

// The rows hold positions of the text layout, so they are paired with the text format alone.
INSTANTIATE_TEST_SUITE_P(Text, DamagedGroupFileTest,
                         testing::Combine(testing::Values(&TextGroupFileFormat()),
                                          testing::ValuesIn(kDamages)),
                         CaseName<GroupFileDamage>);

// A record whose data stops short of what its encoder/decoder reads: the read passes the
// record's end.
const DamagedRecord kRecords[] = {
    {"DataReadPastTheRecordsEnd", TestRecordBytes(1, "abc", 0), 30, kDamaged},
};

// The record bytes are in the text encoding, so this table too runs with the text format only.
INSTANTIATE_TEST_SUITE_P(Text, DamagedRecordTest,
                         testing::Combine(testing::Values(&TextGroupFileFormat()),
                                          testing::ValuesIn(kRecords)),
                         CaseName<DamagedRecord>);

}  // namespace
