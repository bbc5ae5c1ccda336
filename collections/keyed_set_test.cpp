/*
 * Checks that asking for the first value leaves it in the set and gives null once nothing is left,
 * so that a loop of take and remove ends. Values are told apart by address, and integer keys are
 * made afresh for adding and for removing.
 */
#include "kivp/keyed_set.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>

#include "kiv/dict_key_int.h"
#include "kiv/owned.h"
#include "kivp/framework_entry.h"

namespace {

// The caller must see to the key: dictAdd takes it over, while one made only for dictRemove needs
// an owner.
dictKeyInt* NewIntKey(long value) {
  auto* key = kivCreateInstanceOf<dictKeyInt>(dictKeyIntNewClass(2, 1));
  key->dictKeyIntSet(value);
  return key;
}

class KeyedSetTest : public testing::Test {
 protected:
  void SetUp() override {
    set_.reset(kivCreateInstanceOf<KIVPKeyedSet>(KIVPKeyedSetNewClass(2, 1)));
    ASSERT_NE(set_, nullptr);
    set_->dictInit(static_cast<unsigned long>(kivpTblSize));
    for (auto& value : values_) value.reset(kivCreateInstance(KIVObjectNewClass(1, 4)));
  }

  Environment ev_;
  KIVOwned<KIVPKeyedSet> set_;
  KIVOwned<KIVObject> values_[3];
};

TEST_F(KeyedSetTest, FirstObjectOfEmptySetIsNull) {
  EXPECT_EQ(set_->kivpGetFirstObject(&ev_), nullptr);
  EXPECT_FALSE(kivEnvHasException(&ev_));
}

TEST_F(KeyedSetTest, FirstObjectOfOneEntryIsItsValueAndStays) {
  ASSERT_NE(set_->dictAdd(NewIntKey(4), values_[0].get()), 0);
  EXPECT_EQ(set_->kivpGetFirstObject(&ev_), values_[0].get());
  EXPECT_EQ(set_->otpCount(), 1);
  EXPECT_EQ(set_->kivpGetFirstObject(&ev_), values_[0].get());
}

// The storage manager empties its sets by taking the first object and removing it; each
// value must come out once.
TEST_F(KeyedSetTest, TakingFirstAndRemovingDrainsEveryValueOnce) {
  for (long n = 0; n < 3; ++n) ASSERT_NE(set_->dictAdd(NewIntKey(n * 517), values_[n].get()), 0);
  std::set<KIVObject*> seen;
  while (KIVObject* first = set_->kivpGetFirstObject(&ev_)) {
    // Stops the test when a value comes out twice; otherwise a removal that did nothing would keep
    // the loop running for good.
    ASSERT_TRUE(seen.insert(first).second);
    long n = 0;
    while (values_[n].get() != first) ++n;
    // An equal key is enough for removal. The index gives it back: values_[2] was filed under 2 *
    // 517 = 1034.
    KIVOwned<dictKeyInt> key(NewIntKey(n * 517));
    ASSERT_EQ(set_->dictRemove(key.get()), first);
  }
  EXPECT_EQ(seen.size(), 3u);
  EXPECT_EQ(set_->otpCount(), 0);
}

}  // namespace
