/*
 * Checks the string hash against fixed values and the key's use of it in a dictionary. The
 * parameterized cases fix both the hash and its bucket among 517; the other tests cover null text,
 * various table sizes, lookup after many additions and a hash supplied by the caller. Keys come
 * from one helper that sets the text without a hash, so the first dictHash has to compute it.
 */
#include "kivp/dict_key_char_pjw.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>

#include "kiv/dictionary.h"
#include "kiv/owned.h"
#include "kivp/framework_entry.h"

namespace {

// Returns a new key that the caller must release or hand on, or null when it could not be created.
dictKeyCharPjw* NewPjwKey(const std::string& text) {
  auto* key = kivCreateInstanceOf<dictKeyCharPjw>(dictKeyCharPjwNewClass(2, 1));
  if (key != nullptr) key->dictKeyCharSet(text.c_str());
  return key;
}

// One text with its expected results: "abc" goes 97, then 97 * 16 + 98 = 1650, then 1650 * 16 + 99
// = 26499, and 26499 % 517 is 132.
struct PjwCase {
  const char* name;
  std::string text;
  uint32_t hash;
  unsigned long bucketOf517;
};

// Makes a failing case print its name instead of its raw bytes.
void PrintTo(const PjwCase& c, std::ostream* os) { *os << c.name; }

class PjwHashTest : public testing::TestWithParam<PjwCase> {};

TEST_P(PjwHashTest, HashAndBucketAreThePublishedValues) {
  const PjwCase& c = GetParam();
  EXPECT_EQ(kivpPjwHash(c.text.c_str()), c.hash);
  KIVOwned<dictKeyCharPjw> key(NewPjwKey(c.text));
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(key->dictHash(static_cast<unsigned long>(kivpTblSize)), c.bucketOf517);
}

// Bytes from 0x80 up count as 128 to 255; a signed reading would give other values.
INSTANTIATE_TEST_SUITE_P(
    Strings, PjwHashTest,
    testing::Values(PjwCase{"Empty", "", 0, 0}, PjwCase{"Abc", "abc", 26499, 132},
                    PjwCase{"FoldOnSeventhAndEighth", "abcdefgh", 144358056, 282},
                    PjwCase{"Byte80", "\x80", 128, 128}, PjwCase{"ByteFF", "\xff", 255, 255},
                    PjwCase{"HighPair", "\xff\x80", 4208, 72},
                    PjwCase{"EightFF", std::string(8, '\xff'), 4335, 199},
                    PjwCase{"HighRunFolded", "\x80\x81\x82\x83\x84\x85\x86\x87\x88", 180115048, 3},
                    PjwCase{"IdString", "KIVPAscii:.\\p0000000:0", 184377744, 34}),
    [](const testing::TestParamInfo<PjwCase>& info) { return std::string(info.param.name); });

TEST(DictKeyCharPjw, NullTextHashesToZero) { EXPECT_EQ(kivpPjwHash(nullptr), 0u); }

TEST(DictKeyCharPjw, BucketIsBelowEveryTableSize) {
  KIVOwned<dictKeyCharPjw> key(NewPjwKey("abcdefgh"));
  ASSERT_NE(key, nullptr);
  // Size 1 forces bucket 0, while 4294967291 exceeds the hash and so returns it unchanged.
  for (unsigned long size : {1ul, 2ul, 7ul, 517ul, 1035ul, 4294967291ul}) {
    EXPECT_EQ(key->dictHash(size), 144358056ul % size) << size;
  }
}

// The dictionary asks the keys again for their buckets each time it grows, so every id
// string must still be found after many additions.
TEST(DictKeyCharPjw, DictionaryFindsEveryIdStringAfterGrowing) {
  KIVOwned<Dictionary> table(kivCreateInstanceOf<Dictionary>(DictionaryNewClass(2, 1)));
  ASSERT_NE(table, nullptr);
  table->dictInit(static_cast<unsigned long>(kivpTblSize));
  KIVOwned<KIVObject> value(kivCreateInstance(KIVObjectNewClass(1, 4)));
  // Far more entries than the 517 buckets asked for at the start.
  constexpr int kCount = 3000;
  auto idString = [](int n) {
    // Seven successive numbers share the part before the last colon: 20 gives "KIVPAscii:.\p2:20".
    return "KIVPAscii:.\\p" + std::to_string(n / 7) + ":" + std::to_string(n);
  };
  for (int n = 0; n < kCount; ++n)
    ASSERT_NE(table->dictAdd(NewPjwKey(idString(n)), value.get()), 0);
  EXPECT_EQ(table->otpCount(), kCount);
  for (int n = 0; n < kCount; ++n) {
    // The probe is a separate key with equal text, so the match must come from hash and text, not
    // from the key's address.
    KIVOwned<dictKeyCharPjw> probe(NewPjwKey(idString(n)));
    EXPECT_EQ(table->dictFind(probe.get()), value.get()) << idString(n);
  }
  // The loop makes no negative numbers, so this id was not added although its beginning matches
  // real ones.
  KIVOwned<dictKeyCharPjw> absent(NewPjwKey("KIVPAscii:.\\p1:-1"));
  EXPECT_EQ(table->dictFind(absent.get()), nullptr);
}

}  // namespace

// A hash handed in with the text serves until the text changes; then the key's own
// string decides again.
TEST(DictKeyCharPjw, GivenHashServesUntilTheTextChanges) {
  KIVOwned<dictKeyCharPjw> key(NewPjwKey(""));
  ASSERT_NE(key, nullptr);
  // The length cuts the text to "abc", which is the text the given hash belongs to.
  key->dictKeyCharPjwSet("abcdef", 3, kivpPjwHash("abc"));
  EXPECT_STREQ(key->dictKeyCharGet(), "abc");
  EXPECT_EQ(key->dictHash(517), 132u);
  key->dictKeyCharSet("abcdefgh");
  // A stale hash would still give 132 here.
  EXPECT_EQ(key->dictHash(517), 282u);
}
