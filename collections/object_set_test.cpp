/*
 * Checks an ordered set that keeps duplicates and null members, closes gaps on deletion and
 * searches by address or identifier. Tests fill the set from members the fixture owns, and
 * Contents reads it back by index so that order and nulls can be compared at once. Identifier
 * search is tried with a replaced matching rule and with real persistent objects. The dump is
 * compared with its full expected text through parameterized cases.
 */
#include "kivp/object_set.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "kiv/owned.h"
#include "kivp/persistent_id.h"
#include "kivp/persistent_object.h"
#include "labelled_object.h"
#include "print_capture.h"

namespace {

// A set whose matching rule compares a member's label with the identifier's group name,
// standing in for the persistent objects' own rule.
class LabelMatchingSet : public KIVPObjectSet {
 public:
  // The identifier is used without a null check, so callers must pass a real one. Its offset plays
  // no part in this rule.
  bool kivpObjEqualsID(Environment* ev, KIVObject* object, KIVPPersistentId* id) override {
    auto* labelled = dynamic_cast<LabelledObject*>(object);
    char name[KIVP_ID_BUFFER_SIZE];
    return labelled != nullptr && labelled->label == id->kivpGetIOGroupName(ev, name);
  }
};

}  // namespace

KIV_DECLARE_CLASS(LabelMatchingSet)
KIV_DEFINE_CLASS(LabelMatchingSet, KIVPObjectSetNewClass(2, 1), nullptr)

namespace {

// Printed once before each member and once at the end, so a dump of n members holds n + 1 of these
// lines.
constexpr char kDashes[] = "------------------\n";

class ObjectSetTest : public testing::Test {
 protected:
  void SetUp() override {
    set_.reset(kivCreateInstanceOf<KIVPObjectSet>(KIVPObjectSetNewClass(2, 1)));
    ASSERT_NE(set_, nullptr);
  }

  LabelledObject* Member(const std::string& label) {
    members_.emplace_back(NewLabelledObject(label));
    return members_.back().get();
  }

  std::vector<KIVObject*> Contents() {
    std::vector<KIVObject*> contents;
    for (int32_t n = 0; n < set_->kivpGetSetSize(&ev_); ++n) {
      contents.push_back(set_->kivpSetGetNth(&ev_, n));
    }
    return contents;
  }

  Environment ev_;
  std::vector<KIVOwned<LabelledObject>> members_;
  // Declared after members_ and so destroyed first, while the members it points to still exist.
  KIVOwned<KIVPObjectSet> set_;
};

TEST_F(ObjectSetTest, EmptySetFindsNothing) {
  KIVOwned<KIVPPersistentId> id(
      kivCreateInstanceOf<KIVPPersistentId>(KIVPPersistentIdNewClass(2, 1)));
  EXPECT_EQ(set_->kivpGetSetSize(&ev_), 0);
  EXPECT_EQ(set_->kivpFindByAddress(&ev_, Member("a")), -1);
  // Null is not found in an empty set: it counts as a member only after it has been added.
  EXPECT_EQ(set_->kivpFindByAddress(&ev_, nullptr), -1);
  EXPECT_EQ(set_->kivpFindByID(&ev_, id.get()), nullptr);
  EXPECT_EQ(set_->kivpSetGetNth(&ev_, 0), nullptr);
  EXPECT_FALSE(kivEnvHasException(&ev_));
}

TEST_F(ObjectSetTest, DuplicatesAreKeptAndTheLowerIndexIsFound) {
  LabelledObject* a = Member("a");
  set_->kivpAddToSet(&ev_, a);
  set_->kivpAddToSet(&ev_, a);
  EXPECT_EQ(set_->kivpGetSetSize(&ev_), 2);
  EXPECT_EQ(set_->kivpFindByAddress(&ev_, a), 0);
  // Deleting by index takes out one occurrence; the other moves from index 1 to 0 and is found
  // there.
  set_->kivpSetDeleteNth(&ev_, 0);
  EXPECT_EQ(set_->kivpGetSetSize(&ev_), 1);
  EXPECT_EQ(set_->kivpFindByAddress(&ev_, a), 0);
}

TEST_F(ObjectSetTest, DeletingKeepsTheOrderWithoutGaps) {
  LabelledObject* a = Member("a");
  LabelledObject* b = Member("b");
  LabelledObject* c = Member("c");
  LabelledObject* d = Member("d");
  for (KIVObject* member : std::vector<KIVObject*>{a, b, nullptr, c, d}) {
    set_->kivpAddToSet(&ev_, member);
  }

  EXPECT_EQ(Contents(), (std::vector<KIVObject*>{a, b, nullptr, c, d}));
  // Removing b at 1 moves null from 2 to 1, c from 3 to 2 and d from 4 to 3, which is why d is
  // deleted at 3 below.
  set_->kivpSetDeleteNth(&ev_, 1);
  EXPECT_EQ(Contents(), (std::vector<KIVObject*>{a, nullptr, c, d}));
  EXPECT_EQ(set_->kivpFindByAddress(&ev_, nullptr), 1);
  EXPECT_EQ(set_->kivpFindByAddress(&ev_, c), 2);
  set_->kivpSetDeleteNth(&ev_, 3);
  set_->kivpSetDeleteNth(&ev_, 7);  // past the end: nothing happens
  EXPECT_EQ(Contents(), (std::vector<KIVObject*>{a, nullptr, c}));
}

// A hundred members are well beyond the ten the buffer starts with, so it has to grow while
// keeping contents and order.
TEST_F(ObjectSetTest, GrowsPastItsInitialRoom) {
  std::vector<KIVObject*> added;
  for (int n = 0; n < 100; ++n) {
    added.push_back(Member(std::to_string(n)));
    set_->kivpAddToSet(&ev_, added.back());
  }
  EXPECT_EQ(Contents(), added);
  EXPECT_EQ(set_->kivpFindByAddress(&ev_, added[73]), 73);
}

TEST_F(ObjectSetTest, FindByIdGoesThroughTheMatchingRuleAndTakesTheLowerIndex) {
  // Held through the base type, so the search reaches the replaced rule only by a virtual call.
  KIVOwned<KIVPObjectSet> set(kivCreateInstanceOf<KIVPObjectSet>(LabelMatchingSetNewClass(2, 1)));
  ASSERT_NE(set, nullptr);
  LabelledObject* other = Member("h");
  LabelledObject* first = Member("g");
  LabelledObject* second = Member("g");
  for (KIVObject* member : std::vector<KIVObject*>{other, first, second}) {
    set->kivpAddToSet(&ev_, member);
  }

  KIVOwned<KIVPPersistentId> id(
      kivCreateInstanceOf<KIVPPersistentId>(KIVPPersistentIdNewClass(2, 1)));
  ASSERT_EQ(id->kivutSetIdString(&ev_, "A:g:7"), 0);
  // The member at index 0 is labelled h and does not match; of the two labelled g, the one at
  // index 1 is met before the one at 2.
  EXPECT_EQ(set->kivpFindByID(&ev_, id.get()), first);
  ASSERT_EQ(id->kivutSetIdString(&ev_, "A:none:7"), 0);
  EXPECT_EQ(set->kivpFindByID(&ev_, id.get()), nullptr);
}

TEST_F(ObjectSetTest, ObjectThatIsNotPersistentNeverEqualsAnId) {
  KIVOwned<KIVPPersistentId> id(
      kivCreateInstanceOf<KIVPPersistentId>(KIVPPersistentIdNewClass(2, 1)));
  set_->kivpAddToSet(&ev_, Member("a"));
  set_->kivpAddToSet(&ev_, nullptr);
  EXPECT_FALSE(set_->kivpObjEqualsID(&ev_, members_[0].get(), id.get()));
  // Neither member passes the cast to a persistent object, so the search runs to the end without
  // comparing identifiers.
  EXPECT_EQ(set_->kivpFindByID(&ev_, id.get()), nullptr);
}

TEST_F(ObjectSetTest, FindByIdMatchesPersistentObjectsByIdString) {
  auto newObject = [this](const char* idString) {
    KIVOwned<KIVPPersistentObject> object(
        kivCreateInstanceOf<KIVPPersistentObject>(KIVPPersistentObjectNewClass(2, 1)));
    KIVOwned<KIVPPersistentId> id(
        kivCreateInstanceOf<KIVPPersistentId>(KIVPPersistentIdNewClass(2, 1)));
    EXPECT_EQ(id->kivutSetIdString(&ev_, idString), 0);
    // The identifier is destroyed when the lambda returns, while the object is matched against
    // others later. The object must therefore not depend on this instance.
    object->kivpInitGivenId(&ev_, id.get());
    EXPECT_FALSE(kivEnvHasException(&ev_));
    return object;
  };
  KIVOwned<KIVPPersistentObject> one = newObject("KIVPAscii:os\\find:1");
  KIVOwned<KIVPPersistentObject> two = newObject("KIVPAscii:os\\find:2");
  set_->kivpAddToSet(&ev_, Member("not persistent"));
  set_->kivpAddToSet(&ev_, one.get());
  set_->kivpAddToSet(&ev_, two.get());
  set_->kivpAddToSet(&ev_, one.get());
  KIVOwned<KIVPPersistentId> probe(
      kivCreateInstanceOf<KIVPPersistentId>(KIVPPersistentIdNewClass(2, 1)));
  ASSERT_EQ(probe->kivutSetIdString(&ev_, "KIVPAscii:os\\find:2"), 0);
  EXPECT_EQ(set_->kivpFindByID(&ev_, probe.get()), two.get());
  ASSERT_EQ(probe->kivutSetIdString(&ev_, "KIVPAscii:os\\find:1"), 0);
  EXPECT_EQ(set_->kivpFindByID(&ev_, probe.get()), one.get());
  // The object was added at 1 and 3, behind the non-persistent member at 0, so the search by
  // address stops at 1.
  EXPECT_EQ(set_->kivpFindByAddress(&ev_, one.get()), 1);
  // Same parts, other text: id strings are compared as they stand.
  ASSERT_EQ(probe->kivutSetIdString(&ev_, "KIVPAscii:os\\find:+1"), 0);
  EXPECT_EQ(set_->kivpFindByID(&ev_, probe.get()), nullptr);
  set_.reset();  // before the members go
}

// One dump test: the members to add, the level to pass and the exact text expected. The name
// becomes part of the test's name, so it must be unique and made of letters and digits.
struct DumpCase {
  const char* name;
  std::vector<const char*> labels;  // null: a null member
  long level;
  std::string expected;
};

// GoogleTest finds this by argument type and uses it to show a parameter; without it the raw bytes
// of the struct would be printed.
void PrintTo(const DumpCase& c, std::ostream* os) { *os << c.name; }

class ObjectSetDumpTest : public ObjectSetTest, public testing::WithParamInterface<DumpCase> {};

TEST_P(ObjectSetDumpTest, PrintsTheDumpText) {
  const DumpCase& c = GetParam();
  for (const char* label : c.labels) set_->kivpAddToSet(&ev_, label ? Member(label) : nullptr);
  // Capturing starts once the set is filled, so the text holds only what the dump itself prints.
  PrintCapture printed;
  set_->kivDumpSelfInt(c.level);
  EXPECT_EQ(printed.text(), c.expected);
}

// The last case shows how far the level reaches: level 2 puts four spaces before the header alone,
// while x still prints at level 0. Its null member gives just a mark line between two rules of
// dashes.
INSTANTIATE_TEST_SUITE_P(
    Sets, ObjectSetDumpTest,
    testing::Values(
        DumpCase{
            "Empty", {}, 0, std::string("OBJECT SET DUMP : \nnumber of elements: 0\n\n") + kDashes},
        DumpCase{"OneMember",
                 {"child"},
                 0,
                 std::string("OBJECT SET DUMP : \nnumber of elements: 1\n\n") + kDashes +
                     "mark: 0\nchild at level 0\n" + kDashes},
        DumpCase{"IndentedOnceBeforeTheHeader",
                 {"x", nullptr},
                 2,
                 std::string("    OBJECT SET DUMP : \nnumber of elements: 2\n\n") + kDashes +
                     "mark: 0\nx at level 0\n" + kDashes + "mark: 0\n" + kDashes}),
    [](const testing::TestParamInfo<DumpCase>& info) { return std::string(info.param.name); });

}  // namespace
