// The text group file's layout byte for byte, and the manager's reading, writing,
// finding, deleting, media stack and copying.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "group_file_fixture.h"
#include "kivp/ascii_media_interface.h"
#include "kivp/binary_group_mgr.h"
#include "kivp/errors.h"
#include "kivp/io_group.h"
#include "text_group_file.h"

namespace {

// Spelled out here a second time rather than shared with the writer, so a change to the writer's
// text fails the byte comparisons. Both lines are 53 characters, the length of a TOC entry: four
// 12-character columns, three blanks and the two line-end characters.
constexpr char kHeadings[] =
    "Num          flag         start        len         \n\r"
    "------------ ------------ ------------ ------------\n\r";

// Tells a file written in place from one put in its place: the inode stays the same in the first
// case and differs in the second. A failed stat gives 0, so two failures would compare equal; the
// tests using it also check the file's contents.
ino_t InodeOf(const std::string& path) {
  struct stat status = {};
  return stat(path.c_str(), &status) == 0 ? status.st_ino : 0;
}

using AsciiGroupFormatTest = GroupFileTest;

TEST_F(AsciiGroupFormatTest, HeaderIsTheClassNameOtocAndTheOffsetInTwelveColumns) {
  OpenGroup manager(ev_, GroupName("g"));
  manager->kivpWriteTOCOffset(ev_, 1234);
  ASSERT_TRUE(NothingRaised(ev_));
  // 29 is the 9 characters of KIVPAscii, 6 for the marker with its two blanks, 12 for the number
  // and 2 for the line end. The first record of a group therefore starts at 29 in the tests below.
  EXPECT_EQ(manager->kivpGetHeaderLength(ev_), 29);
  EXPECT_EQ(manager->kivpReadTOCOffset(ev_), 1234);
  ASSERT_TRUE(NothingRaised(ev_));
  EXPECT_EQ(Bytes("g"), std::string("KIVPAscii OTOC         1234\n\r"));
}

TEST_F(AsciiGroupFormatTest, TocEntriesLieAtFixedPositions) {
  OpenGroup manager(ev_, GroupName("g"));
  // The TOC head takes 188 bytes (46 + 36 + 106) and an entry 53, so entry 0 lies at 1000 + 188 =
  // 1188 and entry 2 at 1188 + 2 * 53 = 1294.
  EXPECT_EQ(manager->kivpCalcTOCEntryPos(ev_, 0, 1000), 1188);
  EXPECT_EQ(manager->kivpCalcTOCEntryPos(ev_, 2, 1000), 1294);

  TOCMeta meta = {3, 7};
  manager->kivpWriteTOCMeta(ev_, 1000, &meta);
  // Chosen for the edges of the columns: a deleted flag, a negative number and a ten-digit length.
  // The starts and lengths describe no real records, which is fine here because single entries are
  // written and read without comparing them with the file's size.
  std::vector<TOCEntry> entries = {{0, 0, 29, 10}, {5, 32768, 39, 20}, {-7, 0, 59, 2000000000}};
  // Position -1 means no seek: the entry goes where the medium stands, directly behind the
  // headings or the entry before. The order of the loop is thus the order in the file.
  for (TOCEntry& entry : entries) manager->kivpWriteTOCEntry(ev_, -1, &entry);
  // Bytes reads the file while the manager still has it open, so what was written must first be
  // synced out of the medium.
  dynamic_cast<KIVPAsciiMediaInterface*>(manager->kivpGetMediaInterface(ev_))->kivpSync(ev_);
  ASSERT_TRUE(NothingRaised(ev_));

  std::string bytes = Bytes("g");
  ASSERT_EQ(bytes.size(), 1000u + 188 + 3 * 53);
  EXPECT_EQ(bytes.substr(1000), std::string("\n\rNumber of Persistent Objects:            3\n\r"
                                            "Last assigned offset:            7\n\r") +
                                    kHeadings +
                                    "           0            0           29           10\n\r"
                                    "           5        32768           39           20\n\r"
                                    "          -7            0           59   2000000000\n\r");

  TOCMeta read = {};
  manager->kivpReadTOCMeta(ev_, 1000, &read);
  EXPECT_EQ(read.objectCount, 3u);
  EXPECT_EQ(read.lastAssignedOffset, 7);
  TOCEntry entry = {};
  manager->kivpReadTOCEntry(ev_, 1294, &entry);
  ASSERT_TRUE(NothingRaised(ev_));
  EXPECT_EQ(entry.num, -7);
  EXPECT_EQ(entry.start, 59);
  EXPECT_EQ(entry.len, 2000000000);
  // 1241 is 1188 + 53, the second entry, whose flag column holds 32768. Reading it after entry 2
  // also shows that entries can be read in any order by position.
  manager->kivpReadTOCEntry(ev_, 1241, &entry);
  EXPECT_EQ(entry.flag, KIVP_TOC_DELETED);
}

struct ForeignHeader {
  const char* name;
  const char* header;
};

class ForeignHeaderTest : public GroupFileTest,
                          public testing::WithParamInterface<ForeignHeader> {};

TEST_P(ForeignHeaderTest, ReadTocOffsetRaisesWrongGroupFile) {
  // The 300 filler characters make the file far longer than a header, so the refusal comes from
  // the header's text and not from a read that ends too early.
  std::string contents = std::string(GetParam().header) + std::string(300, 'x');
  ASSERT_TRUE(WriteFileBytes(GroupName("g"), contents));
  OpenGroup manager(ev_, GroupName("g"));
  // The 0 alone proves nothing to a caller; the raised exception is what marks the failure.
  EXPECT_EQ(manager->kivpReadTOCOffset(ev_), 0);
  EXPECT_TRUE(Raised(ev_, KIVP_FRAMEWORK_ERROR, KIVP_ERR_WRONG_GROUP_FILE));
}

// The cases break one rule or another of the header line: the class name, the marker, the column
// width, the order of line feed and carriage return, or the number's form. LeadingZeros holds a
// readable 1234, yet is refused because "%12d" would have written blanks in front of it.
INSTANTIATE_TEST_SUITE_P(
    Headers, ForeignHeaderTest,
    testing::Values(ForeignHeader{"AnotherManager", "KIVPBinary OTOC          1234\n\r"},
                    ForeignHeader{"LongerName", "KIVPAsciiX OTOC         1234\n\r"},
                    ForeignHeader{"Unpadded", "KIVPAscii OTOC 1234\n\r                 "},
                    ForeignHeader{"CarriageReturnFirst", "KIVPAscii OTOC         1234\r\n"},
                    ForeignHeader{"LowerCaseMarker", "KIVPAscii otoc         1234\n\r"},
                    ForeignHeader{"LeadingZeros", "KIVPAscii OTOC 000000001234\n\r"},
                    ForeignHeader{"NotANumber", "KIVPAscii OTOC         12a4\n\r"},
                    ForeignHeader{"NoDigits", "KIVPAscii OTOC             \n\r"},
                    ForeignHeader{"TextInstead", "hello world, this is no group"}),
    [](const testing::TestParamInfo<ForeignHeader>& info) { return info.param.name; });

TEST_F(AsciiGroupFormatTest, FirstStoreWritesRecordsFromTheHeaderOnAndTocBehind) {
  GroupThing* thing = Make("g", 0, 7, "hi", 1.5);
  WriteGroup(thing);
  ASSERT_TRUE(NothingRaised(ev_));
  const std::string record = "10 GroupThing1 0 15 GroupThingCodec7 2 hi1.50000000000000000e+00 0";
  // The record's size carries through the whole file: it starts at 29 behind the header, so the
  // TOC starts at 29 + 66 = 95, the number expected in the header. Strings in the record have
  // their length in front, as in "10 GroupThing" and "2 hi".
  ASSERT_EQ(record.size(), 66u);
  EXPECT_EQ(Bytes("g"), std::string("KIVPAscii OTOC           95\n\r") + record +
                            "\n\rNumber of Persistent Objects:            1\n\r"
                            "Last assigned offset:            0\n\r" +
                            kHeadings + "           0            0           29           66\n\r");
  EXPECT_EQ(thing->kivpGetMIOffset(ev_), 29);
  EXPECT_EQ(thing->kivpGetStoredLength(ev_), 66);
  // A successful store must clear the dirty state, or the next store would write the same object
  // again.
  EXPECT_FALSE(thing->kivpCheckState(ev_, KIVP_STATE_DIRTY));
  EXPECT_EQ(DirectoryNames(), std::vector<std::string>{"g"});  // no replacement file left
}

TEST_F(AsciiGroupFormatTest, StoreWithNothingToWriteLeavesTheFileByteForByteUnchanged) {
  WriteGroup(Make("g", 0, 1, "one"));
  Make("g", 1, 2, "two");
  WriteGroup(Make("g", 2, 3, "three"));
  ASSERT_TRUE(NothingRaised(ev_));
  std::string before = Bytes("g");
  // Dropping the objects from memory forces the following ReadGroup to build them from the file's
  // TOC.
  Forget("g");
  // Only unread shells are in memory now: nothing needs writing.
  KIVPPersistentObject* shell = ReadGroup("g", 1, false);
  ASSERT_NE(shell, nullptr);
  ASSERT_TRUE(shell->kivpCheckState(ev_, KIVP_STATE_UNSTABLE));
  ino_t inode = InodeOf(GroupName("g"));
  WriteGroup(shell);
  ASSERT_TRUE(NothingRaised(ev_));
  EXPECT_EQ(Bytes("g"), before);
  // Equal bytes could also come from a rewrite with the same contents; the unchanged inode rules
  // out that the file was replaced.
  EXPECT_EQ(InodeOf(GroupName("g")), inode);
}

TEST_F(AsciiGroupFormatTest, AppendingStoreWritesBehindTheEndAndKeepsTheOldToc) {
  Make("g", 0, 10, "zero");
  Make("g", 1, 11, "one");
  WriteGroup(Make("g", 2, 12, "two"));
  ASSERT_TRUE(NothingRaised(ev_));
  std::string before = Bytes("g");
  std::optional<TextGroupFile> old = ParseTextGroupFile(before);
  ASSERT_TRUE(old.has_value());
  Forget("g");

  auto* one = dynamic_cast<GroupThing*>(ReadGroup("g", 1, true));
  ASSERT_NE(one, nullptr);
  ASSERT_TRUE(NothingRaised(ev_));
  EXPECT_EQ(one->number, 11);
  // With one changed object out of three, the store appends; the full rewrite has its own test
  // below. The two others stay unread and must keep their old records.
  one->number = 111;
  WriteGroup(one);
  ASSERT_TRUE(NothingRaised(ev_));

  std::string after = Bytes("g");
  // Everything behind the header stays, the old TOC included.
  ASSERT_GT(after.size(), before.size());
  // The first 29 bytes are left out because the header is the one old part that changes: its
  // number now points to the new TOC behind the appended record.
  EXPECT_EQ(after.substr(29, before.size() - 29), before.substr(29));
  std::optional<TextGroupFile> file = ParseTextGroupFile(after);
  ASSERT_TRUE(file.has_value());
  ASSERT_EQ(file->entries.size(), 3u);
  for (const TextGroupEntry& entry : file->entries) {
    // Offsets 0, 1 and 2 were stored together, so an object's number is also its index in the old
    // table.
    const TextGroupEntry& earlier = old->entries[static_cast<size_t>(entry.num)];
    if (entry.num == 1) {
      // The new record begins exactly where the old file ended, and the new TOC begins where that
      // record ends.
      EXPECT_EQ(entry.start, static_cast<int64_t>(before.size()));
      EXPECT_EQ(file->tocOffset, entry.start + entry.len);
      EXPECT_EQ(ParseGroupThingRecord(after, entry)->number, 111);
    } else {
      EXPECT_EQ(entry.start, earlier.start) << entry.num;
      EXPECT_EQ(entry.len, earlier.len) << entry.num;
    }
  }
}

TEST_F(AsciiGroupFormatTest, FullRewriteReplacesTheFileWhichMayBecomeShorter) {
  std::vector<GroupThing*> things;
  // Three texts of 200 characters make the first file long, so that the rewrite with "short" must
  // come out smaller. Bytes left from the old file would show up as a size that did not shrink.
  for (int32_t i = 0; i < 3; ++i) things.push_back(Make("g", i, i, std::string(200, 'a' + i)));
  WriteGroup(things[0]);
  ASSERT_TRUE(NothingRaised(ev_));
  size_t longer = Bytes("g").size();
  ino_t inode = InodeOf(GroupName("g"));
  for (GroupThing* thing : things) {
    thing->text = "short";
    // All three objects are marked, so no old record is worth keeping and the store rewrites the
    // group instead of appending.
    thing->kivpSetDirty(ev_);
  }
  WriteGroup(things[1]);
  ASSERT_TRUE(NothingRaised(ev_));
  std::string bytes = Bytes("g");
  EXPECT_LT(bytes.size(), longer);
  // A different inode shows that the name now stands for a new file rather than the old one cut
  // short.
  EXPECT_NE(InodeOf(GroupName("g")), inode);
  std::optional<TextGroupFile> file = ParseTextGroupFile(bytes);
  ASSERT_TRUE(file.has_value());
  ASSERT_EQ(file->entries.size(), 3u);
  EXPECT_EQ(file->entries[0].start, 29);
  for (const TextGroupEntry& entry : file->entries) {
    EXPECT_EQ(ParseGroupThingRecord(bytes, entry)->text, "short");
  }
  EXPECT_EQ(DirectoryNames(), std::vector<std::string>{"g"});
}

TEST_F(AsciiGroupFormatTest, DeletedEntryReadsFlag32768AndIsNoLongerFound) {
  Make("g", 0, 1);
  WriteGroup(Make("g", 1, 2));
  ASSERT_TRUE(NothingRaised(ev_));
  std::string before = Bytes("g");
  Forget("g");
  {
    OpenGroup manager(ev_, GroupName("g"));
    ScopedId id(IdString("g", 1));
    int32_t position = manager->kivpFindObjectInGroup(ev_, id.get());
    std::optional<TextGroupFile> file = ParseTextGroupFile(before);
    // The find answers with the file position of the object's TOC entry, not of its record: offset
    // 1 is the second entry, so it lies 188 + 53 bytes behind the start of the TOC.
    EXPECT_EQ(position, file->tocOffset + 188 + 53);
    manager->kivpDeleteObjectFromGroup(ev_, id.get());
    ASSERT_TRUE(NothingRaised(ev_));
    EXPECT_EQ(manager->kivpFindObjectInGroup(ev_, id.get()), 0);
    EXPECT_FALSE(manager->kivpObjectInGroup(ev_, id.get()));
    ScopedId working(IdString("g", 0));
    // The entry can still be addressed by its position after the deletion. Reading there gives
    // null without raising, so a caller must tell a deleted entry by the null result.
    EXPECT_EQ(manager->kivpReadAnObject(ev_, position, working.get()), nullptr);
    ASSERT_TRUE(NothingRaised(ev_));
    // Deleting is not repeatable: the second call no longer finds the object and raises. The
    // exception is cleared afterwards so that it does not reach the following steps.
    manager->kivpDeleteObjectFromGroup(ev_, id.get());
    EXPECT_TRUE(Raised(ev_, KIVP_FRAMEWORK_ERROR, KIVP_ERR_OBJECT_NOT_IN_GROUP));
    kivEnvClearException(ev_);
  }
  std::string after = Bytes("g");
  ASSERT_EQ(after.size(), before.size());
  std::optional<TextGroupFile> file = ParseTextGroupFile(after);
  // The flag column starts 13 characters into an entry, behind the 12-character number and one
  // blank.
  size_t flagColumn = static_cast<size_t>(file->tocOffset) + 188 + 53 + 13;
  EXPECT_EQ(after.substr(flagColumn, 12), "       32768");
  // Only the flag changed; the record is still there.
  EXPECT_EQ(after.substr(0, flagColumn) + after.substr(flagColumn + 12),
            before.substr(0, flagColumn) + before.substr(flagColumn + 12));
  EXPECT_EQ(ParseGroupThingRecord(after, file->entries[1])->number, 2);
}

TEST_F(AsciiGroupFormatTest, FindAboveTheLastAssignedOffsetAnswersZeroWithoutScanning) {
  // A file by another writer whose entry 9 lies above its last assigned offset, 5.
  ASSERT_TRUE(WriteFileBytes(
      GroupName("g"), BuildTextGroupFile("KIVPAscii", {GroupThingRecordBytes(1, "a", 0)}, {9}, 5)));
  OpenGroup manager(ev_, GroupName("g"));
  ScopedId id(IdString("g", 9));
  // The entry is in the table, so a scan would find it. The 0 shows that the last assigned offset,
  // 5, is checked against the wanted 9 first, and that this counts as not found rather than as
  // damage.
  EXPECT_EQ(manager->kivpFindObjectInGroup(ev_, id.get()), 0);
  EXPECT_TRUE(NothingRaised(ev_));
}

TEST_F(AsciiGroupFormatTest, ReadGroupOfKnownObjectsCreatesNothingAndKeepsTheLastOffset) {
  GroupThing* zero = Make("g", 0, 1);
  GroupThing* one = Make("g", 1, 2);
  WriteGroup(zero);
  ASSERT_TRUE(NothingRaised(ev_));
  KIVPIOGroup* group = zero->kivpGetIOGroup(ev_);
  int32_t last = group->kivpGetLastOffset(ev_);
  // The same pointer must come back: an object already in memory stands for its entry, and a
  // second one with the same identity would let the two drift apart.
  EXPECT_EQ(ReadGroup("g", 1, false), one);
  ASSERT_TRUE(NothingRaised(ev_));
  EXPECT_EQ(ObjectsInMemory(GroupName("g")).size(), 2u);
  EXPECT_EQ(group->kivpGetLastOffset(ev_), last);
  EXPECT_TRUE(one->kivpCheckState(ev_, KIVP_STATE_STABLE));
}

TEST_F(AsciiGroupFormatTest, ReadGroupMakesUnreadShellsAndReadingFillsThem) {
  Make("g", 0, 5, "five", 0.25);
  WriteGroup(Make("g", 3, 8, "eight", -2));
  ASSERT_TRUE(NothingRaised(ev_));
  Forget("g");
  KIVPPersistentObject* found = ReadGroup("g", 3, false);
  ASSERT_TRUE(NothingRaised(ev_));
  auto* three = dynamic_cast<GroupThing*>(found);
  ASSERT_NE(three, nullptr);
  // Asking for offset 3 creates shells for both entries in the file, 0 as well as 3.
  EXPECT_EQ(ObjectsInMemory(GroupName("g")).size(), 2u);
  EXPECT_TRUE(three->kivpCheckState(ev_, KIVP_STATE_UNSTABLE));
  EXPECT_FALSE(three->kivpCheckState(ev_, KIVP_STATE_STABLE | KIVP_STATE_DIRTY));
  // The stored number is 8; the 0 shows that the shell's data has not been read yet. ReadData then
  // fills it and moves the state from unstable to stable.
  EXPECT_EQ(three->number, 0);
  ReadData(three);
  ASSERT_TRUE(NothingRaised(ev_));
  EXPECT_EQ(three->number, 8);
  EXPECT_EQ(three->text, "eight");
  EXPECT_EQ(three->real, -2);
  EXPECT_TRUE(three->kivpCheckState(ev_, KIVP_STATE_STABLE));
  EXPECT_FALSE(three->kivpCheckState(ev_, KIVP_STATE_UNSTABLE));
  // Reading brings the group's last offset up to 3, the highest in the file, although the file
  // holds just two objects.
  EXPECT_EQ(three->kivpGetIOGroup(ev_)->kivpGetLastOffset(ev_), 3);
}

TEST_F(AsciiGroupFormatTest, ReadingDataOfAnObjectNeverStoredRaises16) {
  GroupThing* thing = Make("g", 0, 1);
  ReadData(thing);
  EXPECT_TRUE(Raised(ev_, KIVP_FRAMEWORK_ERROR, KIVP_ERR_OBJECT_HAS_NO_RECORD));
}

TEST_F(AsciiGroupFormatTest, WritingAnEmptyGroupRaises12) {
  GroupThing* thing = Make("g", 0, 1);
  KIVPIOGroup* group = thing->kivpGetIOGroup(ev_);
  OpenGroup manager(ev_, GroupName("g"));
  // An object whose group holds nothing: take it out of its group's table but keep the link.
  group->kivpRemoveFromGroup(ev_, 0);
  EXPECT_FALSE(manager->kivpWriteGroup(ev_, thing));
  EXPECT_TRUE(Raised(ev_, KIVP_FRAMEWORK_ERROR, KIVP_ERR_EMPTY_GROUP));
  kivEnvClearException(ev_);
  // Puts the object back under its offset, so that table and link agree again before the fixture
  // cleans up.
  group->kivpAddToGroup(ev_, thing, 0);
}

TEST_F(AsciiGroupFormatTest, NestedMediaReturnToTheOuterFileAtItsPosition) {
  OpenGroup manager(ev_, GroupName("a"));
  auto* media = dynamic_cast<KIVPFileMediaAbstract*>(manager->kivpGetMediaInterface(ev_));
  ASSERT_NE(media, nullptr);
  media->kivpWriteBytes(ev_, "outer", 5);
  manager->kivpNewMediaInterface(ev_, GroupName("b").c_str());
  ASSERT_TRUE(NothingRaised(ev_));
  EXPECT_EQ(manager->kivpGetMediaInterface(ev_), media);  // one media interface for all levels
  // The new level starts at its own file's beginning; the outer position, 5, is kept aside until
  // the inner level is freed.
  EXPECT_EQ(media->kivpGetOffset(ev_), 0);
  media->kivpWriteBytes(ev_, "inner", 5);
  manager->kivpFreeMediaInterface(ev_);
  ASSERT_TRUE(NothingRaised(ev_));
  EXPECT_EQ(media->kivpGetOffset(ev_), 5);
  // Written without a seek, so "outer-more" comes out only if freeing the inner level restored
  // both the outer file and its position.
  media->kivpWriteBytes(ev_, "-more", 5);
  dynamic_cast<KIVPAsciiMediaInterface*>(media)->kivpSync(ev_);
  ASSERT_TRUE(NothingRaised(ev_));
  EXPECT_EQ(Bytes("a"), "outer-more");
  EXPECT_EQ(Bytes("b"), "inner");
}

TEST_F(AsciiGroupFormatTest, GroupExistsNeedsNoMediumAndExpandsVariables) {
  ScopedEnvironmentVariable directory("KIVP_GROUP_TEST_DIR", dir_.path().c_str());
  // The manager gets no media interface here, which shows that the existence check works from the
  // name alone.
  KIVPAscii* manager = kivCreateInstanceOf<KIVPAscii>(KIVPAsciiNewClass(2, 1));
  EXPECT_FALSE(manager->kivpGroupExists(ev_, "\"KIVP_GROUP_TEST_DIR\"\\g"));
  // An empty file is enough to exist: the check does not look at the header. The name uses a
  // variable in double quotes and a backslash as separator, and an undefined variable gives false
  // without raising.
  ASSERT_TRUE(WriteFileBytes(GroupName("g"), ""));
  EXPECT_TRUE(manager->kivpGroupExists(ev_, "\"KIVP_GROUP_TEST_DIR\"\\g"));
  EXPECT_FALSE(manager->kivpGroupExists(ev_, "\"KIVP_GROUP_TEST_UNDEFINED\"\\g"));
  EXPECT_TRUE(NothingRaised(ev_));
  kivDestroyObject(manager);
}

TEST_F(AsciiGroupFormatTest, CopyGroupPacksTheLiveRecordsIntoTheTarget) {
  Make("g", 0, 1, "first");
  Make("g", 1, 2, "second");
  WriteGroup(Make("g", 2, 3, "third"));
  ASSERT_TRUE(NothingRaised(ev_));
  Forget("g");
  {
    OpenGroup manager(ev_, GroupName("g"));
    ScopedId id(IdString("g", 1));
    manager->kivpDeleteObjectFromGroup(ev_, id.get());
  }
  ASSERT_TRUE(NothingRaised(ev_));
  std::optional<TextGroupFile> source = ParseTextGroupFile(Bytes("g"));
  {
    OpenGroup from(ev_, GroupName("g"));
    OpenGroup to(ev_, GroupName("packed"));
    from->kivpCopyGroup(ev_, to.get());
    ASSERT_TRUE(NothingRaised(ev_));
  }
  std::string bytes = Bytes("packed");
  std::optional<TextGroupFile> packed = ParseTextGroupFile(bytes);
  ASSERT_TRUE(packed.has_value());
  // The last assigned offset is taken over from the source and not worked out again from the
  // entries that were copied.
  EXPECT_EQ(packed->lastAssigned, source->lastAssigned);
  ASSERT_EQ(packed->entries.size(), 2u);
  EXPECT_EQ(packed->entries[0].start, 29);
  // No gap is left where the deleted "second" was: "third" follows directly behind "first". It
  // keeps its number 2 although it is now the entry with index 1.
  EXPECT_EQ(packed->entries[1].start, 29 + packed->entries[0].len);
  EXPECT_EQ(packed->tocOffset, packed->entries[1].start + packed->entries[1].len);
  EXPECT_EQ(ParseGroupThingRecord(bytes, packed->entries[0])->text, "first");
  EXPECT_EQ(ParseGroupThingRecord(bytes, packed->entries[1])->text, "third");
  EXPECT_EQ(packed->entries[1].num, 2);
}

TEST_F(AsciiGroupFormatTest, CopyGroupIntoAManagerOfAnotherFormatIsRefused) {
  WriteGroup(Make("g", 0, 1, "first"));
  ASSERT_TRUE(NothingRaised(ev_));
  OpenGroup from(ev_, GroupName("g"));
  // The object is of the binary manager's class, handled through a KIVPAscii pointer. Its medium
  // is open, so the refusal comes from the format and not from a lacking target.
  KIVPAscii* target = kivCreateInstanceOf<KIVPAscii>(KIVPBinaryNewClass(2, 1));
  target->kivpNewMediaInterface(ev_, GroupName("other").c_str());
  ASSERT_TRUE(NothingRaised(ev_));
  from->kivpCopyGroup(ev_, target);
  EXPECT_TRUE(Raised(ev_, KIVP_FRAMEWORK_ERROR, KIVP_ERR_WRONG_GROUP_FILE));
  kivEnvClearException(ev_);
  kivDestroyObject(target);
  // The refusal has to come before the first write, so nothing may have reached the target file.
  EXPECT_EQ(Bytes("other"), "");
}

TEST_F(AsciiGroupFormatTest, CopyGroupWithoutTargetMediumRaises25) {
  OpenGroup from(ev_, GroupName("g"));
  KIVPAscii* target = kivCreateInstanceOf<KIVPAscii>(KIVPAsciiNewClass(2, 1));
  // The target was created but given no medium, and the copy must report that instead of opening
  // one itself.
  from->kivpCopyGroup(ev_, target);
  EXPECT_TRUE(Raised(ev_, KIVP_FRAMEWORK_ERROR, KIVP_ERR_NO_TARGET_MEDIUM));
  kivEnvClearException(ev_);
  kivDestroyObject(target);
}

}  // namespace
