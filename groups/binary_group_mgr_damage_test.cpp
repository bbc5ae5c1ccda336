// Binary group files are input as much as text ones: damaged or truncated files are
// refused with (2, 28) or (2, 45), never a crash or an allocation the file cannot back,
// and a refused operation leaves the file as it was.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "binary_group_file.h"
#include "binary_group_fixture.h"
#include "kivp/errors.h"

namespace {

using namespace std::string_literals;

// A valid file of two objects and the positions of its fields.
struct BaseFile {
  // Two objects numbered 0 and 1, the last assigned number being 1. The record of object 0 comes
  // first, at byte 30, which is where the record damages below write.
  std::string bytes = BuildBinaryGroupFile(
      "KIVPBinary",
      {BinaryGroupThingRecordBytes(1, "a", 0.5), BinaryGroupThingRecordBytes(2, "bb", 1)}, {0, 1},
      1);
  // Initialized from bytes, so it must stay declared after it. Entry positions are counted from
  // here: entry(1, 2), the start of the second entry, is toc + 8 + 16 + 8 = toc + 32.
  size_t toc = static_cast<size_t>(ParseBinaryGroupFile(bytes)->tocOffset);
  // Field f (0 num, 1 flag, 2 start, 3 len) of entry i.
  size_t entry(int i, int f) const { return toc + 8 + 16 * static_cast<size_t>(i) + 4 * f; }
};

// Replaces four bytes by four, so the size does not change; the test below asserts that before it
// writes the file.
void Put(std::string* bytes, size_t at, int64_t value) { bytes->replace(at, 4, BinaryLong(value)); }

// One way to spoil the base file, with the codes expected from it. A damage that the TOC check
// finds has the same code in both fields; one inside a record has 0 as tableCode, because the TOC
// is still sound and the error shows up when the object is read.
struct Damage {
  const char* name;
  // Gets the untouched BaseFile for its positions and changes a copy of its bytes, so a position
  // never depends on what has already been overwritten.
  std::function<void(const BaseFile&, std::string*)> change;
  int32_t tableCode;  // raised by every operation that reads the TOC; 0: none
  int32_t readCode;   // raised by reading the group
};

constexpr int32_t kDamaged = KIVP_ERR_DAMAGED_GROUP_FILE;
constexpr int32_t kForeign = KIVP_ERR_WRONG_GROUP_FILE;

// The rows go from the header through the TOC offset, the TOC's head and its entries to the first
// record. A count of 3 asks for 8 + 3 * 16 = 56 bytes where two entries take 40. A TOC offset four
// bytes before the end leaves half of the eight-byte head.
const Damage kDamages[] = {
    {"ForeignName", [](const BaseFile&, std::string* b) { b->replace(4, 10, "KIVPOther!"); },
     kForeign, kForeign},
    {"NameLengthOfNoClassName", [](const BaseFile&, std::string* b) { Put(b, 0, 0x5056494b); },
     kForeign, kForeign},
    {"NegativeNameLength", [](const BaseFile&, std::string* b) { Put(b, 0, -10); }, kForeign,
     kForeign},
    {"TocOffsetBeyondTheEnd",
     [](const BaseFile&, std::string* b) { Put(b, 14, static_cast<int64_t>(b->size()) + 100); },
     kDamaged, kDamaged},
    {"TocOffsetInsideTheHeader", [](const BaseFile&, std::string* b) { Put(b, 14, 10); }, kDamaged,
     kDamaged},
    {"NegativeTocOffset", [](const BaseFile&, std::string* b) { Put(b, 14, -1); }, kDamaged,
     kDamaged},
    {"TocOffsetIntoARecord", [](const BaseFile&, std::string* b) { Put(b, 14, 40); }, kDamaged,
     kDamaged},
    {"TocOffsetLeavingNoRoomForItsHead",
     [](const BaseFile&, std::string* b) { Put(b, 14, static_cast<int64_t>(b->size()) - 4); },
     kDamaged, kDamaged},
    {"CountNoFileCouldHold", [](const BaseFile& f, std::string* b) { Put(b, f.toc, 999999999); },
     kDamaged, kDamaged},
    {"CountOneMoreThanTheEntries", [](const BaseFile& f, std::string* b) { Put(b, f.toc, 3); },
     kDamaged, kDamaged},
    {"CountWithTheTopBitSet", [](const BaseFile& f, std::string* b) { Put(b, f.toc, 0xffffffff); },
     kDamaged, kDamaged},
    {"EntryStartOutsideTheFile",
     [](const BaseFile& f, std::string* b) { Put(b, f.entry(1, 2), 100000); }, kDamaged, kDamaged},
    {"EntryStartInsideTheHeader",
     [](const BaseFile& f, std::string* b) { Put(b, f.entry(0, 2), 5); }, kDamaged, kDamaged},
    {"NegativeEntryStart", [](const BaseFile& f, std::string* b) { Put(b, f.entry(0, 2), -30); },
     kDamaged, kDamaged},
    {"EntryLengthPastTheEnd",
     [](const BaseFile& f, std::string* b) { Put(b, f.entry(1, 3), 100000); }, kDamaged, kDamaged},
    {"EntryLengthReachingPastTwoGigabytes",
     [](const BaseFile& f, std::string* b) { Put(b, f.entry(1, 3), 0x7fffffff); }, kDamaged,
     kDamaged},
    {"NegativeEntryLength", [](const BaseFile& f, std::string* b) { Put(b, f.entry(0, 3), -5); },
     kDamaged, kDamaged},
    {"RecordOfAnUnknownClass",
     [](const BaseFile&, std::string* b) { b->replace(34, 10, "NoSuchThin"); }, 0,
     KIVP_ERR_CLASS_NOT_FOUND},
    {"RecordOfAClassThatIsNotPersistent",
     [](const BaseFile&, std::string* b) { b->replace(34, 10, "KIVPBinary"); }, 0,
     KIVP_ERR_NOT_PERSISTENT_OBJECT},
    {"RecordClassNameLongerThanTheRecord", [](const BaseFile&, std::string* b) { Put(b, 30, 99); },
     0, kDamaged},
    {"RecordClassNameLongerThanTheFile",
     [](const BaseFile&, std::string* b) { Put(b, 30, 0x7fffffff); }, 0, kDamaged},
    {"NegativeRecordClassNameLength", [](const BaseFile&, std::string* b) { Put(b, 30, -1); }, 0,
     kDamaged},
};

class BinaryDamagedFileTest : public BinaryGroupFileTest,
                              public testing::WithParamInterface<Damage> {};

// Tries lookup, deletion, loading and storing on the damaged file, and compares the file's bytes
// after them, so a refusal that has already written something fails too.
TEST_P(BinaryDamagedFileTest, IsRefusedAndLeftAsItWas) {
  BaseFile base;
  std::string damaged = base.bytes;
  GetParam().change(base, &damaged);
  // A row that changed the size would shift the fields behind it and test something other than
  // what its name says.
  ASSERT_EQ(damaged.size(), base.bytes.size());
  ASSERT_TRUE(WriteFileBytes(GroupName("g"), damaged));
  // Clears the exception after checking it, so that the next operation starts with none pending
  // and its own outcome is what gets checked.
  auto expectCode = [&](int32_t code) {
    if (code == 0) {
      EXPECT_TRUE(NothingRaised(ev_));
    } else {
      EXPECT_TRUE(Raised(ev_, KIVP_FRAMEWORK_ERROR, code));
    }
    kivEnvClearException(ev_);
  };
  {
    // Manager and id live to the end of this block, so their cleanup is done before the bytes are
    // compared.
    ManagedGroup manager(ev_, kBinaryManager, GroupName("g"));
    ScopedId id(IdOf("g", 0));
    manager->kivpObjectInGroup(ev_, id.get());
    expectCode(GetParam().tableCode);
    // Deletion is tried just where the TOC is refused. With a sound TOC it could succeed and
    // rightly change the file, and the comparison below would fail.
    if (GetParam().tableCode != 0) {
      manager->kivpDeleteObjectFromGroup(ev_, id.get());
      expectCode(GetParam().tableCode);
    }
  }
  EXPECT_EQ(Bytes("g"), damaged);
  // Object 0 must be refused even when the damage is in entry 1: one bad entry makes the whole TOC
  // unusable.
  EXPECT_EQ(Load("g", 0, false), nullptr);
  expectCode(GetParam().readCode);
  Forget("g");
  EXPECT_EQ(Bytes("g"), damaged);
  // As with deletion, a store into a file whose TOC is sound may go through, so it is left to the
  // rows with a tableCode.
  if (GetParam().tableCode != 0) {
    Store(MakeIn("g", 7, 70));
    expectCode(GetParam().tableCode);
    EXPECT_EQ(Bytes("g"), damaged);
    // A refused store must not leave a second file, such as a half-written one, beside the group.
    EXPECT_EQ(DirectoryNames(), std::vector<std::string>{"g"});
  }
}

// The row's name becomes part of the test's name, so it must be unique in the table and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Damages, BinaryDamagedFileTest, testing::ValuesIn(kDamages),
                         [](const testing::TestParamInfo<Damage>& info) {
                           return info.param.name;
                         });

TEST_F(BinaryGroupFileTest, EveryTruncationOfABinaryFileIsRefusedAndLeftAsItWas) {
  MakeIn("g", 0, 1, "first");
  Store(MakeIn("g", 1, 2, "second"));
  ASSERT_TRUE(NothingRaised(ev_));
  Forget("g");
  const std::string whole = Bytes("g");
  // Starts at 1, leaving out the empty file, and stops one byte short of the whole file, which is
  // valid.
  for (size_t length = 1; length < whole.size(); ++length) {
    SCOPED_TRACE("truncated to " + std::to_string(length));
    std::string cut = whole.substr(0, length);
    ASSERT_TRUE(WriteFileBytes(GroupName("g"), cut));
    // The header area takes 30 bytes: 18 of fields and 12 of padding. A file cut at 20 still holds
    // the complete fields but counts as foreign; from 30 on the header is accepted and the cut
    // shows in the TOC.
    int32_t expected = length < 30 ? kForeign : kDamaged;
    {
      ManagedGroup manager(ev_, kBinaryManager, GroupName("g"));
      ScopedId id(IdOf("g", 1));
      EXPECT_FALSE(manager->kivpObjectInGroup(ev_, id.get()));
      EXPECT_TRUE(Raised(ev_, KIVP_FRAMEWORK_ERROR, expected));
      // Without this the check after kivpReadGroup could be met by the exception of the lookup.
      kivEnvClearException(ev_);
      EXPECT_EQ(manager->kivpReadGroup(ev_, id.get()), nullptr);
      EXPECT_TRUE(Raised(ev_, KIVP_FRAMEWORK_ERROR, expected));
      kivEnvClearException(ev_);
    }
    // The failed read must not leave a partly built object behind in memory.
    EXPECT_TRUE(ObjectsInMemory(GroupName("g")).empty());
    Store(MakeIn("g", 2, 3));
    EXPECT_TRUE(Raised(ev_, KIVP_FRAMEWORK_ERROR, expected));
    kivEnvClearException(ev_);
    // Drops the object that could not be stored, so the next length starts without it.
    Forget("g");
    ASSERT_EQ(Bytes("g"), cut);
  }
}

// Records whose data does not fit them, inside a file that is otherwise sound.
struct DamagedRecord {
  const char* name;
  std::string data;   // what follows the record's head
  int32_t shortened;  // how much shorter than its bytes the TOC claims the record is
  // Raised when the object's data is loaded; finding the object itself succeeds.
  int32_t code;
};

// The TOC and the record's head are valid here, so the error can come from the data alone.
TEST_F(BinaryGroupFileTest, RecordDataThatDoesNotFitItsRecordIsRefused) {
  const std::string head =
      BinaryString("GroupThing") + BinaryLong(1) + BinaryLong(0) + BinaryString("GroupThingCodec");
  const std::string sound = BinaryLong(5) + BinaryString("abc") + BinaryDouble(0) + "0";
  const DamagedRecord cases[] = {
      {"DataReadPastTheRecordsEnd", sound, 5, kDamaged},
      {"TextLengthPastTheFile", BinaryLong(5) + BinaryLong(0x7ffffff0) + "abc", 0, kDamaged},
      {"NegativeTextLength", BinaryLong(5) + BinaryLong(-3) + "abc", 0, kDamaged},
      {"NumberCutShortBeforeATextLengthNoFileHolds", "\x05\0"s, 0, kDamaged},
      {"ReferenceTagUnknown", BinaryLong(5) + BinaryString("") + BinaryDouble(0) + "Q", 0,
       KIVP_ERR_BAD_OBJECT_REFERENCE},
  };
  for (const DamagedRecord& c : cases) {
    SCOPED_TRACE(c.name);
    // A sound second record is in the file too, so the first one is not the only data there and
    // its limit has to come from its TOC entry.
    std::string bytes = BuildBinaryGroupFile(
        "KIVPBinary", {head + c.data, BinaryGroupThingRecordBytes(2, "z", 0)}, {0, 1}, 1);
    // The length field of entry 0: eight bytes of TOC head, then twelve for num, flag and start.
    size_t length = static_cast<size_t>(ParseBinaryGroupFile(bytes)->tocOffset) + 8 + 12;
    // For the first case the head has 41 bytes and the data 20, so the TOC claims 61 - 5 = 56.
    // That leaves 15 for the data, and the double, which starts after 11, runs over the end.
    Put(&bytes, length, static_cast<int64_t>(head.size() + c.data.size()) - c.shortened);
    ASSERT_TRUE(WriteFileBytes(GroupName("g"), bytes));
    // Loading the object must succeed, as its data is not read before LoadData.
    KIVPPersistentObject* zero = Load("g", 0, false);
    ASSERT_TRUE(NothingRaised(ev_));
    ASSERT_NE(zero, nullptr);
    LoadData(zero);
    EXPECT_TRUE(Raised(ev_, KIVP_FRAMEWORK_ERROR, c.code));
    kivEnvClearException(ev_);
    // The object stays in memory after the failure and is marked unstable, which tells it from one
    // whose data was loaded.
    EXPECT_TRUE(zero->kivpCheckState(ev_, KIVP_STATE_UNSTABLE));
    EXPECT_EQ(Bytes("g"), bytes);
    Forget("g");
  }
}

}  // namespace
