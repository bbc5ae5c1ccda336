// The binary group file's layout byte for byte, and the manager's reading, writing,
// finding, deleting and copying on it.
#include "kivp/binary_group_mgr.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "binary_group_file.h"
#include "binary_group_fixture.h"
#include "kivp/binary_file_media.h"
#include "kivp/errors.h"
#include "kivp/io_group.h"

namespace {

using namespace std::string_literals;

// Gives 0 when stat fails. Comparing the number before and after a store tells a file written in
// place, or not at all, from one replaced under the same name.
ino_t InodeOf(const std::string& path) {
  struct stat status = {};
  return stat(path.c_str(), &status) == 0 ? status.st_ino : 0;
}

// Needs a manager whose medium is a KIVPAsciiMediaInterface, because the result of the cast is
// used directly.
void Sync(Environment* ev, KIVPAscii* manager) {
  dynamic_cast<KIVPAsciiMediaInterface*>(manager->kivpGetMediaInterface(ev))->kivpSync(ev);
}

using BinaryGroupFormatTest = BinaryGroupFileTest;

// Numbers are stored as four bytes, lowest first: the name length 10 is 0a 00 00 00 and the TOC
// offset 1234, which is 0x04d2, is d2 04 00 00. Length, name and offset together take 4 + 10 + 4 =
// 18 bytes.
TEST_F(BinaryGroupFormatTest, HeaderIsTheNameLengthTheNameAndTheTocOffset) {
  ManagedGroup manager(ev_, kBinaryManager, GroupName("g"));
  EXPECT_NE(dynamic_cast<KIVPBinaryFileMedia*>(manager->kivpGetMediaInterface(ev_)), nullptr);
  // The header length counts 12 bytes of padding behind the 18 used ones, so records start at 30.
  // Writing the TOC offset alone does not write the padding, which is why the file compared below
  // has just 18 bytes.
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
  ManagedGroup manager(ev_, kBinaryManager, GroupName("g"));
  // A TOC is 8 bytes of meta followed by entries of 16 bytes each, so entry 0 is at 1000 + 8 and
  // entry 2 at 1000 + 8 + 2 * 16 = 1040.
  EXPECT_EQ(manager->kivpCalcTOCEntryPos(ev_, 0, 1000), 1008);
  EXPECT_EQ(manager->kivpCalcTOCEntryPos(ev_, 2, 1000), 1040);

  TOCMeta meta = {3, 7};
  manager->kivpWriteTOCMeta(ev_, 1000, &meta);
  // The fields are number, flag, start and length. The values reach into the high bytes: -7 must
  // come out as f9 ff ff ff and 2000000000, which is 0x77359400, as 00 94 35 77.
  std::vector<TOCEntry> entries = {{0, 0, 30, 10}, {5, 32768, 40, 20}, {-7, 0, 60, 2000000000}};
  // A position of -1 continues where the last write ended. Directly after the meta this puts the
  // entries at 1008, 1024 and 1040, so nothing may be written or read elsewhere in between.
  for (TOCEntry& entry : entries) manager->kivpWriteTOCEntry(ev_, -1, &entry);
  Sync(ev_, manager.get());
  ASSERT_TRUE(NothingRaised(ev_));

  std::string bytes = Bytes("g");
  ASSERT_EQ(bytes.size(), 1000u + 8 + 3 * 16);
  EXPECT_EQ(bytes.substr(1000),
            "\x03\0\0\0\x07\0\0\0"s
            "\0\0\0\0\0\0\0\0\x1e\0\0\0\x0a\0\0\0"s
            "\x05\0\0\0\0\x80\0\0\x28\0\0\0\x14\0\0\0"s
            "\xf9\xff\xff\xff\0\0\0\0\x3c\0\0\0\0\x94\x35\x77"s);

  TOCMeta read = {};
  manager->kivpReadTOCMeta(ev_, 1000, &read);
  EXPECT_EQ(read.objectCount, 3u);
  EXPECT_EQ(read.lastAssignedOffset, 7);
  TOCEntry entry = {};
  // The third entry is read before the second, which shows that reading goes by the position given
  // and not by the order of calls.
  manager->kivpReadTOCEntry(ev_, 1040, &entry);
  ASSERT_TRUE(NothingRaised(ev_));
  EXPECT_EQ(entry.num, -7);
  EXPECT_EQ(entry.start, 60);
  EXPECT_EQ(entry.len, 2000000000);
  manager->kivpReadTOCEntry(ev_, 1024, &entry);
  EXPECT_EQ(entry.flag, KIVP_TOC_DELETED);
  EXPECT_EQ(entry.num, 5);
}

TEST_F(BinaryGroupFormatTest, FirstStoreWritesAnEighteenByteHeaderAndTheFirstRecordAt30) {
  GroupThing* thing = MakeIn("g", 0, 7, "hi", 1.5);
  Store(thing);
  ASSERT_TRUE(NothingRaised(ev_));
  // The parts add up to 60 bytes: 14 for the class name with its length, 8 for the version, 19 for
  // the codec name with its length, 4 for the number, 6 for the text with its length, 8 for the
  // double and 1 for the link. The s suffix is needed because the bytes contain zeros, at which a
  // plain literal would end.
  const std::string record =
      "\x0a\0\0\0GroupThing\x01\0\0\0\0\0\0\0\x0f\0\0\0GroupThingCodec"s  // class, 1.0, codec
      "\x07\0\0\0\x02\0\0\0hi\0\0\0\0\0\0\xf8\x3f"s                       // 7, "hi", 1.5
      "0";                                                                // no link
  ASSERT_EQ(record.size(), 60u);
  // The TOC offset is 30 + 60 = 90, or 0x5a: the TOC lies directly behind the only record. With 8
  // bytes of meta and one entry of 16 the whole file has 114 bytes.
  EXPECT_EQ(Bytes("g"), "\x0a\0\0\0KIVPBinary\x5a\0\0\0"s + std::string(12, '\0') + record +
                            "\x01\0\0\0\0\0\0\0"s                      // 1 entry, last 0
                            "\0\0\0\0\0\0\0\0\x1e\0\0\0\x3c\0\0\0"s);  // 0, live, 30, 60
  EXPECT_EQ(thing->kivpGetMIOffset(ev_), 30);
  EXPECT_EQ(thing->kivpGetStoredLength(ev_), 60);
  EXPECT_FALSE(thing->kivpCheckState(ev_, KIVP_STATE_DIRTY));
  EXPECT_EQ(DirectoryNames(), std::vector<std::string>{"g"});
}

TEST_F(BinaryGroupFormatTest, GroupStoredAndForgottenReadsBackIntoShells) {
  // Offset 2 is left out on purpose, so the number of objects (3) and the last assigned offset (3)
  // are reached in different ways: loading must make no object for the gap.
  MakeIn("g", 0, 5, "five", 0.25);
  MakeIn("g", 1, -1, "", -0.0);
  Store(MakeIn("g", 3, 8, std::string(300, 'e'), -2));
  ASSERT_TRUE(NothingRaised(ev_));
  Forget("g");
  auto* three = dynamic_cast<GroupThing*>(Load("g", 3, false));
  ASSERT_TRUE(NothingRaised(ev_));
  ASSERT_NE(three, nullptr);
  // Loading one object made shells for all the objects of the group. They stay unstable, without
  // their attributes, until LoadData reads the record of each.
  EXPECT_EQ(ObjectsInMemory(GroupName("g")).size(), 3u);
  EXPECT_TRUE(three->kivpCheckState(ev_, KIVP_STATE_UNSTABLE));
  EXPECT_EQ(three->kivpGetIOGroup(ev_)->kivpGetLastOffset(ev_), 3);
  LoadData(three);
  ASSERT_TRUE(NothingRaised(ev_));
  EXPECT_EQ(three->number, 8);
  EXPECT_EQ(three->text, std::string(300, 'e'));
  EXPECT_EQ(three->real, -2);
  EXPECT_TRUE(three->kivpCheckState(ev_, KIVP_STATE_STABLE));
  auto* one = dynamic_cast<GroupThing*>(FindInMemory(IdOf("g", 1)));
  ASSERT_NE(one, nullptr);
  LoadData(one);
  ASSERT_TRUE(NothingRaised(ev_));
  EXPECT_EQ(one->number, -1);
  EXPECT_EQ(one->text, "");
  // The sign bit is checked because -0.0 == 0.0 holds, so a comparison of values would not notice
  // a lost sign.
  EXPECT_TRUE(std::signbit(one->real));
}

TEST_F(BinaryGroupFormatTest, StoreWithNothingToWriteLeavesTheFileByteForByteUnchanged) {
  MakeIn("g", 0, 1, "one");
  Store(MakeIn("g", 1, 2, "two"));
  ASSERT_TRUE(NothingRaised(ev_));
  std::string before = Bytes("g");
  Forget("g");
  // Loaded without its data, so the store meets shells only. It must neither encode their unset
  // attributes nor replace the file by an equal copy, which the inode would reveal.
  KIVPPersistentObject* shell = Load("g", 1, false);
  ASSERT_NE(shell, nullptr);
  ino_t inode = InodeOf(GroupName("g"));
  Store(shell);
  ASSERT_TRUE(NothingRaised(ev_));
  EXPECT_EQ(Bytes("g"), before);
  EXPECT_EQ(InodeOf(GroupName("g")), inode);
}

TEST_F(BinaryGroupFormatTest, AppendingStoreWritesBehindTheEndAndKeepsTheOldToc) {
  MakeIn("g", 0, 10, "zero");
  MakeIn("g", 1, 11, "one");
  Store(MakeIn("g", 2, 12, "two"));
  ASSERT_TRUE(NothingRaised(ev_));
  std::string before = Bytes("g");
  std::optional<BinaryGroupFile> old = ParseBinaryGroupFile(before);
  ASSERT_TRUE(old.has_value());
  Forget("g");

  auto* one = dynamic_cast<GroupThing*>(Load("g", 1, true));
  ASSERT_NE(one, nullptr);
  ASSERT_TRUE(NothingRaised(ev_));
  // Just this object's data has been read; objects 0 and 2 are still shells. The store has to
  // append one record and let the new TOC point at the old records of the other two.
  one->number = 111;
  Store(one);
  ASSERT_TRUE(NothingRaised(ev_));

  std::string after = Bytes("g");
  // Everything behind the 18 bytes of the header stays, the old TOC included.
  ASSERT_GT(after.size(), before.size());
  // The first 18 bytes are left out of the comparison because the header must change: it now holds
  // the offset of the new TOC.
  EXPECT_EQ(after.substr(18, before.size() - 18), before.substr(18));
  std::optional<BinaryGroupFile> file = ParseBinaryGroupFile(after);
  ASSERT_TRUE(file.has_value());
  ASSERT_EQ(file->entries.size(), 3u);
  for (const BinaryGroupEntry& entry : file->entries) {
    // The entry number can serve as an index because the first store listed the objects 0, 1 and 2
    // in that order.
    const BinaryGroupEntry& earlier = old->entries[static_cast<size_t>(entry.num)];
    if (entry.num == 1) {
      // The new record starts exactly where the old file ended, and the new TOC follows it without
      // a gap.
      EXPECT_EQ(entry.start, static_cast<int32_t>(before.size()));
      EXPECT_EQ(file->tocOffset, entry.start + entry.len);
      EXPECT_EQ(ParseBinaryGroupThingRecord(after, entry)->number, 111);
    } else {
      EXPECT_EQ(entry.start, earlier.start) << entry.num;
      EXPECT_EQ(entry.len, earlier.len) << entry.num;
    }
  }
}

TEST_F(BinaryGroupFormatTest, FullRewriteReplacesTheFileWhichMayBecomeShorter) {
  std::vector<GroupThing*> things;
  for (int32_t i = 0; i < 3; ++i) things.push_back(MakeIn("g", i, i, std::string(200, 'a' + i)));
  Store(things[0]);
  ASSERT_TRUE(NothingRaised(ev_));
  size_t longer = Bytes("g").size();
  ino_t inode = InodeOf(GroupName("g"));
  // All three objects are changed and marked dirty, and the store of things[1] below must write
  // the whole group, not that object alone.
  for (GroupThing* thing : things) {
    thing->text = "short";
    thing->kivpSetDirty(ev_);
  }
  Store(things[1]);
  ASSERT_TRUE(NothingRaised(ev_));
  std::string bytes = Bytes("g");
  EXPECT_LT(bytes.size(), longer);
  // A new inode shows that another file took the place of the old one. The old file was not cut
  // down in place, and the directory check at the end shows that no temporary file remains.
  EXPECT_NE(InodeOf(GroupName("g")), inode);
  std::optional<BinaryGroupFile> file = ParseBinaryGroupFile(bytes);
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(file->headerPadding, std::string(12, '\0'));
  ASSERT_EQ(file->entries.size(), 3u);
  EXPECT_EQ(file->entries[0].start, 30);
  for (const BinaryGroupEntry& entry : file->entries) {
    EXPECT_EQ(ParseBinaryGroupThingRecord(bytes, entry)->text, "short");
  }
  EXPECT_EQ(DirectoryNames(), std::vector<std::string>{"g"});
}

TEST_F(BinaryGroupFormatTest, DeletedEntryHasTheFlagBytes00800000AndIsNoLongerFound) {
  MakeIn("g", 0, 1);
  Store(MakeIn("g", 1, 2));
  ASSERT_TRUE(NothingRaised(ev_));
  std::string before = Bytes("g");
  std::optional<BinaryGroupFile> file = ParseBinaryGroupFile(before);
  ASSERT_TRUE(file.has_value());
  // Position of the second entry, past 8 bytes of meta and one entry of 16. Its flag lies 4 bytes
  // further on, behind the entry number.
  const size_t entry = static_cast<size_t>(file->tocOffset) + 8 + 16;
  Forget("g");
  {
    ManagedGroup manager(ev_, kBinaryManager, GroupName("g"));
    ScopedId id(IdOf("g", 1));
    int32_t position = manager->kivpFindObjectInGroup(ev_, id.get());
    EXPECT_EQ(position, static_cast<int32_t>(entry));
    manager->kivpDeleteObjectFromGroup(ev_, id.get());
    ASSERT_TRUE(NothingRaised(ev_));
    // 0 stands for not found. It cannot be mistaken for an entry, as the header occupies the start
    // of the file.
    EXPECT_EQ(manager->kivpFindObjectInGroup(ev_, id.get()), 0);
    EXPECT_FALSE(manager->kivpObjectInGroup(ev_, id.get()));
    ScopedId working(IdOf("g", 0));
    // Reading by the old position still reaches the entry, so the flag alone has to stop it: the
    // result is null without an exception. Deleting the object again, in contrast, raises an
    // exception.
    EXPECT_EQ(manager->kivpReadAnObject(ev_, position, working.get()), nullptr);
    ASSERT_TRUE(NothingRaised(ev_));
    manager->kivpDeleteObjectFromGroup(ev_, id.get());
    EXPECT_TRUE(Raised(ev_, KIVP_FRAMEWORK_ERROR, KIVP_ERR_OBJECT_NOT_IN_GROUP));
    kivEnvClearException(ev_);
  }
  std::string after = Bytes("g");
  // Deletion changes the entry in place and appends nothing. The flag 32768 is 0x8000, stored as
  // 00 80 00 00.
  ASSERT_EQ(after.size(), before.size());
  EXPECT_EQ(after.substr(entry + 4, 4), "\0\x80\0\0"s);
  // Only the flag changed; the record is still there.
  std::string expected = before;
  expected.replace(entry + 4, 4, "\0\x80\0\0"s);
  EXPECT_EQ(after, expected);
}

// A file by another writer: a record with junk behind it, a deleted entry listed before
// a live one for the same record, header padding that is not zero, an older TOC's tail.
TEST_F(BinaryGroupFormatTest, FileWrittenFromTheFormatAloneRestores) {
  std::string recordA = BinaryGroupThingRecordBytes(42, "hello", 2.5);
  std::string recordB = BinaryGroupThingRecordBytes(-7, "", 0);
  const int32_t a = 30;
  // The 4 extra bytes are the JUNK between the records, which no TOC entry covers. A reader that
  // took the records to be adjacent would start the second one too early.
  const int32_t b = a + static_cast<int32_t>(recordA.size()) + 4;
  const int32_t toc = b + static_cast<int32_t>(recordB.size());
  // The padding text is 8 characters and 4 more bytes, which fills the header from 18 to 30.
  // Entries 2 and 0 share one record, so the deleted entry must not hide the live one behind it.
  std::string bytes = BinaryString("KIVPBinary") + BinaryLong(toc) + "padding!\x01\x02\x03\x04" +
                      recordA + "JUNK" + recordB +
                      BinaryToc(6, {{5, 0, b, static_cast<int32_t>(recordB.size())},
                                    {2, 32768, a, static_cast<int32_t>(recordA.size())},
                                    {0, 0, a, static_cast<int32_t>(recordA.size())}}) +
                      "an older TOC's tail";
  ASSERT_TRUE(WriteFileBytes(GroupName("g"), bytes));
  auto* zero = dynamic_cast<GroupThing*>(Load("g", 0, true));
  ASSERT_TRUE(NothingRaised(ev_));
  ASSERT_NE(zero, nullptr);
  EXPECT_EQ(zero->number, 42);
  EXPECT_EQ(zero->text, "hello");
  EXPECT_EQ(zero->real, 2.5);
  EXPECT_EQ(ObjectsInMemory(GroupName("g")).size(), 2u);  // the deleted entry makes nothing
  // The last assigned offset comes from the TOC's meta, not from the highest entry, which is 5.
  EXPECT_EQ(zero->kivpGetIOGroup(ev_)->kivpGetLastOffset(ev_), 6);
  auto* five = dynamic_cast<GroupThing*>(FindInMemory(IdOf("g", 5)));
  ASSERT_NE(five, nullptr);
  LoadData(five);
  ASSERT_TRUE(NothingRaised(ev_));
  EXPECT_EQ(five->number, -7);

  // Storing into it keeps what it lists.
  Store(MakeIn("g", 6, 60));
  ASSERT_TRUE(NothingRaised(ev_));
  // Object 2 is not among the live objects after the store, although its entry preceded that of
  // object 0.
  EXPECT_EQ(BinaryNumbersByOffset(Bytes("g")),
            (std::map<int64_t, int64_t>{{0, 42}, {5, -7}, {6, 60}}));
}

TEST_F(BinaryGroupFormatTest, CopyGroupPacksTheLiveRecordsIntoTheTarget) {
  MakeIn("g", 0, 1, "first");
  MakeIn("g", 1, 2, "second");
  Store(MakeIn("g", 2, 3, "third"));
  ASSERT_TRUE(NothingRaised(ev_));
  Forget("g");
  {
    ManagedGroup manager(ev_, kBinaryManager, GroupName("g"));
    ScopedId id(IdOf("g", 1));
    // Deleting the middle object leaves its record in the source, so the copy has a gap to close.
    manager->kivpDeleteObjectFromGroup(ev_, id.get());
  }
  ASSERT_TRUE(NothingRaised(ev_));
  {
    ManagedGroup from(ev_, kBinaryManager, GroupName("g"));
    // Both managers are gone before the target's bytes are read below.
    ManagedGroup to(ev_, kBinaryManager, GroupName("packed"));
    from->kivpCopyGroup(ev_, to.get());
    ASSERT_TRUE(NothingRaised(ev_));
  }
  std::string bytes = Bytes("packed");
  std::optional<BinaryGroupFile> packed = ParseBinaryGroupFile(bytes);
  ASSERT_TRUE(packed.has_value());
  // Packing moves records but does not renumber objects: the last assigned offset stays 2 and the
  // third object keeps number 2, though its entry is now the second. Ids that name the object by
  // its offset therefore still fit.
  EXPECT_EQ(packed->lastAssigned, 2);
  EXPECT_EQ(packed->headerPadding, std::string(12, '\0'));
  ASSERT_EQ(packed->entries.size(), 2u);
  EXPECT_EQ(packed->entries[0].start, 30);
  EXPECT_EQ(packed->entries[1].start, 30 + packed->entries[0].len);
  EXPECT_EQ(packed->tocOffset, packed->entries[1].start + packed->entries[1].len);
  EXPECT_EQ(ParseBinaryGroupThingRecord(bytes, packed->entries[0])->text, "first");
  EXPECT_EQ(ParseBinaryGroupThingRecord(bytes, packed->entries[1])->text, "third");
  EXPECT_EQ(packed->entries[1].num, 2);
}

// A header that does not name KIVPBinary, followed by enough bytes for any table.
struct ForeignHeader {
  // Becomes part of the test's name, so it may hold only letters, digits and underscores.
  const char* name;
  // A std::string and not a C string, because most headers contain zero bytes.
  std::string header;
};

class BinaryForeignHeaderTest : public BinaryGroupFileTest,
                                public testing::WithParamInterface<ForeignHeader> {};

TEST_P(BinaryForeignHeaderTest, ReadTocOffsetRaisesWrongGroupFile) {
  // The 300 bytes of filler keep the refusal from resting merely on a file that is too short.
  ASSERT_TRUE(WriteFileBytes(GroupName("g"), GetParam().header + std::string(300, '\x01')));
  ManagedGroup manager(ev_, kBinaryManager, GroupName("g"));
  // The 0 returned is no offset; the pending exception tells the failure.
  EXPECT_EQ(manager->kivpReadTOCOffset(ev_), 0);
  EXPECT_TRUE(Raised(ev_, KIVP_FRAMEWORK_ERROR, KIVP_ERR_WRONG_GROUP_FILE));
}

// Each header breaks one part of the check. The text file's first four bytes, KIVP, read as a
// length of 1347832139. The length 11 takes in a zero behind the right name, which a C string
// comparison would accept. 0xfffffff6 is -10, and 500 is more than the file holds. 256 does fit
// into the file, so the name read is KIVPBinary and 246 bytes of filler.
INSTANTIATE_TEST_SUITE_P(
    Headers, BinaryForeignHeaderTest,
    testing::Values(ForeignHeader{"TextGroupFile", "KIVPAscii OTOC          1234\n\r"},
                    ForeignHeader{"AnotherManager", "\x09\0\0\0KIVPAscii\xd2\x04\0\0"s},
                    ForeignHeader{"SameLengthOtherName", "\x0a\0\0\0KIVPBinarz\xd2\x04\0\0"s},
                    ForeignHeader{"NameWithATrailingZero", "\x0b\0\0\0KIVPBinary\0\xd2\x04\0\0"s},
                    ForeignHeader{"EmptyName", "\0\0\0\0\xd2\x04\0\0"s},
                    ForeignHeader{"NegativeNameLength", "\xf6\xff\xff\xffKIVPBinary"s},
                    ForeignHeader{"NameLongerThanAnyClassName", "\xf4\x01\0\0KIVPBinary"s},
                    ForeignHeader{"NameRunningIntoWhatFollows", "\x00\x01\0\0KIVPBinary"s}),
    [](const testing::TestParamInfo<ForeignHeader>& info) { return info.param.name; });

TEST_F(BinaryGroupFormatTest, HeaderCutShortByTheEndOfTheFileIsForeign) {
  const std::string header = "\x0a\0\0\0KIVPBinary\xd2\x04\0\0"s;
  // Starts at 1 because an empty file counts as a valid empty group. The longest piece, 17 bytes,
  // has the whole name but one byte too few for the TOC offset.
  for (size_t length = 1; length < header.size(); ++length) {
    SCOPED_TRACE(length);
    ASSERT_TRUE(WriteFileBytes(GroupName("g"), header.substr(0, length)));
    ManagedGroup manager(ev_, kBinaryManager, GroupName("g"));
    EXPECT_EQ(manager->kivpReadTOCOffset(ev_), 0);
    EXPECT_TRUE(Raised(ev_, KIVP_FRAMEWORK_ERROR, KIVP_ERR_WRONG_GROUP_FILE));
    // Cleared in every turn, so that the next length starts without a pending exception.
    kivEnvClearException(ev_);
  }
}

TEST_F(BinaryGroupFormatTest, TocCutShortByTheEndOfTheFileIsDamagedAndNotUsed) {
  // The file has 47 bytes. The meta at 40 needs 8 and finds 7; the entry read at 36 needs 16 and
  // finds 11.
  ASSERT_TRUE(WriteFileBytes(GroupName("g"), std::string(40, '\0') + "\x05\0\0\0\x09\0\0"s));
  ManagedGroup manager(ev_, kBinaryManager, GroupName("g"));
  // Filled beforehand with values the file does not hold, so that a partly completed read would
  // show. On damage the caller's structure must stay as it was.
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

// Each format's manager refuses the other's files as foreign, and leaves them as they are.
struct CrossedFormats {
  const char* name;
  // The class names of the managers that store the file and that then try to use it.
  const char* writer;
  const char* reader;
};

class CrossedFormatsTest : public BinaryGroupFileTest,
                           public testing::WithParamInterface<CrossedFormats> {};

TEST_P(CrossedFormatsTest, FileOfTheOtherFormatIsRefusedWithWrongGroupFile) {
  MakeIn("g", 0, 1, "kept", 0, GetParam().writer);
  Store(MakeIn("g", 1, 2, "kept", 0, GetParam().writer));
  ASSERT_TRUE(NothingRaised(ev_));
  Forget("g");
  const std::string bytes = Bytes("g");
  // Clears the exception as well, so that each of the calls below has to raise its own.
  auto expectForeign = [&] {
    EXPECT_TRUE(Raised(ev_, KIVP_FRAMEWORK_ERROR, KIVP_ERR_WRONG_GROUP_FILE));
    kivEnvClearException(ev_);
  };
  {
    ManagedGroup manager(ev_, GetParam().reader, GroupName("g"));
    // The id names the reader's class, while the file under the same group name was written by the
    // other manager.
    ScopedId id(IdOf("g", 1, GetParam().reader));
    EXPECT_FALSE(manager->kivpObjectInGroup(ev_, id.get()));
    expectForeign();
    manager->kivpDeleteObjectFromGroup(ev_, id.get());
    expectForeign();
  }
  EXPECT_EQ(Load("g", 1, false, GetParam().reader), nullptr);
  expectForeign();
  // The refused load must not leave shells behind.
  EXPECT_TRUE(ObjectsInMemory(GroupName("g")).empty());
  // A store must not take the foreign file for an empty or damaged group and write over it. The
  // new object stays in memory after the failure, hence the Forget before the file is compared.
  Store(MakeIn("g", 2, 3, "", 0, GetParam().reader));
  expectForeign();
  Forget("g");
  EXPECT_EQ(Bytes("g"), bytes);
  EXPECT_EQ(DirectoryNames(), std::vector<std::string>{"g"});
}

INSTANTIATE_TEST_SUITE_P(
    Formats, CrossedFormatsTest,
    testing::Values(CrossedFormats{"TextReadAsBinary", kTextManager, kBinaryManager},
                    CrossedFormats{"BinaryReadAsText", kBinaryManager, kTextManager}),
    [](const testing::TestParamInfo<CrossedFormats>& info) { return info.param.name; });

}  // namespace
