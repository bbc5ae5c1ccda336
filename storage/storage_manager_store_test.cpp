/*
 * Stores objects through the storage manager and compares what a recording group manager saw with
 * the expected calls, contents and exception. A test builds objects with make, links them by
 * registered pointers or by the references attribute, and stores one of them; the recorded trace
 * then shows which groups were written and in what order. Callbacks set as onPassivate call back
 * into the manager while a store is running, which is how nesting is exercised. Two parameterised
 * suites repeat one scenario over several modes or failures.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <ostream>
#include <string>
#include <vector>

#include "kivp/errors.h"
#include "kivp/persistent_object.h"
#include "kivp/storage_manager.h"
#include "recording_group_manager.h"
#include "storage/storage_manager_state.h"
#include "storage_fixture.h"

namespace {

using Trace = std::vector<std::string>;

class StorageStoreTest : public StorageFixture {};

TEST_F(StorageStoreTest, SingleObjectStoreCallsTheManagerInOrder) {
  TestItem* a = make("TestGroupMgr:g1:0", 5);
  psm_->kivpStoreObject(&ev_, a);
  expectNothingRaised();
  // The whole trace is compared, so an extra or repeated manager call fails the test as well as a
  // missing one.
  EXPECT_EQ(testGroupsTrace(),
            (Trace{"kivpNewMediaInterface(g1)", "kivpWriteGroup(TestGroupMgr:g1:0)",
                   "kivpFreeMediaInterface(g1)"}));
  ASSERT_TRUE(testGroupsStored("g1", 0).has_value());
  EXPECT_EQ(testGroupsStored("g1", 0)->value, 5);
  EXPECT_EQ(testGroupsStored("g1", 0)->className, "TestItem");
  EXPECT_FALSE(a->kivpCheckState(&ev_, KIVP_STATE_DIRTY));
}

// W and X in g1; W registers a pointer to Y in g2 and refers to Z in g3 from an attribute.
TEST_F(StorageStoreTest, WorkedOrderWritesEachGroupOnce) {
  TestItem* w = make("TestGroupMgr:g1:0", 1);
  // X is linked from nothing. It is expected in the store below because it shares g1 with W, so a
  // write covers the group and not just the object passed in.
  make("TestGroupMgr:g1:1", 2);
  TestItem* y = make("TestGroupMgr:g2:0", 3);
  TestItem* z = make("TestGroupMgr:g3:0", 4);
  w->kivpRegisterPersistentPointer(&ev_, y);
  w->references = {z};

  psm_->kivpStoreObject(&ev_, w);
  expectNothingRaised();
  EXPECT_EQ(writesOf({"g1", "g2", "g3"}), (std::vector<int>{1, 1, 1}));
  for (auto [group, offset] : {std::pair{"g1", 0}, {"g1", 1}, {"g2", 0}, {"g3", 0}}) {
    EXPECT_TRUE(testGroupsStored(group, offset).has_value()) << group << ":" << offset;
  }
  EXPECT_EQ(testGroupsStored("g1", 0)->references, (Trace{"TestGroupMgr:g3:0"}));

  // Each write is bracketed by its medium, and g3 is written only after g1 added Z.
  Trace trace = testGroupsTrace();
  // Three groups with three calls each make 9. The check is fatal because the loop reads up to
  // trace[i + 2].
  ASSERT_EQ(trace.size(), 9u);
  for (size_t i = 0; i < trace.size(); i += 3) {
    EXPECT_EQ(trace[i].rfind("kivpNewMediaInterface(", 0), 0u) << trace[i];
    EXPECT_EQ(trace[i + 1].rfind("kivpWriteGroup(", 0), 0u) << trace[i + 1];
    EXPECT_EQ(trace[i + 2].rfind("kivpFreeMediaInterface(", 0), 0u) << trace[i + 2];
  }
  // Gives the index of the first matching call, or trace.size() if there is none. A missing g3
  // would thus still satisfy the comparison below; the write counts above rule that out.
  auto position = [&](const std::string& call) {
    for (size_t i = 0; i < trace.size(); ++i) {
      if (trace[i] == call) return i;
    }
    return trace.size();
  };
  EXPECT_LT(position("kivpNewMediaInterface(g1)"), position("kivpNewMediaInterface(g3)"));
}

TEST_F(StorageStoreTest, GroupWrittenOnceEvenWhenItsObjectsReferToEachOther) {
  TestItem* a = make("TestGroupMgr:g1:0");
  TestItem* b = make("TestGroupMgr:g1:1");
  TestItem* c = make("TestGroupMgr:g1:2");
  a->references = {b};
  // The null reference keeps its place in the list and is stored as "0", as the last check shows.
  b->references = {c, nullptr};
  // This closes the cycle a, b, c, a inside one group; meeting a again must not schedule g1 a
  // second time.
  c->references = {a};
  psm_->kivpStoreObject(&ev_, a);
  expectNothingRaised();
  EXPECT_EQ(testGroupsCount("kivpWriteGroup"), 1);
  EXPECT_EQ(testGroupsStored("g1", 1)->references, (Trace{"TestGroupMgr:g1:2", "0"}));
}

TEST_F(StorageStoreTest, StoreNestedInAStoreOnlyAddsToTheRunningWriteSet) {
  TestItem* w = make("TestGroupMgr:g1:0");
  TestItem* q = make("TestGroupMgr:g2:0");
  w->onPassivate = [&](Environment* ev) {
    psm_->kivpStoreObject(ev, q);
    PSMThreadData* td = psm_->kivpPSMGetThreadData(ev);
    // The nested call has returned, yet the flag must still be set, because it belongs to the
    // outer store.
    EXPECT_TRUE(td->storing);
  };
  psm_->kivpStoreObject(&ev_, w);
  expectNothingRaised();
  // The medium of g2 is opened after that of g1 is freed: the nested store queues q and leaves the
  // writing to the outer one.
  EXPECT_EQ(testGroupsTrace(),
            (Trace{"kivpNewMediaInterface(g1)", "kivpWriteGroup(TestGroupMgr:g1:0)",
                   "kivpFreeMediaInterface(g1)", "kivpNewMediaInterface(g2)",
                   "kivpWriteGroup(TestGroupMgr:g2:0)", "kivpFreeMediaInterface(g2)"}));
}

// Attribute references are left out by a store without children and while children are
// disabled; registered pointers are followed in both.
struct ChildlessCase {
  const char* name;
  bool withoutChildren;
  bool childrenDisabled;
};
void PrintTo(const ChildlessCase& c, std::ostream* os) { *os << c.name; }

class StorageChildlessStoreTest : public StorageStoreTest,
                                  public ::testing::WithParamInterface<ChildlessCase> {};

TEST_P(StorageChildlessStoreTest, FollowsPointersButNotAttributeReferences) {
  TestItem* w = make("TestGroupMgr:g1:0");
  TestItem* y = make("TestGroupMgr:g2:0");
  TestItem* z = make("TestGroupMgr:g3:0");
  w->kivpRegisterPersistentPointer(&ev_, y);
  w->references = {z};
  // Disabling children is a setting made on the manager before the store, while the other mode is
  // chosen by the call itself; either must suffice alone.
  if (GetParam().childrenDisabled) psm_->kivpSetPSMFlags(&ev_, KIVP_PSM_DISABLE_CHILDREN);
  if (GetParam().withoutChildren) {
    psm_->kivpStoreObjectWithoutChildren(&ev_, w);
  } else {
    psm_->kivpStoreObject(&ev_, w);
  }
  expectNothingRaised();
  EXPECT_EQ(writesOf({"g1", "g2", "g3"}), (std::vector<int>{1, 1, 0}));
  // Leaving z out of the write set does not drop the reference: w is still stored with the
  // identifier of z.
  EXPECT_EQ(testGroupsStored("g1", 0)->references, (Trace{"TestGroupMgr:g3:0"}));
}

INSTANTIATE_TEST_SUITE_P(Modes, StorageChildlessStoreTest,
                         ::testing::Values(ChildlessCase{"WithoutChildren", true, false},
                                           ChildlessCase{"ChildrenDisabled", false, true},
                                           ChildlessCase{"Both", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(StorageStoreTest, AddObjectToWriteSetOutsideAStoreRaisesNotStoring) {
  TestItem* a = make("TestGroupMgr:g1:0");
  psm_->kivpAddObjectToWriteSet(&ev_, a);
  expectRaised(KIVP_FRAMEWORK_ERROR, KIVP_ERR_NOT_STORING);

  // With children disabled the same call is a quiet no-op, even with no store running. The manager
  // therefore has to consider this setting before it complains that no store is running.
  psm_->kivpSetPSMFlags(&ev_, KIVP_PSM_DISABLE_CHILDREN);
  psm_->kivpAddObjectToWriteSet(&ev_, a);
  expectNothingRaised();
  EXPECT_EQ(testGroupsCount("kivpWriteGroup"), 0);
}

TEST_F(StorageStoreTest, AddObjectToWriteSetInsideAStoreWithoutChildrenAddsNothing) {
  TestItem* w = make("TestGroupMgr:g1:0");
  TestItem* q = make("TestGroupMgr:g2:0");
  w->onPassivate = [&](Environment* ev) {
    psm_->kivpAddObjectToWriteSet(ev, q);
    // The call that raises outside a store must pass without an exception here, and still add
    // nothing.
    EXPECT_FALSE(kivEnvHasException(ev));
  };
  psm_->kivpStoreObjectWithoutChildren(&ev_, w);
  expectNothingRaised();
  EXPECT_EQ(writesOf({"g1", "g2"}), (std::vector<int>{1, 0}));
}

TEST_F(StorageStoreTest, StoreWithoutChildrenNestedInAStoreLeavesTheOuterModeAlone) {
  TestItem* w = make("TestGroupMgr:g1:0");
  TestItem* q = make("TestGroupMgr:g2:0");
  TestItem* z = make("TestGroupMgr:g3:0");
  // The nested call must neither add q nor reset the childless mode when it returns. If it did
  // reset it, the reference from w to q could be followed, and from there the one to z.
  w->onPassivate = [&](Environment* ev) { psm_->kivpStoreObjectWithoutChildren(ev, q); };
  q->references = {z};
  w->references = {q};
  psm_->kivpStoreObjectWithoutChildren(&ev_, w);
  expectNothingRaised();
  // The outer store stays without children: neither q nor z is written.
  EXPECT_EQ(writesOf({"g1", "g2", "g3"}), (std::vector<int>{1, 0, 0}));
}

TEST_F(StorageStoreTest, RefusesWhatIsNotAStorablePersistentObject) {
  KIVObject* plain = kivCreateInstance(KIVObjectNewClass(1, 4));
  auto* fresh = kivCreateInstanceOf<TestItem>(TestItemNewClass(2, 1));
  struct Case {
    KIVObject* obj;
    int32_t code;
  } cases[] = {{plain, KIVP_ERR_NOT_PERSISTENT_OBJECT},
               {nullptr, KIVP_ERR_NOT_PERSISTENT_OBJECT},
               {fresh, KIVP_ERR_OBJECT_UNDEFINED}};
  for (const Case& c : cases) {
    psm_->kivpStoreObject(&ev_, c.obj);
    expectRaised(KIVP_FRAMEWORK_ERROR, c.code);
    expectThreadClean();
  }
  EXPECT_TRUE(testGroupsCalls().empty());
  kivDestroyObject(plain);
  kivDestroyObject(fresh);
}

TEST_F(StorageStoreTest, RegisteredPointersFormingACycleAreVisitedOnce) {
  TestItem* a = make("TestGroupMgr:g1:0");
  TestItem* b = make("TestGroupMgr:g2:0");
  TestItem* c = make("TestGroupMgr:g3:0");
  a->kivpRegisterPersistentPointer(&ev_, b);
  b->kivpRegisterPersistentPointer(&ev_, c);
  c->kivpRegisterPersistentPointer(&ev_, a);
  // c points to itself as well as back to a. A walk that did not remember visited objects would
  // not end on either link.
  c->kivpRegisterPersistentPointer(&ev_, c);
  psm_->kivpStoreObject(&ev_, a);
  expectNothingRaised();
  EXPECT_EQ(writesOf({"g1", "g2", "g3"}), (std::vector<int>{1, 1, 1}));
}

TEST_F(StorageStoreTest, NullRegisteredPointerIsSkipped) {
  TestItem* a = make("TestGroupMgr:g1:0");
  TestItem* b = make("TestGroupMgr:g2:0");
  // The null comes first, so b is reached if the walk skips it and goes on, but not if it stops
  // there.
  a->kivpRegisterPersistentPointer(&ev_, nullptr);
  a->kivpRegisterPersistentPointer(&ev_, b);
  psm_->kivpStoreObject(&ev_, a);
  expectNothingRaised();
  EXPECT_EQ(writesOf({"g1", "g2"}), (std::vector<int>{1, 1}));
}

// A registered pointer that cannot be stored ends the store before anything is written,
// as an attribute reference to it would.
TEST_F(StorageStoreTest, RegisteredPointerThatCannotBeStoredEndsTheStore) {
  KIVObject* plain = kivCreateInstance(KIVObjectNewClass(1, 4));
  auto* fresh = kivCreateInstanceOf<TestItem>(TestItemNewClass(2, 1));
  struct Case {
    KIVObject* child;
    int32_t code;
  } cases[] = {{fresh, KIVP_ERR_OBJECT_UNDEFINED}, {plain, KIVP_ERR_NOT_PERSISTENT_OBJECT}};
  TestItem* a = make("TestGroupMgr:g1:0");
  for (const Case& c : cases) {
    a->kivpRegisterPersistentPointer(&ev_, c.child);
    psm_->kivpStoreObject(&ev_, a);
    expectRaised(KIVP_FRAMEWORK_ERROR, c.code);
    expectThreadClean();
    EXPECT_EQ(testGroupsCount("kivpWriteGroup"), 0);
    // One parent serves both cases. Without this step fresh would still be attached when plain is
    // tried, and its error could come first.
    a->kivpUnRegisterPersistentPointer(&ev_, c.child);
  }
  kivDestroyObject(plain);
  kivDestroyObject(fresh);
}

TEST_F(StorageStoreTest, AttributeReferenceToAnUndefinedObjectEndsTheStore) {
  auto* fresh = kivCreateInstanceOf<TestItem>(TestItemNewClass(2, 1));
  TestItem* w = make("TestGroupMgr:g1:0");
  TestItem* z = make("TestGroupMgr:g2:0");
  w->references = {fresh, z};
  psm_->kivpStoreObject(&ev_, w);
  expectRaised(KIVP_FRAMEWORK_ERROR, KIVP_ERR_OBJECT_UNDEFINED);
  // The write of g1 is recorded although the store fails: references are met while the group is
  // being written, whereas a bad registered pointer is found before any write. z stands after
  // fresh in the list and is not reached.
  EXPECT_EQ(writesOf({"g1", "g2"}), (std::vector<int>{1, 0}));
  kivDestroyObject(fresh);
}

// After a store fails, the thread's next store starts clean: it writes its own object's
// group only, even when the object the failed store left unwritten is gone meanwhile.
struct FailureCase {
  const char* name;
  const char* failingId;
  const char* method;  // the manager call made to fail, or null
  int32_t category;
  int32_t code;
};
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class StorageFailedStoreTest : public StorageStoreTest,
                               public ::testing::WithParamInterface<FailureCase> {};

TEST_P(StorageFailedStoreTest, NextStoreOnTheThreadStartsClean) {
  const FailureCase& c = GetParam();
  TestItem* bad = make(c.failingId);
  TestItem* other = make("TestGroupMgr:g4:0");
  bad->kivpRegisterPersistentPointer(&ev_, other);
  if (c.method != nullptr) testGroupsFail(c.method, "*", c.category, c.code);
  psm_->kivpStoreObject(&ev_, bad);
  expectRaised(c.category, c.code);
  expectThreadClean();
  // Both are destroyed before the next store, so a pointer left in the thread's write set would
  // now dangle.
  kivDestroyObject(bad);
  kivDestroyObject(other);

  // Clears the recorded calls and the injected failure, so that the trace below belongs to the
  // second store alone.
  testGroupsReset();
  TestItem* good = make("TestGroupMgr:g5:0", 9);
  psm_->kivpStoreObject(&ev_, good);
  expectNothingRaised();
  EXPECT_EQ(testGroupsTrace(),
            (Trace{"kivpNewMediaInterface(g5)", "kivpWriteGroup(TestGroupMgr:g5:0)",
                   "kivpFreeMediaInterface(g5)"}));
  EXPECT_EQ(testGroupsStored("g5", 0)->value, 9);
}

// The cases stop the store at three depths: before a manager exists, when its medium is opened,
// and after that during the write.
INSTANTIATE_TEST_SUITE_P(
    Failures, StorageFailedStoreTest,
    ::testing::Values(FailureCase{"UnknownManagerClass", "NoSuchMgr:g9:0", nullptr,
                                  KIVP_FRAMEWORK_ERROR, KIVP_ERR_NO_GROUP_MANAGER},
                      FailureCase{"MediumCannotBeOpened", "TestGroupMgr:g9:0",
                                  "kivpNewMediaInterface", KIVP_SYSTEM_ERROR, EACCES},
                      FailureCase{"WriteFails", "TestGroupMgr:g9:0", "kivpWriteGroup",
                                  KIVP_SYSTEM_ERROR, EIO}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StorageStoreTest, FailedWriteStillFreesTheMediumAndKeepsTheWriteError) {
  TestItem* a = make("TestGroupMgr:g1:0");
  testGroupsFail("kivpWriteGroup", "*", KIVP_SYSTEM_ERROR, EIO);
  // Two failures are injected with different codes to tell them apart: EBADF from the freeing must
  // not replace the EIO raised by the write.
  testGroupsFail("kivpFreeMediaInterface", "*", KIVP_SYSTEM_ERROR, EBADF);
  psm_->kivpStoreObject(&ev_, a);
  expectRaised(KIVP_SYSTEM_ERROR, EIO);
  EXPECT_EQ(testGroupsTrace(),
            (Trace{"kivpNewMediaInterface(g1)", "kivpWriteGroup(TestGroupMgr:g1:0)",
                   "kivpFreeMediaInterface(g1)"}));
}

TEST_F(StorageStoreTest, FailureToFreeTheMediumAfterAGoodWriteIsReported) {
  TestItem* a = make("TestGroupMgr:g1:0");
  testGroupsFail("kivpFreeMediaInterface", "*", KIVP_SYSTEM_ERROR, EIO);
  psm_->kivpStoreObject(&ev_, a);
  expectRaised(KIVP_SYSTEM_ERROR, EIO);
}

TEST_F(StorageStoreTest, UnstableObjectIsAccepted) {
  TestItem* a = make("TestGroupMgr:g1:0");
  // With the dirty bit cleared too, the write below shows that the store does not skip an object
  // for being unchanged.
  a->kivpClearState(&ev_, KIVP_STATE_STABLE | KIVP_STATE_DIRTY);
  a->kivpSetState(&ev_, KIVP_STATE_UNSTABLE);
  psm_->kivpStoreObject(&ev_, a);
  expectNothingRaised();
  EXPECT_EQ(testGroupsCount("kivpWriteGroup", "g1"), 1);
}

}  // namespace
