// Group files are input, in either format: foreign, damaged or truncated files are
// refused with KIVP_ERR_WRONG_GROUP_FILE or KIVP_ERR_DAMAGED_GROUP_FILE, never a crash or an
// allocation the file cannot back, and a refused operation leaves the file as it was. The rows of
// foreign and damaged files are each format's own and stand beside its other tests; the tests here
// apply them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "group_file_cases.h"
#include "kivp/errors.h"

namespace {

// Puts broken bytes under the group name "g", runs lookups, deletes, reads and stores against
// them, and compares the raised code and, in the damage tests, the file's bytes afterwards. The
// header, table and record tests take their rows as parameters, while the truncation test makes
// its own cases by cutting a sound file at each length. Pending exceptions are cleared between
// operations, so that each check sees only the error of its own call.
constexpr int32_t kDamaged = KIVP_ERR_DAMAGED_GROUP_FILE;
constexpr int32_t kForeign = KIVP_ERR_WRONG_GROUP_FILE;

}  // namespace

TEST_P(ForeignHeaderTest, ReadTocOffsetRaisesWrongGroupFile) {
  ASSERT_TRUE(WriteFileBytes(GroupName("g"), testCase().header + std::string(300, '\x01')));
  ManagedGroup manager(ev_, manager_, GroupName("g"));
  EXPECT_EQ(manager->kivpReadTOCOffset(ev_), 0);
  EXPECT_TRUE(Raised(ev_, KIVP_FRAMEWORK_ERROR, KIVP_ERR_WRONG_GROUP_FILE));
  EXPECT_STREQ(kivpPendingMessage(ev_), testCase().message);
}

TEST_P(DamagedGroupFileTest, IsRefusedAndLeftAsItWas) {
  const std::string base = format().Build(
      {format().ThingRecord(1, "a", 0.5), format().ThingRecord(2, "bb", 1)}, {0, 1}, 1);
  std::string damaged = base;
  // The change is told where the base file's TOC starts, so a row can aim at a TOC field in either
  // format. It must keep the size, as the next line asserts, so that a refusal comes from the
  // changed bytes and not from a different length.
  testCase().change(static_cast<size_t>(format().Parse(base)->tocOffset), &damaged);
  ASSERT_EQ(damaged.size(), base.size());
  ASSERT_TRUE(WriteFileBytes(GroupName("g"), damaged));
  // A code of 0 means that the operation must raise nothing: some rows leave the table readable
  // and fail only when the group is read.
  auto expectCode = [&](int32_t code) {
    if (code == 0) {
      EXPECT_TRUE(NothingRaised(ev_));
    } else {
      EXPECT_TRUE(Raised(ev_, KIVP_FRAMEWORK_ERROR, code));
    }
    kivEnvClearException(ev_);
  };
  {
    ManagedGroup manager(ev_, manager_, GroupName("g"));
    ScopedId id(IdString("g", 0));
    manager->kivpObjectInGroup(ev_, id.get());
    expectCode(testCase().tableCode);
    // Tried only on a damaged table: with a sound one the delete could succeed and change the
    // file, and the byte comparison below would fail.
    if (testCase().tableCode != 0) {
      manager->kivpDeleteObjectFromGroup(ev_, id.get());
      expectCode(testCase().tableCode);
    }
  }
  EXPECT_EQ(Bytes("g"), damaged);
  EXPECT_EQ(ReadGroup("g", 0, false), nullptr);
  expectCode(testCase().readCode);
  Forget("g");
  EXPECT_EQ(Bytes("g"), damaged);
  if (testCase().tableCode != 0) {
    WriteGroup(Make("g", 7, 70));
    expectCode(testCase().tableCode);
    EXPECT_EQ(Bytes("g"), damaged);
    // A refused store must not leave a replacement file beside the group file either.
    EXPECT_EQ(DirectoryNames(), std::vector<std::string>{"g"});
  }
}

// The record inside a file that is otherwise sound.
TEST_P(DamagedRecordTest, ReadingItsDataIsRefused) {
  const std::string& record = testCase().record;
  std::string bytes = format().Build({record, format().ThingRecord(2, "z", 0)}, {0, 1}, 1);
  const GroupFileLayout& layout = format().layout();
  // Finds the length field of entry 0 and overwrites it in place. A record of 60 bytes with
  // shortened 5 is listed as 55, while its bytes stay where they are.
  size_t lengthField = static_cast<size_t>(
      format().EntryPosition(format().Parse(bytes)->tocOffset, 0) + layout.lengthField);
  bytes.replace(lengthField, static_cast<size_t>(layout.fieldWidth),
                format().Field(static_cast<int64_t>(record.size()) - testCase().shortened));
  ASSERT_TRUE(WriteFileBytes(GroupName("g"), bytes));
  // The object is made without an error, since the damage lies in the record's data and shows only
  // when ReadData decodes it.
  KIVPPersistentObject* zero = ReadGroup("g", 0, false);
  ASSERT_TRUE(NothingRaised(ev_));
  ASSERT_NE(zero, nullptr);
  ReadData(zero);
  EXPECT_TRUE(Raised(ev_, KIVP_FRAMEWORK_ERROR, testCase().code));
  kivEnvClearException(ev_);
  EXPECT_TRUE(zero->kivpCheckState(ev_, KIVP_STATE_UNSTABLE));
  EXPECT_EQ(Bytes("g"), bytes);
}

namespace {

class GroupFileTruncationTest : public GroupFormatTest {};

TEST_P(GroupFileTruncationTest, EveryTruncationIsRefusedAndLeftAsItWas) {
  Make("g", 0, 1, "first");
  WriteGroup(Make("g", 1, 2, "second"));
  ASSERT_TRUE(NothingRaised(ev_));
  Forget("g");
  const std::string whole = Bytes("g");
  // Length 0 is left out, and so is the whole file, which is sound.
  for (size_t length = 1; length < whole.size(); ++length) {
    SCOPED_TRACE("truncated to " + std::to_string(length));
    std::string cut = whole.substr(0, length);
    ASSERT_TRUE(WriteFileBytes(GroupName("g"), cut));
    // A cut inside the header leaves no recognizable group file, so it counts as foreign. From
    // exactly headerLength bytes on the header is complete and the missing rest counts as damage.
    int32_t expected =
        length < static_cast<size_t>(format().layout().headerLength) ? kForeign : kDamaged;
    {
      ManagedGroup manager(ev_, manager_, GroupName("g"));
      ScopedId id(IdString("g", 1));
      // False alone could also mean that the object is not listed; the pending exception is what
      // shows the refusal.
      EXPECT_FALSE(manager->kivpObjectInGroup(ev_, id.get()));
      EXPECT_TRUE(Raised(ev_, KIVP_FRAMEWORK_ERROR, expected));
      kivEnvClearException(ev_);
      EXPECT_EQ(manager->kivpReadGroup(ev_, id.get()), nullptr);
      EXPECT_TRUE(Raised(ev_, KIVP_FRAMEWORK_ERROR, expected));
      kivEnvClearException(ev_);
    }
    // The refused read must not leave objects of the group behind in memory.
    EXPECT_TRUE(ObjectsInMemory(GroupName("g")).empty());
    WriteGroup(Make("g", 2, 3));
    EXPECT_TRUE(Raised(ev_, KIVP_FRAMEWORK_ERROR, expected));
    kivEnvClearException(ev_);
    // The object made for the refused store has to go, or the next round would find it in its
    // check for objects in memory.
    Forget("g");
    ASSERT_EQ(Bytes("g"), cut);
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, GroupFileTruncationTest, testing::ValuesIn(AllGroupFileFormats()),
                         FormatName);

}  // namespace
