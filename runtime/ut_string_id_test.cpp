/*
 * Checks string ids from creation to destruction: the text reads back, is copied rather than
 * shared, and decides comparison, equality and hash. One table of string pairs drives two tests,
 * first against plain strings and then between two ids. The tests own the ids they create and
 * destroy them at the end.
 */
#include "kiv/ut_string_id.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

// Creates an id that already holds the text; the caller must pass it to kivDestroyObject.
KIVUTStringId* newStringId(const char* text) {
  auto* id = kivCreateInstanceOf<KIVUTStringId>(KIVUTStringIdNewClass(2, 1));
  EXPECT_NE(id, nullptr);
  Environment ev;
  EXPECT_EQ(id->kivutSetIdString(&ev, text), 0);
  return id;
}

std::string stringOf(KIVUTStringId* id) {
  Environment ev;
  // The buffer is filled with a byte other than zero, so the string ends in the right place only
  // if kivutGetIdString writes the terminating zero itself.
  std::vector<char> buffer(static_cast<size_t>(id->kivutGetIdStringLen(&ev)) + 1, '\x7e');
  EXPECT_EQ(id->kivutGetIdString(&ev, buffer.data()), buffer.data());
  return std::string(buffer.data());
}

TEST(UTStringIdTest, IsAKIVUTId) {
  KIVUTStringId* id = newStringId("x");
  EXPECT_TRUE(kivIsOfClass(id, KIVUTIdNewClass(2, 1)));
  EXPECT_STREQ(kivClassNameOf(id), "KIVUTStringId");
  kivDestroyObject(id);
}

TEST(UTStringIdTest, StringReadsBackWithItsLength) {
  Environment ev;
  KIVUTStringId* id = newStringId("KIVPAscii:p0000001:3");
  // The length leaves out the terminating zero, which is why readers allocate one byte more.
  EXPECT_EQ(id->kivutGetIdStringLen(&ev), 20);
  EXPECT_EQ(stringOf(id), "KIVPAscii:p0000001:3");

  // Setting again replaces the whole string, also with a shorter one.
  EXPECT_EQ(id->kivutSetIdString(&ev, "ab"), 0);
  EXPECT_EQ(id->kivutGetIdStringLen(&ev), 2);
  EXPECT_EQ(stringOf(id), "ab");
  EXPECT_EQ(id->kivutSetIdString(&ev, nullptr), 0);
  EXPECT_EQ(stringOf(id), "");
  EXPECT_FALSE(kivEnvHasException(&ev));
  kivDestroyObject(id);
}

TEST(UTStringIdTest, KeepsItsOwnCopy) {
  char text[] = "original";
  KIVUTStringId* id = newStringId(text);
  // Changing the caller's array afterwards would show through if the id had kept the pointer.
  text[0] = 'X';
  EXPECT_EQ(stringOf(id), "original");
  kivDestroyObject(id);
}

struct CompareCase {
  const char* mine;
  const char* theirs;
  long difference;
};

// Lets the test framework print a failing pair as text.
std::ostream& operator<<(std::ostream& out, const CompareCase& c) {
  return out << '"' << c.mine << "\" against \"" << (c.theirs ? c.theirs : "(null)") << '"';
}

class UTStringIdCompareTest : public ::testing::TestWithParam<CompareCase> {};

// The difference of the first pair of bytes that differ, the bytes read as unsigned.
INSTANTIATE_TEST_SUITE_P(
    Strings, UTStringIdCompareTest,
    ::testing::Values(CompareCase{"abc", "abc", 0}, CompareCase{"abc", "abd", 'c' - 'd'},
                      CompareCase{"abd", "abc", 'd' - 'c'}, CompareCase{"ab", "abc", -'c'},
                      CompareCase{"abc", "ab", 'c'}, CompareCase{"", "", 0},
                      CompareCase{"", "a", -'a'}, CompareCase{"a\x80", "a\x7f", 1},
                      CompareCase{"\xff", "a", 0xff - 'a'}, CompareCase{"a", "\xe9", 'a' - 0xe9}));

// Bytes from 0x80 up show the difference: "a\x80" against "a\x7f" gives 128 - 127 = 1, while
// signed chars would give -128 - 127 = -255. A shorter string is compared through its terminating
// zero, so "ab" against "abc" gives 0 - 'c'.
TEST_P(UTStringIdCompareTest, ComparesAsUnsignedBytes) {
  const CompareCase& c = GetParam();
  Environment ev;
  KIVUTStringId* id = newStringId(c.mine);
  EXPECT_EQ(id->kivutCompareString(&ev, c.theirs), c.difference);
  EXPECT_EQ(id->kivutEqualsString(&ev, c.theirs), c.difference == 0);
  kivDestroyObject(id);
}

TEST_P(UTStringIdCompareTest, IdsCompareByTheirStrings) {
  const CompareCase& c = GetParam();
  Environment ev;
  KIVUTStringId* mine = newStringId(c.mine);
  KIVUTStringId* theirs = newStringId(c.theirs);
  long order = mine->kivutCompareId(&ev, theirs);
  // Between ids only the sign is checked, so the size of the result is left open here.
  EXPECT_EQ(order < 0, c.difference < 0);
  EXPECT_EQ(order > 0, c.difference > 0);
  EXPECT_EQ(mine->kivutEqualsId(&ev, theirs), c.difference == 0);
  // Equal ids must hash equally; different ones may collide, so nothing is expected of them.
  if (c.difference == 0) {
    EXPECT_EQ(mine->kivutHashId(&ev), theirs->kivutHashId(&ev));
  }
  kivDestroyObject(mine);
  kivDestroyObject(theirs);
}

TEST(UTStringIdTest, NullComparesAsTheEmptyString) {
  Environment ev;
  KIVUTStringId* id = newStringId("x");
  // The null counts as a lone terminating zero, so the result is 'x' - 0.
  EXPECT_EQ(id->kivutCompareString(&ev, nullptr), 'x');
  EXPECT_FALSE(id->kivutEqualsString(&ev, nullptr));
  EXPECT_TRUE(id->kivutSetIdString(&ev, "") == 0 && id->kivutEqualsString(&ev, nullptr));
  kivDestroyObject(id);
}

TEST(UTStringIdTest, SetFromAnotherIdCopiesItsString) {
  Environment ev;
  KIVUTStringId* source = newStringId("KIVPBinary:g:7");
  KIVUTStringId* target = newStringId("something else");
  target->kivutSetIdId(&ev, source);
  EXPECT_EQ(stringOf(target), "KIVPBinary:g:7");
  EXPECT_TRUE(target->kivutEqualsId(&ev, source));
  // Independent afterwards.
  source->kivutSetIdString(&ev, "changed");
  EXPECT_EQ(stringOf(target), "KIVPBinary:g:7");
  kivDestroyObject(source);
  kivDestroyObject(target);
}

}  // namespace
