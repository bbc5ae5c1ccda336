/*
 * Checks the process-wide registry that maps names to groups and, through a group, finds
 * persistent objects by offset. Tests build groups, objects and identifiers with the fixture,
 * register the groups and look them up by identifier or by name and offset. A refused registration
 * shows only as an exception in the Environment, while a failed look-up is a plain null. Since the
 * registry outlives a test, TearDown takes the fixture's groups out while they and their names
 * still exist.
 */
#include "kivp/name_space_mgr.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kiv/owned.h"
#include "kivp/errors.h"
#include "kivp/framework_entry.h"
#include "kivp/io_group.h"
#include "kivp/persistent_id.h"
#include "kivp/persistent_object.h"
#include "labelled_object.h"
#include "scoped_environment_variable.h"

namespace {

// The manager is one per process and other tests use it too: every test works with group
// names of its own and unregisters what it registered.
class NameSpaceMgrTest : public testing::Test {
 protected:
  void SetUp() override {
    manager_ = kivCreateInstanceOf<KIVPNameSpaceMgr>(KIVPNameSpaceMgrNewClass(2, 1));
    ASSERT_NE(manager_, nullptr);
  }

  void TearDown() override {
    // Removal goes by name, so groups that were not registered or are already out do no harm here.
    // Of two groups with one name, the first call removes the entry and the second finds none.
    for (auto& group : groups_) manager_->kivpUnRegisterGroup(&ev_, group.get());
  }

  // The name must be set before registration, because the table key is made from it at that
  // moment. After a later rename the entry would stay under the old name, where unregistering
  // would not find it.
  KIVPIOGroup* Group(const std::string& name) {
    groups_.emplace_back(kivCreateInstanceOf<KIVPIOGroup>(KIVPIOGroupNewClass(2, 1)));
    KIVPIOGroup* group = groups_.back().get();
    group->dictInit(static_cast<unsigned long>(kivpTblSize));
    group->kivpSetGroupName(&ev_, name.c_str());
    return group;
  }

  KIVPPersistentId* Id(const std::string& idString) {
    ids_.emplace_back(kivCreateInstanceOf<KIVPPersistentId>(KIVPPersistentIdNewClass(2, 1)));
    EXPECT_EQ(ids_.back()->kivutSetIdString(&ev_, idString.c_str()), 0);
    return ids_.back().get();
  }

  // The object gets no identifier: a look-up uses the offset it is filed under in its group and
  // does not ask the object.
  KIVPPersistentObject* Object() {
    objects_.emplace_back(
        kivCreateInstanceOf<KIVPPersistentObject>(KIVPPersistentObjectNewClass(2, 1)));
    return objects_.back().get();
  }

  Environment ev_;
  // Not owned, as the instance is shared by the whole process; destroying it here would take it
  // from the other tests.
  KIVPNameSpaceMgr* manager_ = nullptr;
  // Destroyed in reverse order: ids, then objects, then groups.
  std::vector<KIVOwned<KIVPIOGroup>> groups_;
  std::vector<KIVOwned<KIVPPersistentObject>> objects_;
  std::vector<KIVOwned<KIVPPersistentId>> ids_;
};

TEST_F(NameSpaceMgrTest, EveryRequestYieldsTheOneInstance) {
  EXPECT_EQ(kivCreateInstance(KIVPNameSpaceMgrNewClass(2, 1)), manager_);
}

TEST_F(NameSpaceMgrTest, ObjectIsFoundByGroupNameThenOffset) {
  KIVPIOGroup* group = Group("nsm\\found");
  KIVPPersistentObject* object = Object();
  ASSERT_NE(group->kivpAddToGroup(&ev_, object, 3), 0);
  manager_->kivpRegisterGroup(&ev_, group);
  ASSERT_FALSE(kivEnvHasException(&ev_));
  // Nothing is filed at offset 0, yet the group is found, because the group look-up reads only the
  // name from the identifier.
  EXPECT_EQ(manager_->kivpFindGroupById(&ev_, Id("KIVPAscii:nsm\\found:0")), group);
  EXPECT_EQ(manager_->kivpFindPersistentObjectById(&ev_, Id("KIVPAscii:nsm\\found:3")), object);
  // The manager class name plays no part.
  EXPECT_EQ(manager_->kivpFindPersistentObjectById(&ev_, Id("KIVPBinary:nsm\\found:3")), object);
}

// An empty offset and an unknown group both give null without an exception. A caller that must
// tell them apart has to ask for the group itself.
TEST_F(NameSpaceMgrTest, RegisteredGroupWithoutObjectAtOffsetYieldsNull) {
  KIVPIOGroup* group = Group("nsm\\sparse");
  ASSERT_NE(group->kivpAddToGroup(&ev_, Object(), 0), 0);
  manager_->kivpRegisterGroup(&ev_, group);
  EXPECT_EQ(manager_->kivpFindPersistentObjectById(&ev_, Id("KIVPAscii:nsm\\sparse:1")), nullptr);
  EXPECT_FALSE(kivEnvHasException(&ev_));
}

TEST_F(NameSpaceMgrTest, UnregisteredNameFindsNothing) {
  EXPECT_EQ(manager_->kivpFindGroupById(&ev_, Id("KIVPAscii:nsm\\nowhere:0")), nullptr);
  EXPECT_EQ(manager_->kivpFindPersistentObjectById(&ev_, Id("KIVPAscii:nsm\\nowhere:0")), nullptr);
  // A null identifier is turned away before its name is read, and counts as an ordinary miss.
  EXPECT_EQ(manager_->kivpFindGroupById(&ev_, nullptr), nullptr);
  EXPECT_FALSE(kivEnvHasException(&ev_));
}

TEST_F(NameSpaceMgrTest, SecondGroupOfARegisteredNameRaisesAndFirstStays) {
  KIVPIOGroup* first = Group("nsm\\twice");
  KIVPIOGroup* second = Group("nsm\\twice");
  manager_->kivpRegisterGroup(&ev_, first);
  ASSERT_FALSE(kivEnvHasException(&ev_));
  // Registration looks the name up before it adds, so the second group is turned down while the
  // first entry is untouched.
  manager_->kivpRegisterGroup(&ev_, second);
  EXPECT_TRUE(kivpExceptionPending(&ev_, 2, 10));
  // Cleared so that the next refusal is seen by itself and not through the exception left from
  // this one.
  kivEnvClearException(&ev_);
  EXPECT_EQ(manager_->kivpFindGroupById(&ev_, Id("KIVPAscii:nsm\\twice:0")), first);
  // Registering the same group again is refused alike.
  manager_->kivpRegisterGroup(&ev_, first);
  EXPECT_TRUE(kivpExceptionPending(&ev_, 2, 10));
  kivEnvClearException(&ev_);
}

// The key is built from the name of the group passed in. No entry has that name, so nothing is
// discarded and no error is raised.
TEST_F(NameSpaceMgrTest, UnregisteringAnUnknownGroupChangesNothing) {
  KIVPIOGroup* registered = Group("nsm\\kept");
  manager_->kivpRegisterGroup(&ev_, registered);
  manager_->kivpUnRegisterGroup(&ev_, Group("nsm\\never"));
  EXPECT_FALSE(kivEnvHasException(&ev_));
  EXPECT_EQ(manager_->kivpFindGroupById(&ev_, Id("KIVPAscii:nsm\\kept:0")), registered);
}

// Unregistering drops the entry but not the group. Were the old entry still there, the second
// registration would raise the duplicate error.
TEST_F(NameSpaceMgrTest, UnregisteredGroupIsGoneAndCanBeRegisteredAgain) {
  KIVPIOGroup* group = Group("nsm\\cycle");
  manager_->kivpRegisterGroup(&ev_, group);
  manager_->kivpUnRegisterGroup(&ev_, group);
  EXPECT_EQ(manager_->kivpFindGroupById(&ev_, Id("KIVPAscii:nsm\\cycle:0")), nullptr);
  manager_->kivpRegisterGroup(&ev_, group);
  EXPECT_FALSE(kivEnvHasException(&ev_));
  EXPECT_EQ(manager_->kivpFindGroupById(&ev_, Id("KIVPAscii:nsm\\cycle:0")), group);
}

// A look-up remembers the group it found; a group removed and replaced under the same name
// must not be handed out afterwards, by identifier or by name and offset.
TEST_F(NameSpaceMgrTest, GroupFoundAndThenReplacedIsNotHandedOutAgain) {
  KIVPIOGroup* first = Group("nsm\\replaced");
  KIVPPersistentObject* firstObject = Object();
  ASSERT_NE(first->kivpAddToGroup(&ev_, firstObject, 2), 0);
  manager_->kivpRegisterGroup(&ev_, first);
  // This look-up leaves the first group as the remembered answer, which the next one can return
  // without going to the table.
  EXPECT_EQ(manager_->kivpFindPersistentObject(&ev_, "nsm\\replaced", 2), firstObject);
  EXPECT_EQ(manager_->kivpFindGroupById(&ev_, Id("KIVPAscii:nsm\\replaced:0")), first);

  manager_->kivpUnRegisterGroup(&ev_, first);
  // The first group is still alive in groups_, so a remembered answer that was not dropped would
  // show here as a non-null result and not as a crash.
  EXPECT_EQ(manager_->kivpFindGroupById(&ev_, Id("KIVPAscii:nsm\\replaced:0")), nullptr);
  EXPECT_EQ(manager_->kivpFindPersistentObject(&ev_, "nsm\\replaced", 2), nullptr);

  KIVPIOGroup* second = Group("nsm\\replaced");
  KIVPPersistentObject* secondObject = Object();
  ASSERT_NE(second->kivpAddToGroup(&ev_, secondObject, 2), 0);
  manager_->kivpRegisterGroup(&ev_, second);
  EXPECT_EQ(manager_->kivpFindGroupById(&ev_, Id("KIVPAscii:nsm\\replaced:0")), second);
  EXPECT_EQ(manager_->kivpFindPersistentObject(&ev_, "nsm\\replaced", 2), secondObject);
  // Offset 3 misses inside the remembered group and the other name misses in the table. Neither
  // miss changes what is remembered, since that is written only after a group is found in the
  // table.
  EXPECT_EQ(manager_->kivpFindPersistentObject(&ev_, "nsm\\replaced", 3), nullptr);
  EXPECT_EQ(manager_->kivpFindPersistentObject(&ev_, "nsm\\other", 2), nullptr);
  EXPECT_FALSE(kivEnvHasException(&ev_));
}

// Names are kept as written in identifiers: a reference to a variable and the text it
// expands to are different groups.
TEST_F(NameSpaceMgrTest, NameWithVariableReferenceIsApartFromItsExpansion) {
  // With the variable set, both names would come to the same text if they were expanded, and the
  // second registration would be refused.
  ScopedEnvironmentVariable store("KIVP_NSM_STORE", "/u/data");
  KIVPIOGroup* referring = Group("\"KIVP_NSM_STORE\"\\p0000000");
  KIVPIOGroup* expanded = Group("/u/data\\p0000000");
  manager_->kivpRegisterGroup(&ev_, referring);
  manager_->kivpRegisterGroup(&ev_, expanded);
  ASSERT_FALSE(kivEnvHasException(&ev_));
  EXPECT_EQ(manager_->kivpFindGroupById(&ev_, Id("KIVPAscii:\"KIVP_NSM_STORE\"\\p0000000:0")),
            referring);
  EXPECT_EQ(manager_->kivpFindGroupById(&ev_, Id("KIVPAscii:/u/data\\p0000000:0")), expanded);
}

// If case were ignored, the second registration would raise the duplicate error and the ASSERT
// would stop the test.
TEST_F(NameSpaceMgrTest, NamesDifferingInCaseAreDifferentGroups) {
  KIVPIOGroup* lower = Group("nsm\\case");
  KIVPIOGroup* upper = Group("NSM\\CASE");
  manager_->kivpRegisterGroup(&ev_, lower);
  manager_->kivpRegisterGroup(&ev_, upper);
  ASSERT_FALSE(kivEnvHasException(&ev_));
  EXPECT_EQ(manager_->kivpFindGroupById(&ev_, Id("KIVPAscii:NSM\\CASE:0")), upper);
}

// A group may hold objects that are not persistent objects; they are not handed out as
// persistent objects.
TEST_F(NameSpaceMgrTest, NonPersistentMemberIsNotFoundAsPersistentObject) {
  KIVPIOGroup* group = Group("nsm\\plain");
  // Destroyed at the end of the test body, before TearDown. That is fine because unregistering
  // reads only the group's name and not its members.
  KIVOwned<LabelledObject> plain(NewLabelledObject("plain"));
  ASSERT_NE(group->kivpAddToGroup(&ev_, plain.get(), 0), 0);
  manager_->kivpRegisterGroup(&ev_, group);
  // The group does hold an object at offset 0, but the dynamic_cast to KIVPPersistentObject turns
  // it into null.
  EXPECT_EQ(manager_->kivpFindPersistentObjectById(&ev_, Id("KIVPAscii:nsm\\plain:0")), nullptr);
}

// Threads registering, finding and unregistering groups of their own at once: the table is
// guarded, so every thread sees exactly its own groups.
TEST_F(NameSpaceMgrTest, ThreadsRegisterAndFindTheirOwnGroupsAtOnce) {
  constexpr int kThreads = 4;
  constexpr int kGroupsPerThread = 200;
  std::vector<std::vector<KIVOwned<KIVPIOGroup>>> groups(kThreads);
  std::vector<KIVOwned<KIVPPersistentId>> ids(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    ids[t].reset(kivCreateInstanceOf<KIVPPersistentId>(KIVPPersistentIdNewClass(2, 1)));
    for (int n = 0; n < kGroupsPerThread; ++n) {
      // Groups and identifiers are made before the threads start, so only calls on finished
      // objects run at once. No dictInit is needed, as nothing is filed in these groups.
      groups[t].emplace_back(kivCreateInstanceOf<KIVPIOGroup>(KIVPIOGroupNewClass(2, 1)));
      // Thread and group number together make the name unique, such as nsm\thread2\17, so a
      // duplicate error can only come from an entry that was left behind.
      std::string name = "nsm\\thread" + std::to_string(t) + "\\" + std::to_string(n);
      groups[t].back()->kivpSetGroupName(&ev_, name.c_str());
    }
  }
  // One slot for each thread, so counting needs no lock; the results are checked only after the
  // threads have ended.
  std::vector<int> failures(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop changes it while the thread is running.
    threads.emplace_back([&, t] {
      // An Environment of its own keeps an exception raised in one thread from being seen or
      // cleared by another.
      Environment ev;
      KIVPPersistentId* id = ids[t].get();
      // The second round registers the same names again, which works only if the first took its
      // entries out.
      for (int round = 0; round < 2; ++round) {
        for (auto& group : groups[t]) manager_->kivpRegisterGroup(&ev, group.get());
        for (auto& group : groups[t]) {
          char name[KIVP_ID_BUFFER_SIZE];
          id->kivpSetIOGroupName(&ev, group->kivpGetGroupName(&ev, name));
          // The manager remembers one last answer for all threads, so another thread may replace
          // it between two of these calls. The result must still match this thread's name.
          if (manager_->kivpFindGroupById(&ev, id) != group.get()) ++failures[t];
        }
        for (auto& group : groups[t]) manager_->kivpUnRegisterGroup(&ev, group.get());
        for (auto& group : groups[t]) {
          char name[KIVP_ID_BUFFER_SIZE];
          id->kivpSetIOGroupName(&ev, group->kivpGetGroupName(&ev, name));
          if (manager_->kivpFindGroupById(&ev, id) != nullptr) ++failures[t];
        }
      }
      if (kivEnvHasException(&ev)) ++failures[t];
    });
  }
  // Joining comes first, because the threads use the groups, identifiers and counters that belong
  // to this function.
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
}

}  // namespace
