/*
 * Tests the storage manager's existence test and deletion against test groups that record the
 * calls made on their manager. Each test puts stored entries in a group, objects in memory, or
 * both, runs one operation, then checks the pending exception, the recorded calls and what is left
 * in store and memory. The expected traces fix the order in which the storage manager drives a
 * group manager: group check, open, one question or deletion, free.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "kivp/errors.h"
#include "kivp/io_group.h"
#include "kivp/name_space_mgr.h"
#include "kivp/persistent_id.h"
#include "kivp/persistent_object.h"
#include "kivp/storage_manager.h"
#include "recording_group_manager.h"
#include "storage_fixture.h"

namespace {

using Trace = std::vector<std::string>;

// The class name decides what a restore creates: the deletion test below casts its restored object
// to TestItem.
TestStoredObject item(int32_t value) {
  TestStoredObject stored;
  stored.className = "TestItem";
  stored.value = value;
  return stored;
}

class StorageExistsTest : public StorageFixture {
 protected:
  bool exists(const char* idString) {
    TestOwnedId id = testId(idString);
    return psm_->kivpObjectExists(&ev_, id.get());
  }
};

TEST_F(StorageExistsTest, StoredObjectExistsAndTheManagerIsCalledInOrder) {
  testGroupsPut("g1", 0, item(1));
  EXPECT_TRUE(exists("TestGroupMgr:g1:0"));
  expectNothingRaised();
  EXPECT_EQ(testGroupsTrace(),
            (Trace{"kivpGroupExists(g1)", "kivpNewMediaInterface(g1)",
                   "kivpObjectInGroup(TestGroupMgr:g1:0)", "kivpFreeMediaInterface(g1)"}));
}

// Covers an entry marked deleted, an offset never stored and a group never stored.
TEST_F(StorageExistsTest, AnswersFalseWithoutALiveStoredEntry) {
  testGroupsPut("g1", 0, item(1));
  TestStoredObject deleted = item(2);
  deleted.deleted = true;
  testGroupsPut("g1", 1, deleted);
  make("TestGroupMgr:g2:0");  // in memory, never stored
  // Both g1 identifiers get as far as opening the medium, while g2 stops at kivpGroupExists, which
  // makes two opens in all.
  for (const char* idString : {"TestGroupMgr:g1:1", "TestGroupMgr:g1:7", "TestGroupMgr:g2:0"}) {
    EXPECT_FALSE(exists(idString)) << idString;
    expectNothingRaised();
  }
  // A missing group is not opened, which would create it.
  EXPECT_EQ(testGroupsCount("kivpNewMediaInterface", ""), 2);
  EXPECT_FALSE(testGroupsHasGroup("g2"));
}

// The lookup of the manager class fails before the group can be asked anything.
TEST_F(StorageExistsTest, UnknownManagerClassAnswersFalseWithNoGroupManager) {
  EXPECT_FALSE(exists("NoSuchMgr:g1:0"));
  expectRaised(KIVP_FRAMEWORK_ERROR, KIVP_ERR_NO_GROUP_MANAGER);
}

// The group is known to exist by then, so the answer stays true; a caller has to check the
// exception before relying on it.
TEST_F(StorageExistsTest, MediumThatCannotBeOpenedAnswersTrueWithTheException) {
  testGroupsPut("g1", 0, item(1));
  testGroupsFail("kivpNewMediaInterface", "g1", KIVP_SYSTEM_ERROR, EACCES);
  EXPECT_TRUE(exists("TestGroupMgr:g1:0"));
  expectRaised(KIVP_SYSTEM_ERROR, EACCES);
}

class StorageDeleteTest : public StorageFixture {
 protected:
  void remove(const char* idString) {
    TestOwnedId id = testId(idString);
    psm_->kivpDeleteObject(&ev_, id.get());
  }
};

TEST_F(StorageDeleteTest, DeletesTheStoredEntryAndTheObjectInMemory) {
  testGroupsPut("g1", 0, item(1));
  testGroupsPut("g1", 1, item(2));
  ASSERT_NE(psm_->kivpRestoreObjectFromIdString(&ev_, "TestGroupMgr:g1:0"), nullptr);
  // The restore above records calls of its own; the comparison starts after them.
  size_t before = testGroupsTrace().size();

  remove("TestGroupMgr:g1:0");
  expectNothingRaised();
  Trace trace = testGroupsTrace();
  EXPECT_EQ(Trace(trace.begin() + before, trace.end()),
            (Trace{"kivpGroupExists(g1)", "kivpNewMediaInterface(g1)",
                   "kivpDeleteObjectFromGroup(TestGroupMgr:g1:0)", "kivpFreeMediaInterface(g1)"}));
  EXPECT_EQ(testInMemory("TestGroupMgr:g1:0"), nullptr);
  // Deletion marks the stored entry and leaves it listed, so the group and its other object
  // remain, as the restore of offset 1 shows.
  EXPECT_TRUE(testGroupsStored("g1", 0)->deleted);

  TestOwnedId id = testId("TestGroupMgr:g1:0");
  EXPECT_FALSE(psm_->kivpObjectExists(&ev_, id.get()));
  EXPECT_TRUE(testGroupsHasGroup("g1"));
  KIVPPersistentObject* other = psm_->kivpRestoreObjectFromIdString(&ev_, "TestGroupMgr:g1:1");
  expectNothingRaised();
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(dynamic_cast<TestItem*>(other)->value, 2);
}

// The object's own identifier goes with the object; the deletion goes on with a copy.
TEST_F(StorageDeleteTest, DeleteGivenTheObjectsOwnIdentifier) {
  testGroupsPut("g1", 0, item(1));
  TestItem* a = make("TestGroupMgr:g1:0");
  // Both a and the identifier passed here are destroyed during the call, so neither may be used
  // afterwards.
  psm_->kivpDeleteObject(&ev_, a->kivpGetPersistentId(&ev_));
  expectNothingRaised();
  EXPECT_EQ(testInMemory("TestGroupMgr:g1:0"), nullptr);
  EXPECT_TRUE(testGroupsStored("g1", 0)->deleted);
  EXPECT_EQ(testGroupsTrace().back(), "kivpFreeMediaInterface(g1)");
}

// The object in memory is destroyed before the group is looked for, so the error does not bring it
// back. Its neighbour at offset 1 stays, and the missing group is never opened.
TEST_F(StorageDeleteTest, InMemoryObjectWhoseGroupIsMissingIsDestroyedWithGroupMissing) {
  make("TestGroupMgr:g7:0");
  make("TestGroupMgr:g7:1");
  remove("TestGroupMgr:g7:0");
  expectRaised(KIVP_FRAMEWORK_ERROR, KIVP_ERR_GROUP_MISSING);
  EXPECT_EQ(testInMemory("TestGroupMgr:g7:0"), nullptr);
  EXPECT_NE(testInMemory("TestGroupMgr:g7:1"), nullptr);
  EXPECT_EQ(testGroupsCount("kivpNewMediaInterface"), 0);
  EXPECT_FALSE(testGroupsHasGroup("g7"));
}

TEST_F(StorageDeleteTest, DeletingTheLastObjectOfAGroupUnregistersTheGroup) {
  testGroupsPut("g8", 0, item(1));
  make("TestGroupMgr:g8:0");
  TestOwnedId id = testId("TestGroupMgr:g8:0");
  // Shows that the object in memory registered g8, so that the null result after the deletion
  // means something.
  ASSERT_NE(kivpNameSpaceMgr->kivpFindGroupById(&ev_, id.get()), nullptr);
  remove("TestGroupMgr:g8:0");
  expectNothingRaised();
  EXPECT_EQ(kivpNameSpaceMgr->kivpFindGroupById(&ev_, id.get()), nullptr);
}

// The error comes from the deletion inside the open group. The medium is still freed, since that
// call follows without a check and has its own environment, and the entry at offset 0 is
// untouched.
TEST_F(StorageDeleteTest, UnlistedObjectRaisesObjectNotInGroup) {
  testGroupsPut("g1", 0, item(1));
  remove("TestGroupMgr:g1:4");
  expectRaised(KIVP_FRAMEWORK_ERROR, KIVP_ERR_OBJECT_NOT_IN_GROUP);
  EXPECT_EQ(testGroupsTrace().back(), "kivpFreeMediaInterface(g1)");
  EXPECT_FALSE(testGroupsStored("g1", 0)->deleted);
}

// An object can be in memory under a manager class that does not exist. It is destroyed before the
// manager is made, so the failure comes too late to keep it.
TEST_F(StorageDeleteTest, UnknownManagerClassStillDestroysTheObjectInMemory) {
  make("NoSuchMgr:g1:0");
  remove("NoSuchMgr:g1:0");
  expectRaised(KIVP_FRAMEWORK_ERROR, KIVP_ERR_NO_GROUP_MANAGER);
  EXPECT_EQ(testInMemory("NoSuchMgr:g1:0"), nullptr);
}

}  // namespace
