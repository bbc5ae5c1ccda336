/*
 * Drives restores through the storage manager against group managers that record their calls, and
 * checks the order of those calls, the state objects end in, the result returned and the error
 * raised. A typical test puts items into stored groups, or makes objects directly in memory,
 * restores by identifier, and then compares the trace, the name space and the activation counts.
 * Stored items and objects in memory are separate: an item becomes an object only once its group
 * is read. Errors arrive through the environment ev_, so a result pointer alone doesn't tell
 * whether a restore succeeded.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <ostream>
#include <string>
#include <vector>

#include "kivp/errors.h"
#include "kivp/persistent_id.h"
#include "kivp/persistent_object.h"
#include "kivp/storage_manager.h"
#include "recording_group_manager.h"
#include "storage/storage_manager_state.h"
#include "storage_fixture.h"

namespace {

using Trace = std::vector<std::string>;

// References are given as id strings; once the item's data has been read, they appear in
// TestItem::references as object pointers.
TestStoredObject item(int32_t value, std::vector<std::string> references = {}) {
  TestStoredObject stored;
  stored.className = "TestItem";
  stored.value = value;
  stored.references = std::move(references);
  return stored;
}

// Null both when nothing is in memory under idString and when the object there is not a TestItem.
TestItem* itemInMemory(const char* idString) {
  return dynamic_cast<TestItem*>(testInMemory(idString));
}

class StorageRestoreTest : public StorageFixture {
 protected:
  // The identifier lives only for this call. That is enough, because the read set, which refers to
  // it without owning it, is emptied before kivpRestoreObject returns.
  KIVPPersistentObject* restore(const char* idString) {
    TestOwnedId id = testId(idString);
    return psm_->kivpRestoreObject(&ev_, id.get());
  }
};

TEST_F(StorageRestoreTest, RestoreCallsTheManagersInOrder) {
  testGroupsPut("g1", 0, item(7));
  KIVPPersistentObject* obj = restore("TestGroupMgr:g1:0");
  expectNothingRaised();
  ASSERT_NE(obj, nullptr);
  // The first five calls are kivpRestoreObjectToNameSpace making the unread object; the last three
  // are kivpRestoreStableObject reading its data. Each step opens and frees the medium itself,
  // hence the two pairs.
  EXPECT_EQ(testGroupsTrace(),
            (Trace{"kivpGroupExists(g1)", "kivpNewMediaInterface(g1)",
                   "kivpObjectInGroup(TestGroupMgr:g1:0)", "kivpReadGroup(TestGroupMgr:g1:0)",
                   "kivpFreeMediaInterface(g1)", "kivpNewMediaInterface(g1)",
                   "kivpReadObjectData(TestGroupMgr:g1:0)", "kivpFreeMediaInterface(g1)"}));
  auto* restored = dynamic_cast<TestItem*>(obj);
  ASSERT_NE(restored, nullptr);
  EXPECT_EQ(restored->value, 7);
  EXPECT_EQ(restored->activations, 1);
  EXPECT_TRUE(restored->kivpCheckState(&ev_, KIVP_STATE_STABLE));
  EXPECT_FALSE(restored->kivpCheckState(&ev_, KIVP_STATE_UNSTABLE));
  EXPECT_EQ(testInMemory("TestGroupMgr:g1:0"), obj);
}

// W in g1 refers to Z in g2, and Z refers back to W.
TEST_F(StorageRestoreTest, WorkedOrderReadsEachOnceAndActivatesWTwice) {
  testGroupsPut("g1", 0, item(1, {"TestGroupMgr:g2:0"}));
  testGroupsPut("g2", 0, item(2, {"TestGroupMgr:g1:0"}));
  KIVPPersistentObject* obj = restore("TestGroupMgr:g1:0");
  expectNothingRaised();
  TestItem* w = itemInMemory("TestGroupMgr:g1:0");
  TestItem* z = itemInMemory("TestGroupMgr:g2:0");
  ASSERT_NE(w, nullptr);
  ASSERT_NE(z, nullptr);
  EXPECT_EQ(obj, w);
  // W is taken from the read set, read and activated, which schedules Z. Reading Z schedules W
  // again, since W's entry was removed after its own pass. The third pass finds W stable, so it
  // activates W without reading it; no reference is met again, and the set runs empty. That gives
  // two activations for W and one for Z.
  EXPECT_EQ(w->activations, 2);
  EXPECT_EQ(z->activations, 1);
  EXPECT_EQ(testGroupsCount("kivpReadObjectData", "g1"), 1);
  EXPECT_EQ(testGroupsCount("kivpReadObjectData", "g2"), 1);
  EXPECT_EQ(testGroupsCount("kivpReadGroup"), 2);
  EXPECT_EQ(w->references, (std::vector<KIVObject*>{z}));
  EXPECT_EQ(z->references, (std::vector<KIVObject*>{w}));
  EXPECT_TRUE(z->kivpCheckState(&ev_, KIVP_STATE_STABLE));
}

TEST_F(StorageRestoreTest, RestoreOfStableObjectReadsNothingAndActivatesIt) {
  TestItem* a = make("TestGroupMgr:g1:0", 3);
  KIVPPersistentObject* obj = restore("TestGroupMgr:g1:0");
  expectNothingRaised();
  EXPECT_EQ(obj, a);
  // An object found in memory and not unstable skips the group manager altogether;
  // kivpRestoreStableObject goes straight to the activation.
  EXPECT_TRUE(testGroupsCalls().empty());
  EXPECT_EQ(a->activations, 1);
}

TEST_F(StorageRestoreTest, RestoringOneObjectOfAGroupBringsTheOthersInUnread) {
  testGroupsPut("g1", 0, item(10));
  testGroupsPut("g1", 1, item(11));
  testGroupsPut("g1", 2, item(12));
  restore("TestGroupMgr:g1:1");
  expectNothingRaised();
  for (const char* other : {"TestGroupMgr:g1:0", "TestGroupMgr:g1:2"}) {
    TestItem* shell = itemInMemory(other);
    ASSERT_NE(shell, nullptr) << other;
    // Reading the group makes an object for each offset it lists, but only offset 1 was put into
    // the read set, so the other two keep their unread state.
    EXPECT_TRUE(shell->kivpCheckState(&ev_, KIVP_STATE_UNSTABLE)) << other;
    EXPECT_EQ(shell->activations, 0) << other;
  }
  EXPECT_EQ(itemInMemory("TestGroupMgr:g1:1")->value, 11);
}

// W (g1) refers to Z (g2) from an attribute and has registered Y (g1, unread) as a
// persistent pointer. Y is made stable in both forms; Z only with children.
struct ChildrenCase {
  const char* name;
  bool withoutChildren;
  // Whether Z, reached only through W's attribute, is expected to end stable rather than unread.
  bool referenceRead;
};
// googletest finds this overload by argument-dependent lookup when it prints a parameter; without
// it, a failure would show the struct's raw bytes.
void PrintTo(const ChildrenCase& c, std::ostream* os) { *os << c.name; }

class StorageRestoreChildrenTest : public StorageRestoreTest,
                                   public ::testing::WithParamInterface<ChildrenCase> {};

TEST_P(StorageRestoreChildrenTest, RegisteredPointersAlwaysAttributeReferencesOnlyWithChildren) {
  testGroupsPut("g1", 0, item(1, {"TestGroupMgr:g2:0"}));
  testGroupsPut("g1", 1, item(2));
  testGroupsPut("g2", 0, item(3));
  TestOwnedId wId = testId("TestGroupMgr:g1:0");
  // Brings W in without reading its data, so that Y can be registered with it before the restore
  // proper. Reading g1 for W also creates Y, which shares the group.
  KIVPPersistentObject* w = psm_->kivpRestoreObjectToNameSpace(&ev_, wId.get());
  expectNothingRaised();
  ASSERT_NE(w, nullptr);
  TestItem* y = itemInMemory("TestGroupMgr:g1:1");
  ASSERT_NE(y, nullptr);
  w->kivpRegisterPersistentPointer(&ev_, y);

  // Without children, W's identifier enters the read set before the thread's withoutChildren flag
  // is set; from then on kivpAddIdToReadSet returns early, so Z is brought into the name space but
  // never scheduled. Y doesn't depend on the read set: kivpAddRegisteredChildrenToReadSet restores
  // registered pointers directly, in both forms.
  KIVPPersistentObject* result = GetParam().withoutChildren
                                     ? psm_->kivpRestoreObjectWithoutChildren(&ev_, wId.get())
                                     : psm_->kivpRestoreObject(&ev_, wId.get());
  expectNothingRaised();
  EXPECT_EQ(result, w);
  EXPECT_TRUE(w->kivpCheckState(&ev_, KIVP_STATE_STABLE));
  EXPECT_TRUE(y->kivpCheckState(&ev_, KIVP_STATE_STABLE));
  EXPECT_EQ(y->value, 2);
  TestItem* z = itemInMemory("TestGroupMgr:g2:0");
  ASSERT_NE(z, nullptr);
  EXPECT_EQ(z->kivpCheckState(&ev_, KIVP_STATE_STABLE), GetParam().referenceRead);
  EXPECT_EQ(z->kivpCheckState(&ev_, KIVP_STATE_UNSTABLE), !GetParam().referenceRead);
}

INSTANTIATE_TEST_SUITE_P(Forms, StorageRestoreChildrenTest,
                         ::testing::Values(ChildrenCase{"WithChildren", false, true},
                                           ChildrenCase{"WithoutChildren", true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(StorageRestoreTest, ChildrenDisabledRestoresNothingAndRaisesNothing) {
  testGroupsPut("g1", 0, item(1));
  psm_->kivpSetPSMFlags(&ev_, KIVP_PSM_DISABLE_CHILDREN);
  TestOwnedId id = testId("TestGroupMgr:g1:0");
  // With children disabled even the identifier asked for is not added to the read set, so the loop
  // ends at once. Null without an exception is therefore a possible outcome, not a sign of an
  // error.
  EXPECT_EQ(psm_->kivpRestoreObject(&ev_, id.get()), nullptr);
  expectNothingRaised();
  EXPECT_EQ(psm_->kivpRestoreObjectWithoutChildren(&ev_, id.get()), nullptr);
  expectNothingRaised();
  EXPECT_TRUE(testGroupsCalls().empty());
}

TEST_F(StorageRestoreTest, AddIdToReadSetOutsideARestoreRaisesNotRestoring) {
  TestOwnedId id = testId("TestGroupMgr:g1:0");
  psm_->kivpAddIdToReadSet(&ev_, id.get());
  expectRaised(KIVP_FRAMEWORK_ERROR, KIVP_ERR_NOT_RESTORING);
  // The disabled flag is tested before the restoring flag, so the same call outside a restore now
  // returns quietly.
  psm_->kivpSetPSMFlags(&ev_, KIVP_PSM_DISABLE_CHILDREN);
  psm_->kivpAddIdToReadSet(&ev_, id.get());
  expectNothingRaised();
}

struct RestoreErrorCase {
  const char* name;
  const char* idString;
  const char* failingMethod;  // a manager call made to fail, or null
  // The framework error expected at the end, which may replace the one a manager raised: a failing
  // kivpGroupExists raises EIO, but the restore reports KIVP_ERR_GROUP_MISSING.
  int32_t code;
};
void PrintTo(const RestoreErrorCase& c, std::ostream* os) { *os << c.name; }

class StorageRestoreErrorTest : public StorageRestoreTest,
                                public ::testing::WithParamInterface<RestoreErrorCase> {};

TEST_P(StorageRestoreErrorTest, GivesNullAndCreatesNothing) {
  const RestoreErrorCase& c = GetParam();
  testGroupsPut("g1", 0, item(1));
  if (c.failingMethod != nullptr) testGroupsFail(c.failingMethod, "*", KIVP_SYSTEM_ERROR, EIO);
  EXPECT_EQ(restore(c.idString), nullptr);
  expectRaised(KIVP_FRAMEWORK_ERROR, c.code);
  // Holds for g1:5 too, although g1 exists: kivpObjectInGroup is asked before kivpReadGroup, so an
  // unlisted offset creates no objects for the rest of the group.
  EXPECT_EQ(testInMemory("TestGroupMgr:g1:0"), nullptr);
  // Only the g1:5 case gets as far as opening a medium, and it must free it despite the error: one
  // call of each. In the other cases both counts are 0.
  EXPECT_EQ(testGroupsCount("kivpNewMediaInterface"), testGroupsCount("kivpFreeMediaInterface"));
}

INSTANTIATE_TEST_SUITE_P(Errors, StorageRestoreErrorTest,
                         ::testing::Values(RestoreErrorCase{"UnknownManagerClass", "NoSuchMgr:g1:0",
                                                            nullptr, KIVP_ERR_NO_GROUP_MANAGER},
                                           RestoreErrorCase{"MissingGroup", "TestGroupMgr:nosuch:0",
                                                            nullptr, KIVP_ERR_GROUP_MISSING},
                                           RestoreErrorCase{"GroupTestFails", "TestGroupMgr:g1:0",
                                                            "kivpGroupExists",
                                                            KIVP_ERR_GROUP_MISSING},
                                           RestoreErrorCase{"ObjectNotInGroup", "TestGroupMgr:g1:5",
                                                            nullptr, KIVP_ERR_OBJECT_NOT_IN_GROUP}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(StorageRestoreTest, MalformedIdStringGivesNull) {
  // The offset is missing here. The error comes from setting the id string, before any restore
  // starts.
  EXPECT_EQ(psm_->kivpRestoreObjectFromIdString(&ev_, "TestGroupMgr:g1"), nullptr);
  expectRaised(KIVP_FRAMEWORK_ERROR, KIVP_ERR_BAD_ID_STRING);
  EXPECT_EQ(psm_->kivpRestoreObjectFromIdString(&ev_, nullptr), nullptr);
  expectRaised(KIVP_FRAMEWORK_ERROR, KIVP_ERR_BAD_ID_STRING);
}

TEST_F(StorageRestoreTest, RestoreFromIdStringRestoresTheObject) {
  testGroupsPut("g1", 0, item(4, {"TestGroupMgr:g2:0"}));
  testGroupsPut("g2", 0, item(5));
  KIVPPersistentObject* obj = psm_->kivpRestoreObjectFromIdString(&ev_, "TestGroupMgr:g1:0");
  expectNothingRaised();
  ASSERT_NE(obj, nullptr);
  EXPECT_EQ(dynamic_cast<TestItem*>(obj)->value, 4);
  EXPECT_EQ(itemInMemory("TestGroupMgr:g2:0")->value, 5);
}

// Reading Z fails: W, restored first, is the result; Z stays unread; the thread's next
// restore works.
TEST_F(StorageRestoreTest, FailedReadEndsTheRestoreAndTheNextOneStartsClean) {
  testGroupsPut("g1", 0, item(1, {"TestGroupMgr:g2:0"}));
  testGroupsPut("g2", 0, item(2));
  testGroupsPut("g3", 0, item(3));
  testGroupsFail("kivpReadObjectData", "TestGroupMgr:g2:0", KIVP_SYSTEM_ERROR, EIO);
  KIVPPersistentObject* obj = restore("TestGroupMgr:g1:0");
  expectRaised(KIVP_SYSTEM_ERROR, EIO);
  // The result is fixed by the first pass, so a restore that fails later still returns its object;
  // callers have to look at the environment as well.
  EXPECT_EQ(obj, testInMemory("TestGroupMgr:g1:0"));
  EXPECT_TRUE(itemInMemory("TestGroupMgr:g1:0")->kivpCheckState(&ev_, KIVP_STATE_STABLE));
  EXPECT_TRUE(itemInMemory("TestGroupMgr:g2:0")->kivpCheckState(&ev_, KIVP_STATE_UNSTABLE));
  // The failing pass leaves the loop before Z's entry is removed, so it is the clean-up at the end
  // of the restore that empties the read set. Otherwise the next restore would try Z again.
  expectThreadClean();

  KIVPPersistentObject* next = restore("TestGroupMgr:g3:0");
  expectNothingRaised();
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(dynamic_cast<TestItem*>(next)->value, 3);
}

// g1:0 -> g1:1 -> g1:2 -> g2:0 -> g1:0. One restore reads each group with one manager,
// which opens and frees its medium for each use, and the next restore makes its own.
TEST_F(StorageRestoreTest, ARestoreReadsEachGroupWithOneManagerFreeingItsMediumAfterEachUse) {
  testGroupsPut("g1", 0, item(1, {"TestGroupMgr:g1:1"}));
  testGroupsPut("g1", 1, item(2, {"TestGroupMgr:g1:2"}));
  testGroupsPut("g1", 2, item(3, {"TestGroupMgr:g2:0"}));
  testGroupsPut("g2", 0, item(4, {"TestGroupMgr:g1:0"}));
  testGroupsPut("g3", 0, item(5));
  ASSERT_NE(restore("TestGroupMgr:g1:0"), nullptr);
  expectNothingRaised();
  EXPECT_EQ(testGroupsManagersMade(), 2);
  Trace trace = testGroupsTrace();
  for (std::string group : {"g1", "g2"}) {
    SCOPED_TRACE(group);
    EXPECT_EQ(testGroupsCount("kivpReadGroup", group), 1);
    auto opened = std::count(trace.begin(), trace.end(), "kivpNewMediaInterface(" + group + ")");
    // For g1 the medium is opened four times, once to make the objects and once for each of the
    // three data reads; for g2 it is twice.
    EXPECT_GT(opened, 1);
    EXPECT_EQ(opened,
              std::count(trace.begin(), trace.end(), "kivpFreeMediaInterface(" + group + ")"));
  }
  // The reference from g2:0 back to g1:0 finds it stable, so there is no fourth read.
  EXPECT_EQ(testGroupsCount("kivpReadObjectData", "g1"), 3);
  EXPECT_TRUE(itemInMemory("TestGroupMgr:g2:0")->kivpCheckState(&ev_, KIVP_STATE_STABLE));

  ASSERT_NE(restore("TestGroupMgr:g3:0"), nullptr);
  expectNothingRaised();
  EXPECT_EQ(testGroupsManagersMade(), 3);
}

TEST_F(StorageRestoreTest, UnstableObjectWithoutGroupNameIsActivatedUnread) {
  TestItem* a = make("TestGroupMgr::3");
  // Puts the object into the unread state by hand. With an empty group name there is nothing to
  // read from, so kivpRestoreStableObject skips the medium and only activates it.
  a->kivpClearState(&ev_, KIVP_STATE_STABLE | KIVP_STATE_DIRTY);
  a->kivpSetState(&ev_, KIVP_STATE_UNSTABLE);
  EXPECT_EQ(restore("TestGroupMgr::3"), a);
  expectNothingRaised();
  EXPECT_TRUE(testGroupsCalls().empty());
  EXPECT_EQ(a->activations, 1);
  EXPECT_TRUE(a->kivpCheckState(&ev_, KIVP_STATE_STABLE));
}

// The name space finds an object by group name and offset only, so an identifier naming
// another manager class yields the object with another id string; the restore must end.
TEST_F(StorageRestoreTest, RestoreEndsWhenTheObjectHasAnotherIdString) {
  TestItem* a = make("TestGroupMgr:g1:0");
  EXPECT_EQ(restore("OtherMgr:g1:0"), a);
  expectNothingRaised();
  EXPECT_EQ(a->activations, 1);
}

// Inside a running restore (here marked by hand), a restore only brings the object into
// the name space and schedules it in the read set.
TEST_F(StorageRestoreTest, RestoreNestedInARestoreOnlySchedulesTheObject) {
  testGroupsPut("g2", 0, item(2));
  TestOwnedId id = testId("TestGroupMgr:g2:0");
  psm_->kivpSetPSMFlags(&ev_, KIVP_PSM_RESTORING_ON);
  KIVPPersistentObject* obj = psm_->kivpRestoreObject(&ev_, id.get());
  expectNothingRaised();
  PSMThreadData* td = psm_->kivpPSMGetThreadData(&ev_);
  EXPECT_EQ(td->readSet->otpCount(), 1);
  // The entry must be the object's own identifier, not the one passed in: the set doesn't own its
  // values, and the caller's identifier may go before the outer restore reaches the entry.
  EXPECT_EQ(td->readSet->kivpGetFirstObject(&ev_),
            obj != nullptr ? obj->kivpGetPersistentId(&ev_) : nullptr);
  // A nested restore leaves the clean-up to the outer one, which doesn't exist here. It comes
  // before the ASSERT below, since a failing ASSERT returns at once and would leave the thread
  // marked as restoring.
  td->readSet->dictClear();
  psm_->kivpSetPSMFlags(&ev_, KIVP_PSM_RESTORING_OFF);
  ASSERT_NE(obj, nullptr);
  EXPECT_TRUE(obj->kivpCheckState(&ev_, KIVP_STATE_UNSTABLE));
  EXPECT_EQ(dynamic_cast<TestItem*>(obj)->activations, 0);
  EXPECT_EQ(testGroupsCount("kivpReadObjectData"), 0);
}

}  // namespace
