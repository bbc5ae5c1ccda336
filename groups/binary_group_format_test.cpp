// The binary group file's layout byte for byte: the header, the TOC, the first store, a
// file by another writer, and the headers and cut files it refuses. What the manager does
// the same on both formats, and with the file by another writer, is in
// group_file_manager_test.cpp.
#include "kivp/binary_group_mgr.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "binary_group_file.h"
#include "group_file_cases.h"
#include "group_file_fixture.h"
#include "kivp/binary_file_media.h"
#include "kivp/errors.h"

namespace {

using namespace std::string_literals;

using BinaryGroupFormatTest = BinaryGroupFileTest;

TEST_F(BinaryGroupFormatTest, HeaderIsTheNameLengthTheNameAndTheTocOffset) {
  ASSERT_TRUE(WriteFileBytes(GroupName("g"), ""));  // opening a group creates no file
  ManagedGroup manager(ev_, kBinaryManager, GroupName("g"));
  EXPECT_NE(dynamic_cast<KIVPBinaryFileMedia*>(manager->kivpGetMediaInterface(ev_)), nullptr);
  EXPECT_EQ(manager->kivpGetHeaderLength(ev_), 30);
  EXPECT_TRUE(manager->kivpMediaFormatOk(ev_, "KIVPBinary"));
  EXPECT_FALSE(manager->kivpMediaFormatOk(ev_, "KIVPAscii"));
  manager->kivpWriteTOCOffset(ev_, 1234);
  ASSERT_TRUE(NothingRaised(ev_));
  EXPECT_EQ(manager->kivpReadTOCOffset(ev_), 1234);
  ASSERT_TRUE(NothingRaised(ev_));
  EXPECT_EQ(Bytes("g"), "\x0a\0\0\0KIVPBinary\xd2\x04\0\0"s);
}

TEST_F(BinaryGroupFormatTest, TocEntriesLieAtFixedPositions) {
  ASSERT_TRUE(WriteFileBytes(GroupName("g"), ""));  // opening a group creates no file
  ManagedGroup manager(ev_, kBinaryManager, GroupName("g"));
  EXPECT_EQ(manager->kivpCalcTOCEntryPos(ev_, 0, 1000), 1008);
  EXPECT_EQ(manager->kivpCalcTOCEntryPos(ev_, 2, 1000), 1040);

  WriteThreeEntryToc(ev_, manager.get(), 30);
  ASSERT_TRUE(NothingRaised(ev_));

  std::string bytes = Bytes("g");
  ASSERT_EQ(bytes.size(), 1000u + 8 + 3 * 16);
  EXPECT_EQ(bytes.substr(1000),
            "\x03\0\0\0\x07\0\0\0"s
            "\0\0\0\0\0\0\0\0\x1e\0\0\0\x0a\0\0\0"s
            "\x05\0\0\0\0\x80\0\0\x28\0\0\0\x14\0\0\0"s
            "\xf9\xff\xff\xff\0\0\0\0\x3c\0\0\0\0\x94\x35\x77"s);
  ExpectThreeEntryTocReadBack(ev_, manager.get(), 30, 1024, 1040);
}

TEST_F(BinaryGroupFormatTest, FirstStoreWritesAnEighteenByteHeaderAndTheFirstRecordAt30) {
  TestRecord* thing = Make("g", 0, 7, "hi", 1.5);
  WriteGroup(thing);
  ASSERT_TRUE(NothingRaised(ev_));
  const std::string record =
      "\x0a\0\0\0TestRecord\x01\0\0\0\0\0\0\0\x0f\0\0\0TestRecordCodec"s  // class, 1.0, codec
      "\x07\0\0\0\x02\0\0\0hi\0\0\0\0\0\0\xf8\x3f"s                       // 7, "hi", 1.5
      "0";                                                                // no link
  ASSERT_EQ(record.size(), 60u);
  EXPECT_EQ(Bytes("g"), "\x0a\0\0\0KIVPBinary\x5a\0\0\0"s + std::string(12, '\0') + record +
                            "\x01\0\0\0\0\0\0\0"s                      // 1 entry, last 0
                            "\0\0\0\0\0\0\0\0\x1e\0\0\0\x3c\0\0\0"s);  // 0, live, 30, 60
  EXPECT_EQ(thing->kivpGetMIOffset(ev_), 30);
  EXPECT_EQ(thing->kivpGetStoredLength(ev_), 60);
  EXPECT_FALSE(thing->kivpCheckState(ev_, KIVP_STATE_DIRTY));
  EXPECT_EQ(DirectoryNames(), std::vector<std::string>{"g"});
}

// A record with junk behind it, a deleted entry listed before a live one for the same
// record, header padding that is not zero, an older TOC's tail.
std::string WrittenFromTheFormatAlone() {
  std::string recordA = BinaryTestRecordBytes(42, "hello", 2.5);
  std::string recordB = BinaryTestRecordBytes(-7, "", 0);
  const int32_t a = 30;
  const int32_t b = a + static_cast<int32_t>(recordA.size()) + 4;
  const int32_t toc = b + static_cast<int32_t>(recordB.size());
  return BinaryString("KIVPBinary") + BinaryLong(toc) + "padding!\x01\x02\x03\x04" + recordA +
         "JUNK" + recordB +
         BinaryToc(6, {{5, 0, b, static_cast<int32_t>(recordB.size())},
                       {2, 32768, a, static_cast<int32_t>(recordA.size())},
                       {0, 0, a, static_cast<int32_t>(recordA.size())}}) +
         "an older TOC's tail";
}

const FileByAnotherWriter kFilesByAnotherWriter[] = {
    {"WrittenFromTheFormatAlone", WrittenFromTheFormatAlone()},
};

INSTANTIATE_TEST_SUITE_P(Binary, FileByAnotherWriterTest,
                         testing::Combine(testing::Values(&BinaryGroupFileFormat()),
                                          testing::ValuesIn(kFilesByAnotherWriter)),
                         CaseName<FileByAnotherWriter>);

// Headers that do not name KIVPBinary as the binary format writes it.
constexpr char kNotOurs[] = "header is not a KIVPBinary header";

const ForeignHeader kForeignHeaders[] = {
    {"TextGroupFile", "KIVPAscii OTOC          1234\n\r", kNotOurs},
    {"AnotherManager", "\x09\0\0\0KIVPAscii\xd2\x04\0\0"s, kNotOurs},
    {"SameLengthOtherName", "\x0a\0\0\0KIVPBinarz\xd2\x04\0\0"s, kNotOurs},
    {"NameWithATrailingZero", "\x0b\0\0\0KIVPBinary\0\xd2\x04\0\0"s, kNotOurs},
    {"EmptyName", "\0\0\0\0\xd2\x04\0\0"s, kNotOurs},
    {"NegativeNameLength", "\xf6\xff\xff\xffKIVPBinary"s, kNotOurs},
    {"NameLongerThanAnyClassName", "\xf4\x01\0\0KIVPBinary"s, kNotOurs},
    {"NameRunningIntoWhatFollows", "\x00\x01\0\0KIVPBinary"s, kNotOurs},
    // Someone else's file that a reference names: none of its bytes reach the message.
    {"AnotherUsersFile", "\x04\0\0\0root:*:20228:0:99999:7:::\n"s, kNotOurs},
};

INSTANTIATE_TEST_SUITE_P(Binary, ForeignHeaderTest,
                         testing::Combine(testing::Values(&BinaryGroupFileFormat()),
                                          testing::ValuesIn(kForeignHeaders)),
                         CaseName<ForeignHeader>);

TEST_F(BinaryGroupFormatTest, HeaderCutShortByTheEndOfTheFileIsForeign) {
  const std::string header = "\x0a\0\0\0KIVPBinary\xd2\x04\0\0"s;
  for (size_t length = 1; length < header.size(); ++length) {
    SCOPED_TRACE(length);
    ASSERT_TRUE(WriteFileBytes(GroupName("g"), header.substr(0, length)));
    ManagedGroup manager(ev_, kBinaryManager, GroupName("g"));
    EXPECT_EQ(manager->kivpReadTOCOffset(ev_), 0);
    EXPECT_TRUE(Raised(ev_, KIVP_FRAMEWORK_ERROR, KIVP_ERR_WRONG_GROUP_FILE));
    kivEnvClearException(ev_);
  }
}

TEST_F(BinaryGroupFormatTest, TocCutShortByTheEndOfTheFileIsDamagedAndNotUsed) {
  ASSERT_TRUE(WriteFileBytes(GroupName("g"), std::string(40, '\0') + "\x05\0\0\0\x09\0\0"s));
  ManagedGroup manager(ev_, kBinaryManager, GroupName("g"));
  TOCMeta meta = {77, 77};
  manager->kivpReadTOCMeta(ev_, 40, &meta);
  EXPECT_TRUE(Raised(ev_, KIVP_FRAMEWORK_ERROR, KIVP_ERR_DAMAGED_GROUP_FILE));
  kivEnvClearException(ev_);
  EXPECT_EQ(meta.objectCount, 77u);
  EXPECT_EQ(meta.lastAssignedOffset, 77);
  TOCEntry entry = {1, 1, 1, 1};
  manager->kivpReadTOCEntry(ev_, 36, &entry);
  EXPECT_TRUE(Raised(ev_, KIVP_FRAMEWORK_ERROR, KIVP_ERR_DAMAGED_GROUP_FILE));
  EXPECT_EQ(entry.num, 1);
  EXPECT_EQ(entry.start, 1);
}

}  // namespace
