/*
 * Exercises a group that files objects under an integer offset, hands out offsets from a counter
 * and carries a name. The fixture makes one empty group per test and owns the members itself, so
 * the group only holds plain pointers to them. Tests file members through kivpAddToGroup, then
 * look them up, remove them, iterate or dump. The counter and the table are separate state: filing
 * under an offset does not move the counter.
 */
#include "kivp/io_group.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "kiv/owned.h"
#include "kivp/framework_entry.h"
#include "kivp/persistent_id.h"
#include "labelled_object.h"
#include "print_capture.h"

namespace {

class IOGroupTest : public testing::Test {
 protected:
  void SetUp() override {
    group_.reset(kivCreateInstanceOf<KIVPIOGroup>(KIVPIOGroupNewClass(2, 1)));
    // ASSERT leaves SetUp here, so a null group is not dereferenced by dictInit below.
    ASSERT_NE(group_, nullptr);
    group_->dictInit(static_cast<unsigned long>(kivpTblSize));
  }

  // The pointer stays good while the vector grows, because growth moves the owners and not the
  // objects they own.
  LabelledObject* Member(const std::string& label) {
    members_.emplace_back(NewLabelledObject(label));
    return members_.back().get();
  }

  KIVOwned<KIVPPersistentId> Id(const char* idString) {
    // EXPECT is used below because ASSERT cannot stand in a function that returns a value.
    KIVOwned<KIVPPersistentId> id(
        kivCreateInstanceOf<KIVPPersistentId>(KIVPPersistentIdNewClass(2, 1)));
    EXPECT_EQ(id->kivutSetIdString(&ev_, idString), 0);
    return id;
  }

  Environment ev_;
  KIVOwned<KIVPIOGroup> group_;
  // Declared after group_ and so destroyed before it: the group's teardown must not touch the
  // members it still points to.
  std::vector<KIVOwned<LabelledObject>> members_;
};

// A last offset of -1 means that none was handed out. The next one is last + 1 and becomes the
// last, so three calls give 0, 1, 2 and leave 2.
TEST_F(IOGroupTest, FreshGroupHandsOutOffsetsFromZero) {
  EXPECT_EQ(group_->kivpGetLastOffset(&ev_), -1);
  EXPECT_EQ(group_->kivpGetNextAvailableOffset(&ev_), 0);
  EXPECT_EQ(group_->kivpGetNextAvailableOffset(&ev_), 1);
  EXPECT_EQ(group_->kivpGetNextAvailableOffset(&ev_), 2);
  EXPECT_EQ(group_->kivpGetLastOffset(&ev_), 2);
}

// Going back from 10 to 3 makes the next offset 4 again, so the counter gives no promise that an
// offset is unused once it has been lowered.
TEST_F(IOGroupTest, SetLastOffsetMovesItEitherWay) {
  group_->kivpSetLastOffset(&ev_, 9);
  EXPECT_EQ(group_->kivpGetNextAvailableOffset(&ev_), 10);
  group_->kivpSetLastOffset(&ev_, 3);
  EXPECT_EQ(group_->kivpGetLastOffset(&ev_), 3);
  EXPECT_EQ(group_->kivpGetNextAvailableOffset(&ev_), 4);
}

// A caller that files under offsets of its own choice has to set the last offset too if later ones
// are to follow on.
TEST_F(IOGroupTest, FilingAnObjectLeavesTheLastOffsetAlone) {
  EXPECT_NE(group_->kivpAddToGroup(&ev_, Member("a"), 7), 0);
  EXPECT_EQ(group_->kivpGetLastOffset(&ev_), -1);
}

// The identifier naming another group still finds offset 3, and the one naming the right group
// misses at 5. Choosing the right group is therefore the caller's part.
TEST_F(IOGroupTest, FindByIdUsesOnlyTheOffset) {
  LabelledObject* three = Member("three");
  ASSERT_NE(group_->kivpAddToGroup(&ev_, three, 3), 0);
  ASSERT_NE(group_->kivpAddToGroup(&ev_, Member("four"), 4), 0);
  group_->kivpSetGroupName(&ev_, ".\\p0000001");
  EXPECT_EQ(group_->kivpFindById(&ev_, Id("KIVPBinary:elsewhere:3").get()), three);
  EXPECT_EQ(group_->kivpFindById(&ev_, Id("KIVPAscii:.\\p0000001:5").get()), nullptr);
  EXPECT_EQ(group_->kivpFindById(&ev_, nullptr), nullptr);
}

TEST_F(IOGroupTest, MissingOffsetFindsAndRemovesNothing) {
  ASSERT_NE(group_->kivpAddToGroup(&ev_, Member("a"), 0), 0);
  EXPECT_EQ(group_->kivpFindByKey(&ev_, 1), nullptr);
  EXPECT_EQ(group_->kivpRemoveFromGroup(&ev_, 1), nullptr);
  EXPECT_EQ(group_->kivpCount(&ev_), 1);
}

// kivpFirst is checked only once a single member is left, so the test does not depend on an order
// among several.
TEST_F(IOGroupTest, RemoveReturnsTheObjectAndCountFalls) {
  LabelledObject* a = Member("a");
  LabelledObject* b = Member("b");
  ASSERT_NE(group_->kivpAddToGroup(&ev_, a, -2), 0);  // any long is an offset key
  ASSERT_NE(group_->kivpAddToGroup(&ev_, b, 517), 0);
  EXPECT_EQ(group_->kivpCount(&ev_), 2);
  EXPECT_EQ(group_->kivpRemoveFromGroup(&ev_, -2), a);
  EXPECT_EQ(group_->kivpCount(&ev_), 1);
  EXPECT_EQ(group_->kivpFindByKey(&ev_, -2), nullptr);
  EXPECT_EQ(group_->kivpFindByKey(&ev_, 517), b);
  EXPECT_EQ(group_->kivpFirst(&ev_), b);
}

// A result of 0 means the object was not filed. The earlier one keeps its place, and the fixture
// still owns the refused one.
TEST_F(IOGroupTest, SecondObjectUnderATakenOffsetIsRefused) {
  LabelledObject* first = Member("first");
  ASSERT_NE(group_->kivpAddToGroup(&ev_, first, 5), 0);
  EXPECT_EQ(group_->kivpAddToGroup(&ev_, Member("second"), 5), 0);
  EXPECT_EQ(group_->kivpFindByKey(&ev_, 5), first);
  EXPECT_EQ(group_->kivpCount(&ev_), 1);
}

TEST_F(IOGroupTest, IteratorOnEmptyGroupYieldsNothing) {
  // An iterator is made even for an empty group, and it has to be given back through
  // kivpFreeIterator.
  Iterator* iterator = group_->kivpNewIterator(&ev_);
  ASSERT_NE(iterator, nullptr);
  EXPECT_EQ(group_->kivpNextObjectInGroup(&ev_, iterator), nullptr);
  group_->kivpFreeIterator(&ev_, iterator);
  EXPECT_EQ(group_->kivpFirst(&ev_), nullptr);
}

TEST_F(IOGroupTest, IteratorYieldsEveryObjectOnce) {
  std::set<KIVObject*> filed;
  for (int32_t offset : {0, 1, 517, 1034, 40}) {
    LabelledObject* member = Member(std::to_string(offset));
    filed.insert(member);
    ASSERT_NE(group_->kivpAddToGroup(&ev_, member, offset), 0);
  }
  // A multiset, because a plain set would hide an object that is yielded twice.
  std::multiset<KIVObject*> seen;
  Iterator* iterator = group_->kivpNewIterator(&ev_);
  while (KIVObject* object = group_->kivpNextObjectInGroup(&ev_, iterator)) seen.insert(object);
  group_->kivpFreeIterator(&ev_, iterator);
  EXPECT_EQ(seen, std::multiset<KIVObject*>(filed.begin(), filed.end()));
}

TEST_F(IOGroupTest, GroupNameIsCopiedAndEmptyWhenNone) {
  // Filled beforehand, so that a call which leaves the buffer untouched fails the check for an
  // empty name.
  char buffer[KIVP_ID_BUFFER_SIZE] = "stale";
  EXPECT_EQ(group_->kivpGetGroupName(&ev_, buffer), buffer);
  EXPECT_STREQ(buffer, "");
  std::string name = "\"STORE\"\\p000001a";
  group_->kivpSetGroupName(&ev_, name.c_str());
  name[0] = 'x';  // the group keeps its own copy
  EXPECT_STREQ(group_->kivpGetGroupName(&ev_, buffer), "\"STORE\"\\p000001a");
  group_->kivpSetGroupName(&ev_, "other");
  EXPECT_STREQ(group_->kivpGetGroupName(&ev_, buffer), "other");
}

TEST_F(IOGroupTest, OverlongGroupNameFillsNoMoreThanTheBuffer) {
  group_->kivpSetGroupName(&ev_, std::string(300, 'g').c_str());
  char buffer[KIVP_ID_BUFFER_SIZE + 8];
  // The eight bytes past KIVP_ID_BUFFER_SIZE serve as sentinels: of the 300 characters 255 come
  // back with a closing null, and a '#' that changed would show a write beyond the size.
  std::memset(buffer, '#', sizeof buffer);
  group_->kivpGetGroupName(&ev_, buffer);
  EXPECT_EQ(std::string(buffer), std::string(255, 'g'));
  for (size_t n = KIVP_ID_BUFFER_SIZE; n < sizeof buffer; ++n) EXPECT_EQ(buffer[n], '#');
}

// The name and the last offset are set so that they would show up if the dump printed them. The
// member appears at level 1 although 3 is passed, so the caller's level is not handed on.
TEST_F(IOGroupTest, DumpPrintsEachMemberAtLevelOneAndNothingElse) {
  group_->kivpSetGroupName(&ev_, "named");
  group_->kivpSetLastOffset(&ev_, 12);
  ASSERT_NE(group_->kivpAddToGroup(&ev_, Member("only member"), 12), 0);
  PrintCapture printed;
  group_->kivDumpSelfInt(3);
  EXPECT_EQ(printed.text(), "only member at level 1\n");
}

TEST_F(IOGroupTest, DumpOfEmptyGroupPrintsNothing) {
  PrintCapture printed;
  group_->kivDumpSelfInt(0);
  EXPECT_EQ(printed.text(), "");
}

TEST_F(IOGroupTest, DestroyingTheGroupLeavesItsObjectsAlone) {
  LabelledObject* member = Member("survivor");
  ASSERT_NE(group_->kivpAddToGroup(&ev_, member, 0), 0);
  group_.reset();
  EXPECT_EQ(member->label, "survivor");  // still alive: the sanitizer build would object
}

}  // namespace
