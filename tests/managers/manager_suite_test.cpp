// Store, restore, existence and deletion through the storage manager, the same for every
// group manager: the text and binary group files, the PostgreSQL database and the RADOS
// pool.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>

#include "child_process.h"
#include "kivp/errors.h"
#include "kivp/framework_entry.h"
#include "kivp/storage_manager.h"
#include "kivp/store.hpp"
#include "manager_fixture.h"

namespace {

using std::chrono::seconds;

class ManagerSuiteTest : public ManagerTest {
 protected:
  KIVPPersistentStorageMgr* psm() { return kivpPersistentStorageMgr; }
  TestRecord* Restore(const std::string& idString) {
    return dynamic_cast<TestRecord*>(psm()->kivpRestoreObjectFromIdString(ev_, idString.c_str()));
  }
};

// The graph a0 -> b0 -> a1, stored here, restores in a fresh process.
TEST_P(ManagerSuiteTest, GraphAcrossGroupsRestoresInAFreshProcess) {
  KIVP_SKIP_IF_RADOS_USED(manager_);
  ChildProcess child([&](const ProcessChannel& channel) {
    if (channel.Receive(seconds(30)) != 'g') return 10;
    return CheckRestoredGraph();
  });
  ASSERT_TRUE(child.started());

  TestRecord* first = MakeGraph();
  psm()->kivpStoreObject(ev_, first);
  ASSERT_TRUE(NothingRaised(ev_));
  for (TestRecord* thing = first; thing != nullptr;
       thing = dynamic_cast<TestRecord*>(thing->link)) {
    EXPECT_FALSE(thing->kivpCheckState(ev_, KIVP_STATE_DIRTY));
  }
  ASSERT_TRUE(child.channel().Send('g'));
  EXPECT_EQ(child.Wait(seconds(60)), 0);
}

TEST_P(ManagerSuiteTest, RestoredPartOfAGroupStoresBackWithoutLosingTheRest) {
  for (int32_t i = 0; i < 3; ++i) Make("g", i, 10 + i, "thing " + std::to_string(i));
  psm()->kivpStoreObject(ev_, FindInMemory(IdString("g", 0)));
  ASSERT_TRUE(NothingRaised(ev_));
  Forget("g");

  for (bool compact : {false, true}) {
    SCOPED_TRACE(compact ? "full rewrite" : "appending");
    TestRecord* one = Restore(IdString("g", 1));
    ASSERT_TRUE(NothingRaised(ev_));
    ASSERT_NE(one, nullptr);
    EXPECT_TRUE(dynamic_cast<TestRecord*>(FindInMemory(IdString("g", 2)))
                    ->kivpCheckState(ev_, KIVP_STATE_UNSTABLE));
    one->number += 100;
    if (compact) one->kivpMarkForCompaction(ev_);
    psm()->kivpStoreObject(ev_, one);
    ASSERT_TRUE(NothingRaised(ev_));
    Forget("g");
  }
  EXPECT_EQ(StoredFormat().NumbersByOffset(StoredBytes("g")),
            (std::map<int64_t, int64_t>{{0, 10}, {1, 211}, {2, 12}}));

  for (int32_t i = 0; i < 3; ++i) {
    TestRecord* thing = Restore(IdString("g", i));
    ASSERT_TRUE(NothingRaised(ev_));
    ASSERT_NE(thing, nullptr);
    EXPECT_EQ(thing->number, i == 1 ? 211 : 10 + i);
    EXPECT_EQ(thing->text, "thing " + std::to_string(i));
  }
}

TEST_P(ManagerSuiteTest, ExistenceAndDeletion) {
  TestRecord* zero = Make("g", 0, 1);
  Make("g", 1, 2);
  ScopedId zeroId(IdString("g", 0));
  ScopedId oneId(IdString("g", 1));
  EXPECT_FALSE(psm()->kivpObjectExists(ev_, zeroId.get()));  // in memory only
  EXPECT_TRUE(NothingRaised(ev_));
  psm()->kivpStoreObject(ev_, zero);
  ASSERT_TRUE(NothingRaised(ev_));
  EXPECT_TRUE(psm()->kivpObjectExists(ev_, zeroId.get()));

  psm()->kivpDeleteObject(ev_, zeroId.get());
  ASSERT_TRUE(NothingRaised(ev_));
  EXPECT_EQ(FindInMemory(IdString("g", 0)), nullptr);
  EXPECT_FALSE(psm()->kivpObjectExists(ev_, zeroId.get()));
  EXPECT_TRUE(psm()->kivpObjectExists(ev_, oneId.get()));
  if (KeepsDeletedEntries()) {
    std::optional<GroupFileContents> file = StoredFormat().Parse(StoredBytes("g"));
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(file->entries[0].flag, 32768);
  }
  psm()->kivpDeleteObject(ev_, zeroId.get());
  EXPECT_TRUE(Raised(ev_, KIVP_FRAMEWORK_ERROR, KIVP_ERR_OBJECT_NOT_IN_GROUP));
  kivEnvClearException(ev_);

  // Storing the rest of the group does not bring the deleted object back.
  auto* one = dynamic_cast<TestRecord*>(FindInMemory(IdString("g", 1)));
  one->kivpSetDirty(ev_);
  psm()->kivpStoreObject(ev_, one);
  ASSERT_TRUE(NothingRaised(ev_));
  EXPECT_FALSE(psm()->kivpObjectExists(ev_, zeroId.get()));
  Forget("g");
  EXPECT_EQ(Restore(IdString("g", 0)), nullptr);
  EXPECT_TRUE(Raised(ev_, KIVP_FRAMEWORK_ERROR, KIVP_ERR_OBJECT_NOT_IN_GROUP));
  kivEnvClearException(ev_);
  TestRecord* restored = Restore(IdString("g", 1));
  ASSERT_NE(restored, nullptr);
  EXPECT_EQ(restored->number, 2);
}

TEST_P(ManagerSuiteTest, MissingGroupAndMissingObjectAreTold) {
  ScopedId missing(IdString("never", 0));
  EXPECT_FALSE(psm()->kivpObjectExists(ev_, missing.get()));
  EXPECT_TRUE(NothingRaised(ev_));
  EXPECT_EQ(Restore(IdString("never", 0)), nullptr);
  EXPECT_TRUE(Raised(ev_, KIVP_FRAMEWORK_ERROR, KIVP_ERR_GROUP_MISSING));
  kivEnvClearException(ev_);
  psm()->kivpDeleteObject(ev_, missing.get());
  EXPECT_TRUE(Raised(ev_, KIVP_FRAMEWORK_ERROR, KIVP_ERR_GROUP_MISSING));
  kivEnvClearException(ev_);

  psm()->kivpStoreObject(ev_, Make("g", 0, 1));
  ASSERT_TRUE(NothingRaised(ev_));
  Forget("g");
  EXPECT_EQ(Restore(IdString("g", 7)), nullptr);
  EXPECT_TRUE(Raised(ev_, KIVP_FRAMEWORK_ERROR, KIVP_ERR_OBJECT_NOT_IN_GROUP));
  kivEnvClearException(ev_);
}

// A record that refers to a deleted object of its own group: the restore reports the
// object missing at once (a group file's manager does not wait for the file it holds
// itself). The object asked for is the one whose data failed to read, so nothing is
// handed out.
TEST_P(ManagerSuiteTest, ReferenceToADeletedObjectOfTheSameGroupFails) {
  ScopedEnvironmentVariable retry("KIVP_RETRY", "1");
  TestRecord* zero = Make("g", 0, 1);
  TestRecord* one = Make("g", 1, 2);
  zero->link = one;
  psm()->kivpStoreObject(ev_, zero);
  ASSERT_TRUE(NothingRaised(ev_));
  ScopedId oneId(IdString("g", 1));
  psm()->kivpDeleteObject(ev_, oneId.get());
  ASSERT_TRUE(NothingRaised(ev_));
  Forget("g");
  EXPECT_EQ(Restore(IdString("g", 0)), nullptr);
  EXPECT_TRUE(Raised(ev_, KIVP_FRAMEWORK_ERROR, KIVP_ERR_OBJECT_NOT_IN_GROUP));
  kivEnvClearException(ev_);
}

// Offsets handed out in a group stay handed out: a new object near a restored one takes
// the next offset the group has ever given, also when that object's entry was deleted.
TEST_P(ManagerSuiteTest, LastAssignedOffsetSurvivesARestore) {
  TestRecord* zero = Make("g", 0, 1);
  TestRecord* two = Make("g", 2, 3);
  zero->link = two;
  psm()->kivpStoreObject(ev_, zero);
  ASSERT_TRUE(NothingRaised(ev_));
  ScopedId twoId(IdString("g", 2));
  psm()->kivpDeleteObject(ev_, twoId.get());
  ASSERT_TRUE(NothingRaised(ev_));
  Forget("g");
  TestRecord* restored = Restore(IdString("g", 0));
  kivEnvClearException(ev_);  // its link is gone
  restored = dynamic_cast<TestRecord*>(FindInMemory(IdString("g", 0)));
  ASSERT_NE(restored, nullptr);
  auto* near = kivCreateInstanceOf<TestRecord>(TestRecordNewClass(1, 0));
  near->kivpInitNearObject(ev_, restored);
  ASSERT_TRUE(NothingRaised(ev_));
  EXPECT_EQ(near->kivpGetPersistentId(ev_)->kivpGetGroupOffset(ev_), 3);
}

// The face lists a group's live objects through its manager, reading no object.
TEST_P(ManagerSuiteTest, FaceListsTheLiveIdsOfAGroup) {
  for (int32_t offset : {0, 1, 2, 5}) Make("g", offset, offset);
  psm()->kivpStoreObject(ev_, FindInMemory(IdString("g", 0)));
  ASSERT_TRUE(NothingRaised(ev_));
  ScopedId two(IdString("g", 2));
  psm()->kivpDeleteObject(ev_, two.get());
  ASSERT_TRUE(NothingRaised(ev_));
  Forget("g");

  kivp::Store store(dir_.path());
  const kivp::Group group{manager_, GroupName("g")};
  std::vector<kivp::Id> expected;
  for (int32_t offset : {0, 1, 5}) expected.push_back(kivp::Id::of(group, offset));
  EXPECT_EQ(store.ids_in(group), expected);
  EXPECT_EQ(FindInMemory(IdString("g", 0)), nullptr);
  try {
    store.ids_in(kivp::Group{manager_, GroupName("none")});
    ADD_FAILURE() << "a missing group was listed";
  } catch (const kivp::Error& error) {
    EXPECT_EQ(error.code(), KIVP_ERR_GROUP_MISSING);
  }
}

INSTANTIATE_TEST_SUITE_P(Managers, ManagerSuiteTest, testing::ValuesIn(kAllManagers), ManagerName);

}  // namespace
