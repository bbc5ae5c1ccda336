// The text group file's layout byte for byte: the header, the TOC, the first store and the
// headers it refuses. What the manager does the same on both formats is in
// group_file_manager_test.cpp.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "group_file_cases.h"
#include "group_file_fixture.h"
#include "kivp/errors.h"
#include "kivp/text_file_media.h"

namespace {

// Two lines of 53 bytes each. They start 82 bytes into the TOC, behind the count and offset lines,
// and so end at 188, where the first entry begins.
constexpr char kHeadings[] =
    "Num          flag         start        len         \n\r"
    "------------ ------------ ------------ ------------\n\r";

using AsciiGroupFormatTest = GroupFileTest;

TEST_F(AsciiGroupFormatTest, HeaderIsTheClassNameOtocAndTheOffsetInTwelveColumns) {
  ASSERT_TRUE(WriteFileBytes(GroupName("g"), ""));  // opening a group creates no file
  OpenGroup manager(ev_, GroupName("g"));
  // Only the header is written here, so the whole file can be compared below.
  manager->kivpWriteTOCOffset(ev_, 1234);
  ASSERT_TRUE(NothingRaised(ev_));
  EXPECT_EQ(manager->kivpGetHeaderLength(ev_), 29);
  EXPECT_EQ(manager->kivpReadTOCOffset(ev_), 1234);
  ASSERT_TRUE(NothingRaised(ev_));
  // Nine characters of name, a space, OTOC, another space, twelve columns and \n\r make the 29
  // bytes expected above.
  EXPECT_EQ(Bytes("g"), std::string("KIVPAscii OTOC         1234\n\r"));
}

TEST_F(AsciiGroupFormatTest, TocEntriesLieAtFixedPositions) {
  ASSERT_TRUE(WriteFileBytes(GroupName("g"), ""));  // opening a group creates no file
  OpenGroup manager(ev_, GroupName("g"));
  // 1000 + 188 for the first entry; two entries of 53 bytes further on gives 1294.
  EXPECT_EQ(manager->kivpCalcTOCEntryPos(ev_, 0, 1000), 1188);
  EXPECT_EQ(manager->kivpCalcTOCEntryPos(ev_, 2, 1000), 1294);

  // The first record is to start at 29, and each start is the previous start plus its length: 29 +
  // 10 = 39, 39 + 20 = 59.
  WriteThreeEntryToc(ev_, manager.get(), 29);
  ASSERT_TRUE(NothingRaised(ev_));

  std::string bytes = Bytes("g");
  // The file was empty, so its size shows that the TOC went to position 1000 and that nothing
  // follows the third entry.
  ASSERT_EQ(bytes.size(), 1000u + 188 + 3 * 53);
  // The entries cover a deleted flag, 32768, a negative offset and a ten-digit length, which still
  // fits its twelve columns.
  EXPECT_EQ(bytes.substr(1000), std::string("\n\rNumber of Persistent Objects:            3\n\r"
                                            "Last assigned offset:            7\n\r") +
                                    kHeadings +
                                    "           0            0           29           10\n\r"
                                    "           5        32768           39           20\n\r"
                                    "          -7            0           59   2000000000\n\r");
  // 1241 and 1294 are the positions of the second and third entries, 1188 + 53 and 1188 + 106.
  ExpectThreeEntryTocReadBack(ev_, manager.get(), 29, 1241, 1294);
}

TEST_F(AsciiGroupFormatTest, FirstStoreWritesRecordsFromTheHeaderOnAndTocBehind) {
  TestRecord* thing = Make("g", 0, 7, "hi", 1.5);
  WriteGroup(thing);
  ASSERT_TRUE(NothingRaised(ev_));
  const std::string record = "10 TestRecord1 0 15 TestRecordCodec7 2 hi1.50000000000000000e+00 0";
  // Guards the numbers expected below: the record starts at 29 behind the header, so the TOC lies
  // at 29 + 66 = 95.
  ASSERT_EQ(record.size(), 66u);
  EXPECT_EQ(Bytes("g"), std::string("KIVPAscii OTOC           95\n\r") + record +
                            "\n\rNumber of Persistent Objects:            1\n\r"
                            "Last assigned offset:            0\n\r" +
                            kHeadings + "           0            0           29           66\n\r");
  // The store also updates the object itself: it now knows its place and length in the file and is
  // no longer dirty.
  EXPECT_EQ(thing->kivpGetMIOffset(ev_), 29);
  EXPECT_EQ(thing->kivpGetStoredLength(ev_), 66);
  EXPECT_FALSE(thing->kivpCheckState(ev_, KIVP_STATE_DIRTY));
  EXPECT_EQ(DirectoryNames(), std::vector<std::string>{"g"});  // no replacement file left
}

// Headers that do not name KIVPAscii as the text format writes it.
constexpr char kNotOurs[] = "header is not a KIVPAscii header";

// Only KIVPOther has its name quoted in the message: it is as long as KIVPAscii and the rest of
// its header is well formed. The other rows get the fixed text, even where a number could be read,
// as with leading zeros. TextInstead is exactly 29 bytes long, so it cannot be refused for being
// too short.
const ForeignHeader kForeignHeaders[] = {
    {"AnotherManager", "KIVPBinary OTOC          1234\n\r", kNotOurs},
    {"AnotherManagerOfTheSameLength", "KIVPOther OTOC         1234\n\r",
     "header names manager class 'KIVPOther', not KIVPAscii"},
    {"LongerName", "KIVPAsciiX OTOC         1234\n\r", kNotOurs},
    {"Unpadded", "KIVPAscii OTOC 1234\n\r                 ", kNotOurs},
    {"CarriageReturnFirst", "KIVPAscii OTOC         1234\r\n", kNotOurs},
    {"LowerCaseMarker", "KIVPAscii otoc         1234\n\r", kNotOurs},
    {"LeadingZeros", "KIVPAscii OTOC 000000001234\n\r", kNotOurs},
    {"NotANumber", "KIVPAscii OTOC         12a4\n\r", kNotOurs},
    {"NoDigits", "KIVPAscii OTOC             \n\r", kNotOurs},
    {"TextInstead", "hello world, this is no group", kNotOurs},
    // Someone else's file that a reference names: none of its bytes reach the message.
    {"AnotherUsersFile", "root:*:20228:0:99999:7:::\ndaemon:*:20228:0:99999:7:::\n", kNotOurs},
};

// Runs each header against the text format, which must refuse it with that row's message.
INSTANTIATE_TEST_SUITE_P(Text, ForeignHeaderTest,
                         testing::Combine(testing::Values(&TextGroupFileFormat()),
                                          testing::ValuesIn(kForeignHeaders)),
                         CaseName<ForeignHeader>);

}  // namespace
