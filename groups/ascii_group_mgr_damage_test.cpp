// Group files are input. Files written by another writer from the format alone restore;
// damaged or truncated files are refused with (2, 28) or (2, 45), never a crash, and a
// refused operation leaves the file as it was.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "group_file_fixture.h"
#include "kivp/errors.h"
#include "kivp/io_group.h"
#include "text_group_file.h"

namespace {

using AsciiGroupInputTest = GroupFileTest;

// A file written by hand: two records with six junk bytes between them, a TOC that lists
// offset 5, a deleted entry for offset 2 and offset 0, in that order, and leftover bytes
// behind the TOC.
std::string HandWrittenFile() {
  // Class and encoder names carry their length in front, and so does the text: "5 hello" runs
  // straight into 2.5 because the 5 already says where it ends. An empty text is "0 " with nothing
  // behind it, as in recordB.
  std::string recordA = "10 GroupThing1 0 15 GroupThingCodec42 5 hello2.50000000000000000e+00 0";
  std::string recordB = "10 GroupThing1 0 15 GroupThingCodec-7 0 0.00000000000000000e+00 0";
  // The table below has these sizes and the positions that follow from them written in, so a
  // changed record must fail here first.
  EXPECT_EQ(recordA.size(), 70u);
  EXPECT_EQ(recordB.size(), 65u);
  // The header line takes 29 bytes, so recordA covers 29 to 98, the junk 99 to 104 and recordB 105
  // to 169, which puts the TOC at 170. Lines end in "\n\r", in that order.
  return std::string("KIVPAscii OTOC          170\n\r") + recordA + "JUNK\n\r" + recordB +
         "\n\rNumber of Persistent Objects:            3\n\r"
         "Last assigned offset:            6\n\r"
         "Num          flag         start        len         \n\r"
         "------------ ------------ ------------ ------------\n\r"
         "           5            0          105           65\n\r"
         "           2        32768           29           70\n\r"
         "           0            0           29           70\n\r"
         "an older TOC's tail";
}

TEST_F(AsciiGroupInputTest, FileWrittenByHandFromTheFormatRestores) {
  ASSERT_TRUE(WriteFileBytes(GroupName("g"), HandWrittenFile()));
  ASSERT_TRUE(ParseTextGroupFile(HandWrittenFile()).has_value());
  auto* zero = dynamic_cast<GroupThing*>(ReadGroup("g", 0, true));
  ASSERT_TRUE(NothingRaised(ev_));
  ASSERT_NE(zero, nullptr);
  EXPECT_EQ(zero->number, 42);
  EXPECT_EQ(zero->text, "hello");
  EXPECT_EQ(zero->real, 2.5);
  EXPECT_EQ(zero->link, nullptr);
  EXPECT_EQ(ObjectsInMemory(GroupName("g")).size(), 2u);  // the deleted entry makes nothing
  EXPECT_EQ(FindInMemory(IdString("g", 2)), nullptr);
  auto* five = dynamic_cast<GroupThing*>(FindInMemory(IdString("g", 5)));
  ASSERT_NE(five, nullptr);
  // Reading the group made this object too, but only the requested one got its data, so this one
  // is read separately.
  ReadData(five);
  ASSERT_TRUE(NothingRaised(ev_));
  EXPECT_EQ(five->number, -7);
  EXPECT_EQ(five->text, "");
  // The last assigned offset comes from its own line in the file: 6, although the highest listed
  // offset is 5.
  EXPECT_EQ(zero->kivpGetIOGroup(ev_)->kivpGetLastOffset(ev_), 6);
}

TEST_F(AsciiGroupInputTest, FilesByAnotherWriterAreStoredIntoWithoutLosingTheirObjects) {
  ASSERT_TRUE(WriteFileBytes(GroupName("g"), HandWrittenFile()));
  GroupThing* six = Make("g", 6, 60);
  WriteGroup(six);
  ASSERT_TRUE(NothingRaised(ev_));
  std::string bytes = Bytes("g");
  std::optional<TextGroupFile> file = ParseTextGroupFile(bytes);
  ASSERT_TRUE(file.has_value());
  // Keyed by offset, so the comparison does not depend on the order in which the store lists the
  // entries.
  std::map<int64_t, int64_t> numbers;
  for (const TextGroupEntry& entry : file->entries) {
    if (!entry.deleted()) numbers[entry.num] = ParseGroupThingRecord(bytes, entry)->number;
  }
  EXPECT_EQ(numbers, (std::map<int64_t, int64_t>{{0, 42}, {5, -7}, {6, 60}}));
  EXPECT_EQ(file->lastAssigned, 6);
}

// A valid file of two objects and the positions of its fields.
struct BaseFile {
  std::string bytes = BuildTextGroupFile(
      "KIVPAscii", {GroupThingRecordBytes(1, "a", 0.5), GroupThingRecordBytes(2, "bb", 1)}, {0, 1},
      1);
  size_t toc = static_cast<size_t>(ParseTextGroupFile(bytes)->tocOffset);
  // The 32 bytes are the line end that opens the TOC, the 29 characters of the label and one
  // blank.
  size_t count() const { return toc + 32; }
  size_t entry(int i) const { return toc + 188 + 53 * static_cast<size_t>(i); }
};

// Right-aligned in 12 columns like the file's own numbers: 3 becomes eleven blanks and a 3. A
// replaced field therefore moves nothing behind it.
std::string Field(int64_t value) {
  char text[32];
  std::snprintf(text, sizeof(text), "%12lld", static_cast<long long>(value));
  return text;
}

struct Damage {
  const char* name;
  // Gets the undamaged file for its positions and changes the copy. Each change in the table keeps
  // the file's length, so only the intended field is wrong.
  std::function<void(const BaseFile&, std::string*)> change;
  int32_t tableCode;  // raised by every operation that reads the TOC; 0: none
  int32_t readCode;   // raised by reading the group
};

constexpr int32_t kDamaged = KIVP_ERR_DAMAGED_GROUP_FILE;
// Raised when the header does not name the expected manager, or when the file is too short to hold
// a header.
constexpr int32_t kForeign = KIVP_ERR_WRONG_GROUP_FILE;

// Fixed positions are the same in every file: the manager's name at 0, the TOC offset at 15, the
// first record at 29. The last three rows damage only a record, which operations on the TOC do not
// look at, hence their table code 0.
const Damage kDamages[] = {
    {"ForeignHeader", [](const BaseFile&, std::string* b) { b->replace(0, 9, "KIVPOther"); },
     kForeign, kForeign},
    {"TocOffsetBeyondTheEnd",
     [](const BaseFile&, std::string* b) { b->replace(15, 12, Field(b->size() + 100)); }, kDamaged,
     kDamaged},
    {"TocOffsetInsideTheHeader",
     [](const BaseFile&, std::string* b) { b->replace(15, 12, Field(10)); }, kDamaged, kDamaged},
    {"TocOffsetIntoARecord", [](const BaseFile&, std::string* b) { b->replace(15, 12, Field(40)); },
     kDamaged, kDamaged},
    {"CountNoFileCouldHold",
     [](const BaseFile& f, std::string* b) { b->replace(f.count(), 12, Field(999999999)); },
     kDamaged, kDamaged},
    {"CountOneMoreThanTheEntries",
     [](const BaseFile& f, std::string* b) { b->replace(f.count(), 12, Field(3)); }, kDamaged,
     kDamaged},
    {"NegativeCount",
     [](const BaseFile& f, std::string* b) { b->replace(f.count(), 12, Field(-1)); }, kDamaged,
     kDamaged},
    {"CountLineWithoutItsLeadingLineEnd",
     [](const BaseFile& f, std::string* b) { (*b)[f.toc] = ' '; }, kDamaged, kDamaged},
    {"HeadingChanged", [](const BaseFile& f, std::string* b) { (*b)[f.toc + 83] = 'X'; }, kDamaged,
     kDamaged},
    {"EntryStartOutsideTheFile",
     [](const BaseFile& f, std::string* b) { b->replace(f.entry(1) + 26, 12, Field(100000)); },
     kDamaged, kDamaged},
    {"EntryStartInsideTheHeader",
     [](const BaseFile& f, std::string* b) { b->replace(f.entry(0) + 26, 12, Field(5)); }, kDamaged,
     kDamaged},
    {"EntryLengthPastTheEnd",
     [](const BaseFile& f, std::string* b) { b->replace(f.entry(1) + 39, 12, Field(100000)); },
     kDamaged, kDamaged},
    {"NegativeEntryLength",
     [](const BaseFile& f, std::string* b) { b->replace(f.entry(0) + 39, 12, Field(-5)); },
     kDamaged, kDamaged},
    {"EntryFieldNotANumber", [](const BaseFile& f, std::string* b) { (*b)[f.entry(1) + 11] = 'x'; },
     kDamaged, kDamaged},
    {"EntryLineEndSwapped",
     [](const BaseFile& f, std::string* b) { b->replace(f.entry(0) + 51, 2, "\r\n"); }, kDamaged,
     kDamaged},
    {"EntrySeparatorMissing",
     [](const BaseFile& f, std::string* b) { (*b)[f.entry(0) + 12] = '0'; }, kDamaged, kDamaged},
    {"RecordOfAnUnknownClass",
     [](const BaseFile&, std::string* b) { b->replace(29, 13, "10 NoSuchThin"); }, 0,
     KIVP_ERR_CLASS_NOT_FOUND},
    {"RecordOfAClassThatIsNotPersistent",
     [](const BaseFile&, std::string* b) { b->replace(29, 13, "9 KIVPAscii  "); }, 0,
     KIVP_ERR_NOT_PERSISTENT_OBJECT},
    {"RecordClassNameLongerThanTheRecord",
     [](const BaseFile&, std::string* b) { b->replace(29, 2, "99"); }, 0, kDamaged},
};

class DamagedFileTest : public GroupFileTest, public testing::WithParamInterface<Damage> {};

TEST_P(DamagedFileTest, IsRefusedAndLeftAsItWas) {
  BaseFile base;
  std::string damaged = base.bytes;
  GetParam().change(base, &damaged);
  ASSERT_TRUE(WriteFileBytes(GroupName("g"), damaged));
  // Clears the exception after each check, so that the next operation is judged by its own result.
  auto expectCode = [&](int32_t code) {
    if (code == 0) {
      EXPECT_TRUE(NothingRaised(ev_));
    } else {
      EXPECT_TRUE(Raised(ev_, KIVP_FRAMEWORK_ERROR, code));
    }
    kivEnvClearException(ev_);
  };
  {
    OpenGroup manager(ev_, GroupName("g"));
    ScopedId id(IdString("g", 0));
    manager->kivpObjectInGroup(ev_, id.get());
    expectCode(GetParam().tableCode);
    // With a readable TOC the delete would succeed and change the file, and the comparison below
    // would fail.
    if (GetParam().tableCode != 0) {
      manager->kivpDeleteObjectFromGroup(ev_, id.get());
      expectCode(GetParam().tableCode);
    }
  }
  EXPECT_EQ(Bytes("g"), damaged);
  // Each row has a read code, so no damage lets the read return an object.
  EXPECT_EQ(ReadGroup("g", 0, false), nullptr);
  expectCode(GetParam().readCode);
  Forget("g");
  EXPECT_EQ(Bytes("g"), damaged);
  // Storing is tried only where the TOC itself is refused. The directory listing shows that the
  // refused store leaves no second file beside the group.
  if (GetParam().tableCode != 0) {
    WriteGroup(Make("g", 7, 70));
    expectCode(GetParam().tableCode);
    EXPECT_EQ(Bytes("g"), damaged);
    EXPECT_EQ(DirectoryNames(), std::vector<std::string>{"g"});
  }
}

INSTANTIATE_TEST_SUITE_P(Damages, DamagedFileTest, testing::ValuesIn(kDamages),
                         [](const testing::TestParamInfo<Damage>& info) {
                           // The name becomes part of the test's name, so it must be unique and
                           // hold only letters, digits and underscores.
                           return info.param.name;
                         });

TEST_F(AsciiGroupInputTest, EveryTruncationIsRefusedAndLeftAsItWas) {
  Make("g", 0, 1, "first");
  WriteGroup(Make("g", 1, 2, "second"));
  ASSERT_TRUE(NothingRaised(ev_));
  Forget("g");
  const std::string whole = Bytes("g");
  // Starts at 1 because an empty file is a valid empty group. The longest cut drops just the final
  // byte, half of the last entry's line end, and is still refused.
  for (size_t length = 1; length < whole.size(); ++length) {
    SCOPED_TRACE("truncated to " + std::to_string(length));
    std::string cut = whole.substr(0, length);
    ASSERT_TRUE(WriteFileBytes(GroupName("g"), cut));
    // The header is 29 bytes long: at 28 it is incomplete and the file counts as foreign, while at
    // 29 it is whole but its TOC offset points past the end.
    int32_t expected = length < 29 ? kForeign : kDamaged;
    {
      OpenGroup manager(ev_, GroupName("g"));
      ScopedId id(IdString("g", 1));
      // False alone would also mean "not listed"; only the exception tells that the file could not
      // be read.
      EXPECT_FALSE(manager->kivpObjectInGroup(ev_, id.get()));
      EXPECT_TRUE(Raised(ev_, KIVP_FRAMEWORK_ERROR, expected));
      kivEnvClearException(ev_);
      EXPECT_EQ(manager->kivpReadGroup(ev_, id.get()), nullptr);
      EXPECT_TRUE(Raised(ev_, KIVP_FRAMEWORK_ERROR, expected));
      kivEnvClearException(ev_);
    }
    EXPECT_TRUE(ObjectsInMemory(GroupName("g")).empty());
    WriteGroup(Make("g", 2, 3));
    EXPECT_TRUE(Raised(ev_, KIVP_FRAMEWORK_ERROR, expected));
    kivEnvClearException(ev_);
    // Drops the object made for the refused store, so the next round can make offset 2 again and
    // starts with nothing in memory.
    Forget("g");
    ASSERT_EQ(Bytes("g"), cut);
  }
}

// A record whose data stops short of what its encoder/decoder reads, inside a file that
// is otherwise sound: the read passes the record's end.
TEST_F(AsciiGroupInputTest, RecordShorterThanItsDataIsRefused) {
  std::string record = GroupThingRecordBytes(1, "abc", 0);
  std::string bytes =
      BuildTextGroupFile("KIVPAscii", {record, GroupThingRecordBytes(2, "z", 0)}, {0, 1}, 1);
  // Claim a shorter record: the string length now reaches past its end.
  std::optional<TextGroupFile> file = ParseTextGroupFile(bytes);
  // Finds the length field of the first entry, 39 bytes into it.
  size_t lengthField = static_cast<size_t>(file->tocOffset) + 188 + 39;
  // In the layout of the handwritten records this one has 67 bytes, so 37 remain: both names,
  // their numbers and "1 ". The bytes beyond are still in the file, so only a check against the
  // entry's length can notice the overrun.
  bytes.replace(lengthField, 12, Field(static_cast<int64_t>(record.size()) - 30));
  ASSERT_TRUE(WriteFileBytes(GroupName("g"), bytes));
  // Succeeds because making the object does not touch its data; the damage shows only in ReadData.
  KIVPPersistentObject* zero = ReadGroup("g", 0, false);
  ASSERT_NE(zero, nullptr);
  ASSERT_TRUE(NothingRaised(ev_));
  ReadData(zero);
  EXPECT_TRUE(Raised(ev_, KIVP_FRAMEWORK_ERROR, kDamaged));
  kivEnvClearException(ev_);
  // The failed read leaves the object marked as unread, not as one holding valid data.
  EXPECT_TRUE(zero->kivpCheckState(ev_, KIVP_STATE_UNSTABLE));
  EXPECT_EQ(Bytes("g"), bytes);
}

}  // namespace
