// A subclass of a group manager that replaces the TOC entry methods has every entry of
// its tables written and read through them: only the library's own classes move whole
// tables through their entry layout.
#include <gtest/gtest.h>

#include <string>

#include "group_file_fixture.h"
#include "kiv/class.h"
#include "kivp/ascii_group_mgr.h"

namespace {

int entriesRead = 0;  // only the test's thread uses the manager
int entriesWritten = 0;

class KIVPTestCountingAscii : public KIVPAscii {
 public:
  void kivpReadTOCEntry(Environment* ev, int32_t entryPosition, TOCEntry* entry) override {
    ++entriesRead;
    KIVPAscii::kivpReadTOCEntry(ev, entryPosition, entry);
  }
  void kivpWriteTOCEntry(Environment* ev, int32_t entryPosition, TOCEntry* entry) override {
    ++entriesWritten;
    KIVPAscii::kivpWriteTOCEntry(ev, entryPosition, entry);
  }
};

}  // namespace

KIV_DECLARE_CLASS(KIVPTestCountingAscii)
KIV_DEFINE_CLASS(KIVPTestCountingAscii, KIVPAsciiNewClass(2, 1), nullptr)

namespace {

class GroupFileSubclassTest : public GroupFileTest {
 protected:
  GroupFileSubclassTest()
      : GroupFileTest((KIVPTestCountingAsciiNewClass(2, 1), "KIVPTestCountingAscii")) {}
};

TEST_F(GroupFileSubclassTest, EntryMethodsOfASubclassWriteAndReadEveryEntry) {
  entriesRead = 0;
  entriesWritten = 0;
  Make("g", 0, 10, "zero");
  Make("g", 1, 11, "one");
  WriteGroup(Make("g", 2, 12, "two"));
  ASSERT_TRUE(NothingRaised(ev_));
  EXPECT_EQ(entriesWritten, 3);
  EXPECT_EQ(Bytes("g").rfind("KIVPTestCountingAscii OTOC", 0), 0u);
  Forget("g");

  auto* one = dynamic_cast<TestRecord*>(ReadGroup("g", 1, true));
  ASSERT_NE(one, nullptr);
  ASSERT_TRUE(NothingRaised(ev_));
  EXPECT_EQ(one->number, 11);
  EXPECT_GE(entriesRead, 3);
}

}  // namespace
