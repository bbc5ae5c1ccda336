/*
 * Exercises Dictionary with GoogleTest: key equality, choice of bucket, ownership of keys, growth,
 * iteration order and bare integer entries. The fixture makes a dictionary of 517 buckets and a
 * row of value objects told apart by address. Special key classes count their hash calls and their
 * ends, or let a test place them in a bucket. Keys given to dictAdd belong to the dictionary from
 * then on, while look-up keys stay with the test, which ends them itself.
 */
#include "kiv/dictionary.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kiv/class.h"
#include "kiv/dict_key_char.h"
#include "kiv/dict_key_int.h"
#include "kiv/iterator.h"
#include "kiv/lookup_key.h"

namespace {

// The number of test keys ended so far; read and reset by the test's thread only.
int keysEnded = 0;

// An integer key that counts how often it is asked for its bucket and counts its end.
class DtCountingKey : public dictKeyInt {
 public:
  // Passes on to the plain hash, so the key lands in the same bucket as a dictKeyInt of equal
  // value.
  unsigned long dictHash(unsigned long tableSize) override {
    ++hashCalls;
    return dictKeyInt::dictHash(tableSize);
  }
  // Counts one end per key, whether the dictionary or the test ends it.
  void kivUninit() override {
    ++keysEnded;
    dictKeyInt::kivUninit();
  }
  int hashCalls = 0;
};

// An integer key whose bucket is chosen by the test, not by its value.
class DtChosenBucketKey : public dictKeyInt {
 public:
  // Reduced by the size asked for, so the key also gives a valid bucket after the table has grown.
  unsigned long dictHash(unsigned long tableSize) override { return bucket % tableSize; }
  unsigned long bucket = 0;
};

// A string key subclass that adds nothing: it must equal a plain string key.
class DtCharSubKey : public dictKeyChar {};

}  // namespace

KIV_DECLARE_CLASS(DtCountingKey)
KIV_DECLARE_CLASS(DtChosenBucketKey)
KIV_DECLARE_CLASS(DtCharSubKey)
KIV_DEFINE_CLASS(DtCountingKey, dictKeyIntNewClass(2, 1), nullptr)
KIV_DEFINE_CLASS(DtChosenBucketKey, dictKeyIntNewClass(2, 1), nullptr)
KIV_DEFINE_CLASS(DtCharSubKey, dictKeyCharNewClass(2, 1), nullptr)

namespace {

// With this many buckets the table first grows at entry 1035, one past twice 517, so the tests
// with few entries keep their bucket numbers.
constexpr unsigned long kTableSize = 517;

// The new key is the caller's until dictAdd takes it over; a key used only for look-up must be
// ended by the test.
dictKey* charKey(const char* text) {
  auto* key = kivCreateInstanceOf<dictKeyChar>(dictKeyCharNewClass(2, 1));
  key->dictKeyCharSet(text);
  return key;
}

dictKey* charSubKey(const char* text) {
  auto* key = kivCreateInstanceOf<DtCharSubKey>(DtCharSubKeyNewClass(2, 1));
  key->dictKeyCharSet(text);
  return key;
}

dictKey* intKey(long value) {
  auto* key = kivCreateInstanceOf<dictKeyInt>(dictKeyIntNewClass(2, 1));
  key->dictKeyIntSet(value);
  return key;
}

DtCountingKey* countingKey(long value) {
  auto* key = kivCreateInstanceOf<DtCountingKey>(DtCountingKeyNewClass(2, 1));
  key->dictKeyIntSet(value);
  return key;
}

// Value and bucket are independent: the value decides equality, the bucket only where the key is
// kept and sought.
DtChosenBucketKey* chosenBucketKey(long value, unsigned long bucket) {
  auto* key = kivCreateInstanceOf<DtChosenBucketKey>(DtChosenBucketKeyNewClass(2, 1));
  key->dictKeyIntSet(value);
  key->bucket = bucket;
  return key;
}

// A dictionary made through its class and initialised with the framework's table size,
// and a row of distinct value objects to store in it.
class DictionaryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The counter is shared by all tests of the process, so each one starts it afresh.
    keysEnded = 0;
    dict_ = kivCreateInstanceOf<Dictionary>(DictionaryNewClass(2, 1));
    ASSERT_NE(dict_, nullptr);
    dict_->dictInit(kTableSize);
  }
  // A test that ends the dictionary itself must set dict_ to null, or it would be ended twice.
  void TearDown() override { kivDestroyObject(dict_); }

  // n must be below 16; tests with more entries reuse the values through i % 16.
  KIVObject* value(size_t n) { return &values_[n]; }

  Dictionary* dict_ = nullptr;
  std::unique_ptr<KIVObject[]> values_ = std::make_unique<KIVObject[]>(16);
};

TEST_F(DictionaryTest, IsAContainerCountingItsEntries) {
  // The count is read through the base class, as code that knows only containers would read it.
  otpContainer* container = dict_;
  EXPECT_TRUE(kivIsOfClass(dict_, otpContainerNewClass(2, 1)));
  EXPECT_EQ(container->otpCount(), 0);
  ASSERT_NE(dict_->dictAdd(intKey(1), value(0)), 0);
  ASSERT_NE(dict_->dictAdd(intKey(2), value(1)), 0);
  EXPECT_EQ(container->otpCount(), 2);
  dictKey* one = intKey(1);
  dict_->dictDiscard(one);
  // dictDiscard ended the stored key but not the one it was asked with.
  kivDestroyObject(one);
  EXPECT_EQ(container->otpCount(), 1);
}

// The keys come from functions, so they are made when a test runs and not when the suite is
// registered. Each run needs new ones, because the dictionary takes over the stored key.
struct EqualityCase {
  const char* description;
  std::function<dictKey*()> stored;
  std::function<dictKey*()> lookup;
  bool equal;
};

// Lets GoogleTest name a failing case by its description.
std::ostream& operator<<(std::ostream& out, const EqualityCase& c) { return out << c.description; }

class DictionaryKeyEqualityTest : public DictionaryTest,
                                  public ::testing::WithParamInterface<EqualityCase> {};

INSTANTIATE_TEST_SUITE_P(
    Keys, DictionaryKeyEqualityTest,
    ::testing::Values(
        EqualityCase{"same text", [] { return charKey("abc"); }, [] { return charKey("abc"); },
                     true},
        EqualityCase{"other text", [] { return charKey("abc"); }, [] { return charKey("abd"); },
                     false},
        EqualityCase{"prefix", [] { return charKey("ab"); }, [] { return charKey("abc"); }, false},
        EqualityCase{"empty text", [] { return charKey(""); }, [] { return charKey(""); }, true},
        EqualityCase{"subclass stored, plain asked", [] { return charSubKey("p0000001"); },
                     [] { return charKey("p0000001"); }, true},
        EqualityCase{"plain stored, subclass asked", [] { return charKey("p0000001"); },
                     [] { return charSubKey("p0000001"); }, true},
        EqualityCase{"same value", [] { return intKey(7); }, [] { return intKey(7); }, true},
        EqualityCase{"other value", [] { return intKey(7); }, [] { return intKey(-7); }, false},
        EqualityCase{"same negative value", [] { return intKey(-3); }, [] { return intKey(-3); },
                     true},
        EqualityCase{"integer subclass and plain", [] { return countingKey(9); },
                     [] { return intKey(9); }, true},
        EqualityCase{"integer and text", [] { return intKey(7); }, [] { return charKey("7"); },
                     false},
        EqualityCase{"text and integer", [] { return charKey("7"); }, [] { return intKey(7); },
                     false}));

// Runs one pair of keys through adding, finding and removing, so that a pair counts as equal for
// all operations or for none.
TEST_P(DictionaryKeyEqualityTest, KeysAreComparedByValue) {
  const EqualityCase& c = GetParam();
  // Neighbours make sure the look-up has to tell keys apart.
  ASSERT_NE(dict_->dictAdd(intKey(100), value(1)), 0);
  ASSERT_NE(dict_->dictAdd(charKey("neighbour"), value(2)), 0);
  ASSERT_NE(dict_->dictAdd(c.stored(), value(0)), 0) << c.description;

  dictKey* lookup = c.lookup();
  EXPECT_EQ(dict_->dictFind(lookup), c.equal ? value(0) : nullptr) << c.description;
  // Comes after the find, since a successful remove takes the entry away.
  EXPECT_EQ(dict_->dictRemove(lookup), c.equal ? value(0) : nullptr) << c.description;
  // An equal key removes its entry and leaves the two neighbours; an unequal one leaves all three.
  EXPECT_EQ(dict_->otpCount(), c.equal ? 2 : 3) << c.description;
  kivDestroyObject(lookup);
}

TEST_F(DictionaryTest, StringKeyKeepsItsOwnCopyOfTheCharacters) {
  char buffer[32] = "p0000042";
  auto* key = kivCreateInstanceOf<dictKeyChar>(dictKeyCharNewClass(2, 1));
  key->dictKeyCharSet(buffer);
  // The source buffer changes after the key was set, so a key that kept only the pointer would now
  // read the new text.
  std::snprintf(buffer, sizeof buffer, "%s", "overwritten");
  EXPECT_STREQ(key->dictKeyCharGet(), "p0000042");
  ASSERT_NE(dict_->dictAdd(key, value(0)), 0);

  dictKey* lookup = charKey("p0000042");
  EXPECT_EQ(dict_->dictFind(lookup), value(0));
  kivDestroyObject(lookup);
}

// A key class can override dictHash, so each operation has to ask the key itself and not work out
// a bucket of its own.
TEST_F(DictionaryTest, EveryOperationAsksTheKeyForItsBucket) {
  DtCountingKey* stored = countingKey(5);
  ASSERT_NE(dict_->dictAdd(stored, value(0)), 0);
  EXPECT_GE(stored->hashCalls, 1);

  struct Operation {
    const char* name;
    long keyValue;
    std::function<void(dictKey*)> run;
  };
  // Key 5 is present whenever an operation starts. An empty table would not do, because dictFind
  // and dictRemove return early there without asking the key.
  const Operation operations[] = {
      {"find", 5, [this](dictKey* k) { dict_->dictFind(k); }},
      {"find of an absent key", 6, [this](dictKey* k) { dict_->dictFind(k); }},
      {"remove", 5, [this](dictKey* k) { dict_->dictRemove(k); }},
      {"discard", 5, [this](dictKey* k) { dict_->dictDiscard(k); }},
  };
  for (const Operation& op : operations) {
    DtCountingKey* asked = countingKey(op.keyValue);
    op.run(asked);
    EXPECT_GE(asked->hashCalls, 1) << op.name;
    // None of the operations takes over the key it was asked with.
    kivDestroyObject(asked);
    // After a find, key 5 is still present and this new key is refused and ended; after a remove
    // or discard it is stored.
    dict_->dictAdd(countingKey(5), value(0));  // present again for the next operation
  }
}

TEST_F(DictionaryTest, TheKeysHashDecidesTheBucket) {
  ASSERT_NE(dict_->dictAdd(chosenBucketKey(1, 3), value(0)), 0);
  // Equal keys: found only where the asking key's hash leads.
  DtChosenBucketKey* sameBucket = chosenBucketKey(1, 3 + kTableSize);
  // Equal in value to the stored key but sent to bucket 4, while the stored one is in bucket 3.
  // The key in sameBucket asks for 520, and 520 % 517 is 3.
  DtChosenBucketKey* otherBucket = chosenBucketKey(1, 4);
  EXPECT_EQ(dict_->dictFind(sameBucket), value(0));
  EXPECT_EQ(dict_->dictFind(otherBucket), nullptr);
  kivDestroyObject(sameBucket);
  kivDestroyObject(otherBucket);
}

// Puts 100 keys into one chain, too few for growth, so that finding and removing depend on
// dictEquals alone.
TEST_F(DictionaryTest, KeysSharingOneBucketAreStillToldApart) {
  constexpr int kCount = 100;
  for (int i = 0; i < kCount; ++i) {
    ASSERT_NE(dict_->dictAdd(chosenBucketKey(i, 0), value(i % 16)), 0) << i;
  }
  // Removes 0, 7, 14 and so on up to 98. Key 0 is the head of the chain and the others lie inside
  // it, so both ways of unlinking are used.
  for (int i = 0; i < kCount; i += 7) {
    DtChosenBucketKey* lookup = chosenBucketKey(i, 0);
    EXPECT_EQ(dict_->dictRemove(lookup), value(i % 16)) << i;
    EXPECT_EQ(dict_->dictFind(lookup), nullptr) << i;
    kivDestroyObject(lookup);
  }
  // The division rounds up: 106 / 7 gives 15 removed keys, which leaves 85.
  EXPECT_EQ(dict_->otpCount(), kCount - (kCount + 6) / 7);
}

TEST_F(DictionaryTest, GrowthAsksEveryStoredKeyAgain) {
  // From one bucket the third key grows the table to 3, the seventh to 7, the fifteenth to 15, and
  // so on up to 1023 buckets for the 2000 keys.
  dict_->dictInit(1);
  constexpr int kCount = 2000;
  std::vector<DtCountingKey*> stored;
  for (int i = 0; i < kCount; ++i) {
    stored.push_back(countingKey(i));
    ASSERT_NE(dict_->dictAdd(stored.back(), value(i % 16)), 0);
  }
  // The first key was asked once when it was added and once more for each growth. The pointer may
  // still be read, as the dictionary keeps the key alive.
  EXPECT_GE(stored.front()->hashCalls, 2);
  for (int i = 0; i < kCount; ++i) {
    dictKey* lookup = intKey(i);
    ASSERT_EQ(dict_->dictFind(lookup), value(i % 16)) << i;
    kivDestroyObject(lookup);
  }
}

TEST_F(DictionaryTest, AddingAnEqualKeyKeepsThePresentEntryAndEndsTheGivenKey) {
  ASSERT_NE(dict_->dictAdd(countingKey(5), value(0)), 0);
  DtCountingKey* duplicate = countingKey(5);
  EXPECT_EQ(dict_->dictAdd(duplicate, value(1)), 0);
  // The one key ended is the duplicate, so the test must not touch it after this add.
  EXPECT_EQ(keysEnded, 1);
  EXPECT_EQ(dict_->otpCount(), 1);

  dictKey* lookup = intKey(5);
  EXPECT_EQ(dict_->dictFind(lookup), value(0));
  kivDestroyObject(lookup);
}

// Giving the same object twice must not be treated as giving a duplicate: ending it would leave
// the entry with a dead key.
TEST_F(DictionaryTest, AddingTheStoredKeyObjectAgainKeepsIt) {
  DtCountingKey* key = countingKey(5);
  ASSERT_NE(dict_->dictAdd(key, value(0)), 0);
  EXPECT_EQ(dict_->dictAdd(key, value(1)), 0);
  EXPECT_EQ(keysEnded, 0);
  EXPECT_EQ(dict_->dictFind(key), value(0));
  // Ended here rather than in TearDown, so the key's single end can be counted.
  kivDestroyObject(dict_);
  dict_ = nullptr;
  EXPECT_EQ(keysEnded, 1);
}

// A null key must be turned away before anything asks it for a bucket.
TEST_F(DictionaryTest, NullKeyIsRefused) {
  EXPECT_EQ(dict_->dictAdd(nullptr, value(0)), 0);
  EXPECT_EQ(dict_->dictFind(nullptr), nullptr);
  EXPECT_EQ(dict_->dictRemove(nullptr), nullptr);
  EXPECT_EQ(dict_->otpCount(), 0);
}

TEST_F(DictionaryTest, RemoveReturnsTheValueAndEndsTheDictionarysKeyNotTheCallers) {
  ASSERT_NE(dict_->dictAdd(countingKey(5), value(0)), 0);
  ASSERT_NE(dict_->dictAdd(countingKey(6), value(1)), 0);
  DtCountingKey* lookup = countingKey(5);
  EXPECT_EQ(dict_->dictRemove(lookup), value(0));
  // The key ended is the stored one; the equal look-up key is a separate object.
  EXPECT_EQ(keysEnded, 1);
  EXPECT_EQ(lookup->dictKeyIntGet(), 5);  // still the caller's, still alive
  EXPECT_EQ(dict_->otpCount(), 1);
  EXPECT_EQ(dict_->dictFind(lookup), nullptr);

  // A second removal finds nothing and must end no key.
  EXPECT_EQ(dict_->dictRemove(lookup), nullptr);
  EXPECT_EQ(keysEnded, 1);
  kivDestroyObject(lookup);
  EXPECT_EQ(keysEnded, 2);
}

TEST_F(DictionaryTest, TakingAKeyRemovesTheEntryAndHandsOverTheStoredKey) {
  DtCountingKey* stored = countingKey(5);
  ASSERT_NE(dict_->dictAdd(stored, value(0)), 0);
  ASSERT_NE(dict_->dictAdd(countingKey(6), value(1)), 0);
  DtCountingKey* lookup = countingKey(5);
  // The very object that was added comes back, not the look-up key that equals it.
  EXPECT_EQ(dict_->dictTakeKey(lookup), stored);
  EXPECT_EQ(keysEnded, 0);  // neither key ends: the stored one is the caller's now
  EXPECT_EQ(dict_->otpCount(), 1);
  EXPECT_EQ(dict_->dictFind(lookup), nullptr);
  EXPECT_EQ(dict_->dictTakeKey(lookup), nullptr);
  // The key taken can go into a dictionary again.
  ASSERT_NE(dict_->dictAdd(stored, value(2)), 0);
  EXPECT_EQ(dict_->dictFind(lookup), value(2));
  kivDestroyObject(lookup);
  // Only the look-up key has ended. The stored key is in the dictionary again and ends with it in
  // TearDown.
  EXPECT_EQ(keysEnded, 1);
}

// Discarding differs from removing only in giving no value back, so the ownership of keys is the
// same.
TEST_F(DictionaryTest, DiscardRemovesTheEntryAndEndsTheDictionarysKey) {
  ASSERT_NE(dict_->dictAdd(countingKey(5), value(0)), 0);
  DtCountingKey* lookup = countingKey(5);
  dict_->dictDiscard(lookup);
  EXPECT_EQ(keysEnded, 1);
  EXPECT_EQ(dict_->otpCount(), 0);
  EXPECT_EQ(dict_->dictFind(lookup), nullptr);
  dict_->dictDiscard(lookup);  // absent: nothing happens
  EXPECT_EQ(keysEnded, 1);
  kivDestroyObject(lookup);
}

// Every way of emptying a dictionary ends the keys it holds, once each.
struct EmptyingCase {
  const char* description;
  // Takes the pointer by reference, so that the way that ends the dictionary can set it to null
  // for TearDown.
  std::function<void(Dictionary*&)> empty;
  bool usableAfter;
};

std::ostream& operator<<(std::ostream& out, const EmptyingCase& c) { return out << c.description; }

class DictionaryEmptyingTest : public DictionaryTest,
                               public ::testing::WithParamInterface<EmptyingCase> {};

INSTANTIATE_TEST_SUITE_P(
    Ways, DictionaryEmptyingTest,
    ::testing::Values(EmptyingCase{"clear", [](Dictionary*& d) { d->dictClear(); }, true},
                      EmptyingCase{"init again", [](Dictionary*& d) { d->dictInit(3); }, true},
                      EmptyingCase{"destroy",
                                   [](Dictionary*& d) {
                                     kivDestroyObject(d);
                                     d = nullptr;
                                   },
                                   false}));

TEST_P(DictionaryEmptyingTest, EndsEveryKeyOnce) {
  constexpr int kCount = 40;
  for (int i = 0; i < kCount; ++i) ASSERT_NE(dict_->dictAdd(countingKey(i), value(i % 16)), 0);
  GetParam().empty(dict_);
  // Fewer ends would mean leaked keys, more would mean a key ended twice.
  EXPECT_EQ(keysEnded, kCount) << GetParam().description;
  // After the dictionary itself is ended there is nothing left to ask.
  if (!GetParam().usableAfter) return;

  EXPECT_EQ(dict_->otpCount(), 0);
  dictKey* lookup = intKey(3);
  EXPECT_EQ(dict_->dictFind(lookup), nullptr);
  // Key 3 was present before the emptying. Its being accepted again shows that no old entry is
  // left in its chain.
  ASSERT_NE(dict_->dictAdd(countingKey(3), value(9)), 0);
  EXPECT_EQ(dict_->dictFind(lookup), value(9));
  kivDestroyObject(lookup);
}

// The bucket count is only what dictInit starts with; the table may have grown by the time it is
// walked.
struct IterationCase {
  unsigned long buckets;
  int entries;
};

std::ostream& operator<<(std::ostream& out, const IterationCase& c) {
  return out << c.entries << " entries from " << c.buckets << " buckets";
}

class DictionaryIterationTest : public DictionaryTest,
                                public ::testing::WithParamInterface<IterationCase> {
 protected:
  // Stores entries values under keys spread over negative and positive numbers.
  void fill() {
    // Replaces the table from SetUp, which is still empty, so no key is lost.
    dict_->dictInit(GetParam().buckets);
    // One object more than needed, so that even a case with no entries has an element for the
    // address checks to refer to.
    many_ = std::make_unique<KIVObject[]>(GetParam().entries + 1);
    for (int i = 0; i < GetParam().entries; ++i) {
      // The keys run -1000, -997, -994 and so on, and turn positive at i = 334 with the value 2.
      // They are 3 apart, so no two are equal.
      ASSERT_NE(dict_->dictAdd(intKey(3L * i - 1000), &many_[i]), 0) << i;
    }
  }

  // Every value yielded once, then nothing.
  void expectEveryValueOnce(Iterator* it) {
    std::set<KIVObject*> seen;
    while (KIVObject* v = it->iterNext()) {
      ASSERT_TRUE(v >= &many_[0] && v < &many_[GetParam().entries]) << "foreign value";
      // The values differ only by address, so inserting the same pointer twice reveals an entry
      // that was walked twice.
      ASSERT_TRUE(seen.insert(v).second) << "value yielded twice";
    }
    EXPECT_EQ(static_cast<int>(seen.size()), GetParam().entries);
    // A finished iterator must keep answering null and not start over.
    EXPECT_EQ(it->iterNext(), nullptr);
  }

  std::unique_ptr<KIVObject[]> many_;
};

// The sizes cover an empty table, a single entry, 5 entries that grow one bucket to 3, 517 entries
// that need no growth, and two large cases. From 517 buckets, 50000 entries grow the table six
// times, to 33151.
INSTANTIATE_TEST_SUITE_P(Sizes, DictionaryIterationTest,
                         ::testing::Values(IterationCase{kTableSize, 0},
                                           IterationCase{kTableSize, 1}, IterationCase{1, 5},
                                           IterationCase{kTableSize, 517}, IterationCase{1, 20000},
                                           IterationCase{kTableSize, 50000}));

// Walks the filled table twice with one iterator, so that a restart must forget where the first
// walk ended.
TEST_P(DictionaryIterationTest, YieldsEveryValueOnce) {
  fill();
  ASSERT_EQ(dict_->otpCount(), GetParam().entries);
  auto* it = kivCreateInstanceOf<Iterator>(IteratorNewClass(2, 1));
  ASSERT_NE(it, nullptr);
  it->iterStart(dict_);
  expectEveryValueOnce(it);
  // Starting again yields them all again.
  it->iterStart(dict_);
  expectEveryValueOnce(it);
  kivDestroyObject(it);
}

TEST_P(DictionaryIterationTest, EveryEntryIsFoundAfterGrowth) {
  fill();
  for (int i = 0; i < GetParam().entries; ++i) {
    dictKey* lookup = intKey(3L * i - 1000);
    ASSERT_EQ(dict_->dictFind(lookup), &many_[i]) << i;
    kivDestroyObject(lookup);
  }
  // The next key in the sequence, which was never added: -997 in the case with one entry, for
  // example.
  dictKey* absent = intKey(3L * GetParam().entries - 1000);
  EXPECT_EQ(dict_->dictFind(absent), nullptr);
  kivDestroyObject(absent);
}

// Stands outside the fixture because SetUp calls dictInit, and here a dictionary that never had
// that call must act as an empty one.
TEST(IteratorTest, IteratorOverAnUninitialisedDictionaryYieldsNothing) {
  auto* dict = kivCreateInstanceOf<Dictionary>(DictionaryNewClass(2, 1));
  auto* it = kivCreateInstanceOf<Iterator>(IteratorNewClass(2, 1));
  EXPECT_EQ(it->iterNext(), nullptr);  // not started
  it->iterStart(dict);
  EXPECT_EQ(it->iterNext(), nullptr);
  EXPECT_EQ(dict->otpCount(), 0);
  kivDestroyObject(it);
  kivDestroyObject(dict);
}

}  // namespace

// The first value is the one a fresh iterator yields first, also while entries are taken
// from the front, added into buckets before the one last found, and after a clear.
TEST_F(DictionaryTest, FirstValueIsWhatAFreshIteratorYieldsFirst) {
  // Makes a new iterator for each question, so no position is carried over from an earlier state
  // of the table.
  auto iteratorsFirst = [this] {
    auto* iterator = kivCreateInstanceOf<Iterator>(IteratorNewClass(2, 1));
    iterator->iterStart(dict_);
    KIVObject* first = iterator->iterNext();
    kivDestroyObject(iterator);
    return first;
  };
  // The index serves as key value and as value number. Bucket 7 occurs twice, so one bucket holds
  // two entries; the last element is kept back for the removal loop.
  const unsigned long buckets[] = {40, 7, 300, 7, 12, 2};
  auto add = [&](size_t n) {
    ASSERT_NE(dict_->dictAdd(chosenBucketKey(static_cast<long>(n), buckets[n]), value(n)), 0);
  };
  EXPECT_EQ(dict_->dictFirstValue(), nullptr);
  for (size_t n = 0; n < 5; ++n) {
    add(n);
    EXPECT_EQ(dict_->dictFirstValue(), iteratorsFirst());
  }
  // Taking from the front; the entry for bucket 2 joins after bucket 7 was emptied.
  for (int taken = 0; dict_->otpCount() > 0; ++taken) {
    // The values leave in the order 1, 3, 4, 5, 0, 2, by buckets 7, 7, 12, 2, 40 and 300. Value 5
    // enters bucket 2 when the search has already reached bucket 12, so the search has to go back.
    KIVObject* first = dict_->dictFirstValue();
    ASSERT_EQ(first, iteratorsFirst());
    // The values lie in one array, so the distance from the first gives the index, and with it the
    // key to remove.
    auto n = static_cast<size_t>(first - value(0));
    DtChosenBucketKey* key = chosenBucketKey(static_cast<long>(n), buckets[n]);
    EXPECT_EQ(dict_->dictRemove(key), first);
    kivDestroyObject(key);
    if (taken == 2) add(5);
  }
  EXPECT_EQ(dict_->dictFirstValue(), nullptr);
  add(1);
  dict_->dictClear();
  EXPECT_EQ(dict_->dictFirstValue(), nullptr);
  // Goes to bucket 300, while the entry before the clear was in bucket 7, so the search must pass
  // the emptied bucket.
  add(2);
  EXPECT_EQ(dict_->dictFirstValue(), value(2));
}

// Each thread has a look-up key of its own, the same one on every request, and a key
// taken by another thread does not disturb it.
TEST_F(DictionaryTest, ThreadLookupKeyIsOnePerThreadAndKeptOnIt) {
  dictKeyInt* mine = kivThreadLookupKey<dictKeyInt>(dictKeyIntNewClass);
  ASSERT_NE(mine, nullptr);
  EXPECT_EQ(kivClassOf(mine), dictKeyIntNewClass(2, 1));
  mine->dictKeyIntSet(7);
  dictKeyInt* theirs = nullptr;
  std::thread other([&] {
    theirs = kivThreadLookupKey<dictKeyInt>(dictKeyIntNewClass);
    if (theirs != nullptr) theirs->dictKeyIntSet(8);
  });
  // Joining first makes the other thread's writes to theirs visible here.
  other.join();
  // Only the pointers are compared; the key is not read, since the thread it was kept on has
  // ended.
  EXPECT_NE(theirs, mine);
  EXPECT_EQ(kivThreadLookupKey<dictKeyInt>(dictKeyIntNewClass), mine);
  EXPECT_EQ(mine->dictKeyIntGet(), 7);
}

// Stores write a group's objects in the order its iteration yields them: bucket by bucket,
// each bucket in the order its keys came, entries freed by removals reused without
// changing that order, and growth keeping it for keys that share their new bucket.
TEST_F(DictionaryTest, IterationYieldsBucketsInOrderAndEachBucketInTheOrderOfAdding) {
  auto order = [this] {
    std::vector<KIVObject*> yielded;
    auto* iterator = kivCreateInstanceOf<Iterator>(IteratorNewClass(2, 1));
    iterator->iterStart(dict_);
    while (KIVObject* v = iterator->iterNext()) yielded.push_back(v);
    kivDestroyObject(iterator);
    return yielded;
  };
  // Read by bucket, this gives value 5 in bucket 0, then 1 and 4 in bucket 3, then 0, 2 and 6 in
  // bucket 9, and 3 in bucket 500.
  const unsigned long buckets[] = {9, 3, 9, 500, 3, 0, 9};
  for (size_t n = 0; n < std::size(buckets); ++n) {
    ASSERT_NE(dict_->dictAdd(chosenBucketKey(static_cast<long>(n), buckets[n]), value(n)), 0);
  }
  EXPECT_EQ(order(), (std::vector<KIVObject*>{value(5), value(1), value(4), value(0), value(2),
                                              value(6), value(3)}));
  DtChosenBucketKey* lookup = chosenBucketKey(2, 9);
  EXPECT_EQ(dict_->dictRemove(lookup), value(2));
  kivDestroyObject(lookup);
  // Reuses the slot freed by key 2, which lies before that of key 4 in the vector. It must still
  // come after 4 in bucket 3, as the links set the order and not the slots.
  ASSERT_NE(dict_->dictAdd(chosenBucketKey(7, 3), value(7)), 0);
  ASSERT_NE(dict_->dictAdd(chosenBucketKey(8, 9), value(8)), 0);
  EXPECT_EQ(order(), (std::vector<KIVObject*>{value(5), value(1), value(4), value(7), value(0),
                                              value(6), value(8), value(3)}));

  // Keys 9 down to 0 in a table of 2 buckets, which grows to 5 at the fifth key: the walk
  // of the old table (8 6 | 9 7 5) fills the new buckets, the later keys follow them.
  dict_->dictInit(2);
  // Ten entries are exactly twice the 5 buckets, so the table does not grow a second time.
  for (long n = 0; n < 10; ++n) ASSERT_NE(dict_->dictAdd(intKey(9 - n), value(n)), 0);
  std::vector<KIVObject*> expected;
  // Growth sends 8, 6, 9, 7 and 5 to buckets 3, 1, 4, 2 and 0; the keys 4 down to 0 then join
  // behind them. Key k was stored with value 9 - k, hence the index.
  for (long key : {5, 0, 6, 1, 7, 2, 8, 3, 9, 4}) expected.push_back(value(9 - key));
  EXPECT_EQ(order(), expected);
}

// An integer entry is the entry a dictKeyInt holding the integer would make: either form
// finds, refuses and removes the other, also after growth.
TEST_F(DictionaryTest, IntegerEntriesAreTheEntriesOfIntegerKeys) {
  // Starting from one bucket makes the table grow at the third and the seventh entry, so bare
  // integers are moved as well.
  dict_->dictInit(1);
  // Adds the eight even numbers from -4 to 10 with values 0 to 14, which leaves value 15 for the
  // key object 5.
  for (int32_t n = -4; n < 12; n += 2) ASSERT_EQ(dict_->dictAddInteger(n, value(n + 4)), 1) << n;
  ASSERT_NE(dict_->dictAdd(intKey(5), value(15)), 0);
  EXPECT_EQ(dict_->otpCount(), 9);
  for (int32_t n = -4; n < 12; n += 2) {
    dictKey* lookup = intKey(n);
    EXPECT_EQ(dict_->dictFind(lookup), value(n + 4)) << n;
    EXPECT_EQ(dict_->dictAdd(lookup, value(0)), 0) << n;  // ends lookup
    EXPECT_EQ(dict_->dictFindInteger(n), value(n + 4)) << n;
    EXPECT_EQ(dict_->dictAddInteger(n, value(0)), 0) << n;
  }
  // The other direction: an integer look-up finds an entry that was added with a key object.
  EXPECT_EQ(dict_->dictFindInteger(5), value(15));
  EXPECT_EQ(dict_->dictAddInteger(5, value(0)), 0);
  EXPECT_EQ(dict_->dictFindInteger(3), nullptr);

  EXPECT_EQ(dict_->dictRemoveInteger(5), value(15));  // ends the dictionary's key
  dictKey* lookup = intKey(6);
  EXPECT_EQ(dict_->dictRemove(lookup), value(10));
  kivDestroyObject(lookup);
  EXPECT_EQ(dict_->dictRemoveInteger(6), nullptr);
  EXPECT_EQ(dict_->dictRemoveInteger(-4), value(0));
  // Nine entries less the removed 5, 6 and -4; the refused second removal of 6 must not lower the
  // count.
  EXPECT_EQ(dict_->otpCount(), 6);
  EXPECT_EQ(dict_->dictFindInteger(-2), value(2));
}

// A key of its own that shares the integer's bucket is asked as dictFind asks it.
TEST_F(DictionaryTest, IntegerLookUpsAskTheKeysOfTheirOwnInTheirBucket) {
  ASSERT_NE(dict_->dictAdd(chosenBucketKey(40, 7), value(1)), 0);
  ASSERT_EQ(dict_->dictAddInteger(7, value(2)), 1);
  // The key with value 40 lies in bucket 7, and an integer look-up goes only to the integer's own
  // bucket.
  EXPECT_EQ(dict_->dictFindInteger(40), nullptr);  // bucket 40 is empty
  // Key 40 comes first in this chain and is asked whether it equals 7; the search must go on to
  // the bare integer behind it.
  EXPECT_EQ(dict_->dictFindInteger(7), value(2));
  ASSERT_NE(dict_->dictAdd(chosenBucketKey(524, 7), value(3)), 0);  // 524 falls into bucket 7
  // 524 % 517 is 7, so here the integer's bucket and the chosen one agree and the key object is
  // found.
  EXPECT_EQ(dict_->dictFindInteger(524), value(3));
  EXPECT_EQ(dict_->dictAddInteger(524, value(4)), 0);
  EXPECT_EQ(dict_->dictRemoveInteger(524), value(3));
  EXPECT_EQ(dict_->dictFindInteger(524), nullptr);
  // The key 40 and the bare integer 7 remain.
  EXPECT_EQ(dict_->otpCount(), 2);
}
