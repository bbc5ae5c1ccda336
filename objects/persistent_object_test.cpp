/*
 * Exercises KIVPPersistentObject against the live framework: how objects gain, change and lose an
 * identity, how groups appear in and leave the process-wide name space, and what the state bits
 * report. The fixture brings the framework up before each test, builds objects and identifiers as
 * owned handles, and passes one shared environment to the calls made on the test's own thread.
 * Most checks follow the same path: initialise an object, look its group up by name, then compare
 * the group's entry, the object's identifier string and its state. A derived fixture does the same
 * for shells. An expected exception has to be cleared before the next check, because the
 * environment keeps it.
 */
#include "kivp/persistent_object.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kiv/owned.h"
#include "kivp/errors.h"
#include "kivp/framework_entry.h"
#include "kivp/id_assigner.h"
#include "kivp/id_assigner_abstract.h"
#include "kivp/io_group.h"
#include "kivp/name_space_mgr.h"
#include "kivp/persistent_id.h"
#include "kivp/storage_manager.h"
#include "labelled_object.h"
#include "print_capture.h"
#include "scoped_environment_variable.h"
#include "temporary_directory.h"

namespace {

// One mask for each of the sixteen bit positions, so ExpectState can walk them all and name the
// bit that differs.
constexpr uint16_t kAllBits[] = {0x8000, 0x4000, 0x2000, 0x1000, 0x0800, 0x0400, 0x0200, 0x0100,
                                 0x0080, 0x0040, 0x0020, 0x0010, 0x0008, 0x0004, 0x0002, 0x0001};

// The name space is one per process: every test works in groups named after itself.
class PersistentObjectTest : public testing::Test {
 protected:
  // Each test may run alone in a fresh process, before any object brought the framework up.
  void SetUp() override {
    // Both results are dropped: the tests reach the managers through the globals
    // kivpPersistentStorageMgr and kivpNameSpaceMgr. A failed assertion here makes the test body
    // be skipped.
    KIVPPersistentStorageMgr* psm = nullptr;
    KIVPNameSpaceMgr* nsm = nullptr;
    ASSERT_EQ(kivpInitPersistenceFW(&psm, &nsm), 0);
  }
  // Runs after the objects local to the test body have ended and while ev_ still exists.
  void TearDown() override { kivEnvClearException(&ev_); }

  KIVOwned<KIVPPersistentObject> NewObject() {
    KIVOwned<KIVPPersistentObject> object(
        kivCreateInstanceOf<KIVPPersistentObject>(KIVPPersistentObjectNewClass(2, 1)));
    // EXPECT rather than ASSERT because a fatal assertion needs a function returning void. The
    // same holds for the other helpers that return a value.
    EXPECT_NE(object, nullptr);
    return object;
  }

  // A group name no other test uses.
  std::string GroupName(const std::string& suffix = "") {
    // Only the test's name goes in, not its suite's, so a ShellTest must not reuse the name of a
    // PersistentObjectTest. The suffix is appended with no separator.
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    return std::string("po\\") + test->name() + suffix;
  }

  KIVOwned<KIVPPersistentId> Id(const std::string& idString) {
    KIVOwned<KIVPPersistentId> id(
        kivCreateInstanceOf<KIVPPersistentId>(KIVPPersistentIdNewClass(2, 1)));
    // A string that does not parse marks the test failed and is printed, but the identifier is
    // still returned.
    EXPECT_EQ(id->kivutSetIdString(&ev_, idString.c_str()), 0) << idString;
    return id;
  }

  // An object initialised with kivpInitGivenId in this test's group at offset.
  KIVOwned<KIVPPersistentObject> ObjectAt(int32_t offset, const std::string& suffix = "") {
    // In a test named T, ObjectAt(5) gives the object "KIVPAscii:po\T:5". The identifier is a
    // temporary that ends with the statement, which works because kivpInitGivenId keeps a copy of
    // it.
    KIVOwned<KIVPPersistentObject> object = NewObject();
    object->kivpInitGivenId(
        &ev_, Id("KIVPAscii:" + GroupName(suffix) + ":" + std::to_string(offset)).get());
    EXPECT_FALSE(kivEnvHasException(&ev_));
    return object;
  }

  // Offset 0 is only there to complete the identifier: the group is found by its name whatever
  // offsets it holds. The pointer is not owned by the caller, and is null when no such group is
  // registered.
  KIVPIOGroup* RegisteredGroup(const std::string& suffix = "") {
    return kivpNameSpaceMgr->kivpFindGroupById(&ev_,
                                               Id("KIVPAscii:" + GroupName(suffix) + ":0").get());
  }

  // The returned std::string is built from the text before the local buffer goes out of scope.
  std::string IdString(KIVPPersistentObject* object) {
    char buffer[KIVP_ID_BUFFER_SIZE];
    return object->kivpGetPersistentIdString(&ev_, buffer);
  }

  // Exactly the bits of expected are set (each bit is asked for alone).
  void ExpectState(KIVPPersistentObject* object, uint16_t expected) {
    // kivpCheckState is true when any bit of its mask is set, so a combined mask could not show
    // that the other bits are clear. Asking bit by bit does.
    for (uint16_t bit : kAllBits) {
      EXPECT_EQ(object->kivpCheckState(&ev_, bit), (expected & bit) != 0)
          << "bit 0x" << std::hex << bit;
    }
  }

  void ExpectRaised(int32_t code) {
    // Clearing afterwards matters: otherwise a later check for no exception would fail, and a
    // later ExpectRaised could be satisfied by this old one.
    EXPECT_TRUE(kivpExceptionPending(&ev_, KIVP_FRAMEWORK_ERROR, code))
        << "expected (2, " << code << ")";
    kivEnvClearException(&ev_);
  }

  Environment ev_;
};

TEST_F(PersistentObjectTest, FreshObjectIsUndefinedWithoutIdentity) {
  KIVOwned<KIVPPersistentObject> object = NewObject();
  ExpectState(object.get(), KIVP_STATE_UNDEFINED);
  EXPECT_EQ(object->kivpGetPersistentId(&ev_), nullptr);
  EXPECT_EQ(IdString(object.get()), "");
  EXPECT_EQ(object->kivpGetMIOffset(&ev_), -1);
  EXPECT_EQ(object->kivpGetIOGroup(&ev_), nullptr);
  EXPECT_FALSE(object->kivpEquals(&ev_, Id("KIVPAscii::0").get()));
  // Asking an object without identity is not an error: the getters above answer null, an empty
  // string, -1 or false and leave no exception pending.
  EXPECT_FALSE(kivEnvHasException(&ev_));
}

TEST_F(PersistentObjectTest, CreatingAnObjectBringsUpTheFramework) {
  KIVOwned<KIVPPersistentObject> object = NewObject();
  EXPECT_NE(kivpPersistentStorageMgr, nullptr);
  EXPECT_NE(kivpNameSpaceMgr, nullptr);
}

TEST_F(PersistentObjectTest, InitGivenIdFilesObjectInNewRegisteredGroup) {
  // The group must not exist yet; otherwise the lookup after the initialisation would not show
  // that kivpInitGivenId made and registered it.
  ASSERT_EQ(RegisteredGroup(), nullptr);
  KIVOwned<KIVPPersistentId> given = Id("KIVPAscii:" + GroupName() + ":5");
  KIVOwned<KIVPPersistentObject> object = NewObject();
  object->kivpInitGivenId(&ev_, given.get());
  ASSERT_FALSE(kivEnvHasException(&ev_));

  KIVPIOGroup* group = RegisteredGroup();
  ASSERT_NE(group, nullptr);
  EXPECT_EQ(object->kivpGetIOGroup(&ev_), group);
  // The last offset is the highest one filed, not a count: the group holds one object and still
  // answers 5.
  EXPECT_EQ(group->kivpGetLastOffset(&ev_), 5);
  EXPECT_EQ(group->kivpFindByKey(&ev_, 5), object.get());
  char name[KIVP_ID_BUFFER_SIZE];
  EXPECT_EQ(std::string(group->kivpGetGroupName(&ev_, name)), GroupName());
  ExpectState(object.get(), KIVP_STATE_STABLE | KIVP_STATE_DIRTY);

  // The object keeps a copy: the given identifier stays the caller's.
  EXPECT_NE(object->kivpGetPersistentId(&ev_), given.get());
  // Moving the caller's identifier to 9 while the object still reads 5 shows that the two share no
  // storage for the offset.
  given->kivpSetGroupOffset(&ev_, 9);
  EXPECT_EQ(IdString(object.get()), "KIVPAscii:" + GroupName() + ":5");
  EXPECT_TRUE(object->kivpEquals(&ev_, Id("KIVPAscii:" + GroupName() + ":5").get()));
}

TEST_F(PersistentObjectTest, InitNearObjectTakesNextOffsetOfNearObjectsGroup) {
  KIVOwned<KIVPPersistentObject> first = ObjectAt(5);
  KIVOwned<KIVPPersistentObject> second = NewObject();
  // The group's last offset is 5, so the new object gets 5 + 1 = 6 and the last offset moves up to
  // 6.
  second->kivpInitNearObject(&ev_, first.get());
  ASSERT_FALSE(kivEnvHasException(&ev_));
  EXPECT_EQ(IdString(second.get()), "KIVPAscii:" + GroupName() + ":6");
  KIVPIOGroup* group = first->kivpGetIOGroup(&ev_);
  EXPECT_EQ(second->kivpGetIOGroup(&ev_), group);
  EXPECT_EQ(group->kivpFindByKey(&ev_, 6), second.get());
  EXPECT_EQ(group->kivpGetLastOffset(&ev_), 6);
  ExpectState(second.get(), KIVP_STATE_STABLE | KIVP_STATE_DIRTY);

  // The near object is still the one at 5, yet the result is 7: numbering continues from the
  // group's last offset, not from the near object's own.
  KIVOwned<KIVPPersistentObject> third = NewObject();
  third->kivpInitNearObject(&ev_, first.get());
  EXPECT_EQ(IdString(third.get()), "KIVPAscii:" + GroupName() + ":7");
}

TEST_F(PersistentObjectTest, InitGivenIdBelowLastOffsetKeepsLastOffset) {
  KIVOwned<KIVPPersistentObject> high = ObjectAt(5);
  // Filing at 2 after 5 must not pull the last offset back, or a later kivpInitNearObject would
  // count up from 2 towards the occupied 5.
  KIVOwned<KIVPPersistentObject> low = ObjectAt(2);
  KIVPIOGroup* group = RegisteredGroup();
  EXPECT_EQ(group->kivpGetLastOffset(&ev_), 5);
  EXPECT_EQ(group->kivpFindByKey(&ev_, 2), low.get());
  EXPECT_EQ(group->kivpCount(&ev_), 2);
}

TEST_F(PersistentObjectTest, InitNextAvailNamesANewGroupAtOffsetZero) {
  TemporaryDirectory directory;
  // The assigner builds its group names from this directory, so a fresh one lets the test expect
  // the exact names p0000000 and p0000001.
  ScopedEnvironmentVariable persist("KIVP_PERSIST", directory.path().c_str());
  KIVOwned<KIVPIdAssigner> assigner(
      kivCreateInstanceOf<KIVPIdAssigner>(KIVPIdAssignerNewClass(2, 1)));
  KIVOwned<KIVPPersistentObject> first = NewObject();
  KIVOwned<KIVPPersistentObject> second = NewObject();
  first->kivpInitNextAvail(&ev_, assigner.get());
  second->kivpInitNextAvail(&ev_, assigner.get());
  ASSERT_FALSE(kivEnvHasException(&ev_));
  EXPECT_EQ(IdString(first.get()), "KIVPAscii:" + directory.path() + "\\p0000000:0");
  EXPECT_EQ(IdString(second.get()), "KIVPAscii:" + directory.path() + "\\p0000001:0");
  ExpectState(first.get(), KIVP_STATE_STABLE | KIVP_STATE_DIRTY);
  KIVPIOGroup* group = first->kivpGetIOGroup(&ev_);
  ASSERT_NE(group, nullptr);
  // Two objects from one assigner do not share a group: each gets a new group and sits there at
  // offset 0.
  EXPECT_NE(group, second->kivpGetIOGroup(&ev_));
  EXPECT_EQ(group->kivpFindByKey(&ev_, 0), first.get());
  EXPECT_EQ(kivpNameSpaceMgr->kivpFindPersistentObjectById(&ev_, first->kivpGetPersistentId(&ev_)),
            first.get());
}

TEST_F(PersistentObjectTest, InitNextAvailWithAssignerFailureLeavesObjectUndefined) {
  TemporaryDirectory directory;
  // The path names an entry that was not made inside the temporary directory, which is what makes
  // the assigner fail.
  ScopedEnvironmentVariable persist("KIVP_PERSIST", directory.File("missing").c_str());
  KIVOwned<KIVPIdAssigner> assigner(
      kivCreateInstanceOf<KIVPIdAssigner>(KIVPIdAssignerNewClass(2, 1)));
  // The object starts with an identity, so the test also shows that a failing initialiser does not
  // bring the old one back: the identifier is gone and the old group, left empty, is unregistered.
  KIVOwned<KIVPPersistentObject> object = ObjectAt(0);
  object->kivpInitNextAvail(&ev_, assigner.get());
  ExpectRaised(KIVP_ERR_PERSISTENCE_DIRECTORY_MISSING);
  EXPECT_EQ(object->kivpGetPersistentId(&ev_), nullptr);
  EXPECT_TRUE(object->kivpCheckState(&ev_, KIVP_STATE_UNDEFINED));
  EXPECT_EQ(RegisteredGroup(), nullptr);
}

// An assigner that gives no identifier (the abstract one, or none at all) leaves the
// object without identity: refused, rather than filed under nothing.
TEST_F(PersistentObjectTest, InitNextAvailWithoutIdentifierRaisesUndefined) {
  KIVOwned<KIVPIdAssignerAbstract> abstractAssigner(
      kivCreateInstanceOf<KIVPIdAssignerAbstract>(KIVPIdAssignerAbstractNewClass(2, 1)));
  // The cast gives both list elements the same type, without which the type of the braced list
  // could not be deduced.
  for (KIVPIdAssignerAbstract* assigner :
       {abstractAssigner.get(), (KIVPIdAssignerAbstract*)nullptr}) {
    KIVOwned<KIVPPersistentObject> object = NewObject();
    object->kivpInitNextAvail(&ev_, assigner);
    ExpectRaised(KIVP_ERR_OBJECT_UNDEFINED);
    EXPECT_EQ(object->kivpGetPersistentId(&ev_), nullptr);
    ExpectState(object.get(), KIVP_STATE_UNDEFINED);
  }
}

TEST_F(PersistentObjectTest, LeavingTheOnlyObjectUnregistersTheGroup) {
  KIVOwned<KIVPPersistentObject> object = ObjectAt(3);
  ASSERT_NE(RegisteredGroup(), nullptr);
  // The object was the group's only entry, so leaving also takes the group out of the name space.
  object->kivpUnInitIOGroup(&ev_);
  EXPECT_EQ(RegisteredGroup(), nullptr);
  EXPECT_EQ(object->kivpGetIOGroup(&ev_), nullptr);
  // Leaving again changes nothing.
  object->kivpUnInitIOGroup(&ev_);
  EXPECT_FALSE(kivEnvHasException(&ev_));
}

TEST_F(PersistentObjectTest, LeavingOneOfTwoObjectsKeepsTheGroupRegistered) {
  KIVOwned<KIVPPersistentObject> staying = ObjectAt(0);
  KIVOwned<KIVPPersistentObject> leaving = ObjectAt(1);
  // This pointer stays usable after the other object leaves, because the staying object keeps the
  // group alive.
  KIVPIOGroup* group = RegisteredGroup();
  leaving->kivpUnInitIOGroup(&ev_);
  EXPECT_EQ(RegisteredGroup(), group);
  EXPECT_EQ(group->kivpFindByKey(&ev_, 1), nullptr);
  EXPECT_EQ(group->kivpFindByKey(&ev_, 0), staying.get());
  // An object links to a group only while it is filed there.
  EXPECT_EQ(leaving->kivpGetIOGroup(&ev_), nullptr);
  EXPECT_EQ(staying->kivpGetIOGroup(&ev_), group);
}

TEST_F(PersistentObjectTest, DestroyingObjectsTakesThemOutOfTheirGroup) {
  KIVOwned<KIVPPersistentObject> first = ObjectAt(0);
  KIVOwned<KIVPPersistentObject> second = ObjectAt(1);
  KIVPIOGroup* group = RegisteredGroup();
  // Ending an object is enough to unfile it, without a call to kivpUnInitIOGroup. The group
  // therefore does not keep a pointer to a dead object.
  second.reset();
  EXPECT_EQ(group->kivpCount(&ev_), 1);
  EXPECT_EQ(group->kivpFindByKey(&ev_, 1), nullptr);
  // The framework made this group, so it goes with its last object. From here on the group pointer
  // must not be used; only the lookup by name is.
  first.reset();
  EXPECT_EQ(RegisteredGroup(), nullptr);
}

// A group that the application made and registered is joined like any other; when its
// last object leaves, it leaves the name space but stays the application's to end.
TEST_F(PersistentObjectTest, GroupRegisteredByTheApplicationIsJoinedAndLeftButNotEnded) {
  // Declared before the object that joins it, so it outlives that object even if an assertion ends
  // the test early.
  KIVOwned<KIVPIOGroup> own(kivCreateInstanceOf<KIVPIOGroup>(KIVPIOGroupNewClass(2, 1)));
  // The group gets its table and its name before it is registered, since the name is what later
  // lookups go by.
  own->dictInit(static_cast<unsigned long>(kivpTblSize));
  own->kivpSetGroupName(&ev_, GroupName().c_str());
  kivpNameSpaceMgr->kivpRegisterGroup(&ev_, own.get());
  ASSERT_FALSE(kivEnvHasException(&ev_));
  KIVOwned<KIVPPersistentObject> object = ObjectAt(2);
  EXPECT_EQ(object->kivpGetIOGroup(&ev_), own.get());
  EXPECT_EQ(own->kivpFindByKey(&ev_, 2), object.get());
  object.reset();
  EXPECT_EQ(RegisteredGroup(), nullptr);
  EXPECT_EQ(own->kivpCount(&ev_), 0);
  // Leaving does not lower the last offset: the group is empty and still answers 2.
  EXPECT_EQ(own->kivpGetLastOffset(&ev_), 2);
}

TEST_F(PersistentObjectTest, ReinitialisingMovesTheObjectToItsNewGroup) {
  KIVOwned<KIVPPersistentObject> object = ObjectAt(0, "old");
  // The object was alone in the old group, so moving it away unregisters that group.
  object->kivpInitGivenId(&ev_, Id("KIVPBinary:" + GroupName("new") + ":4").get());
  ASSERT_FALSE(kivEnvHasException(&ev_));
  EXPECT_EQ(RegisteredGroup("old"), nullptr);
  ASSERT_NE(RegisteredGroup("new"), nullptr);
  // RegisteredGroup asks with a KIVPAscii identifier and still finds a group made through a
  // KIVPBinary one: the group name decides, not the manager class.
  EXPECT_EQ(RegisteredGroup("new")->kivpFindByKey(&ev_, 4), object.get());
  EXPECT_EQ(IdString(object.get()), "KIVPBinary:" + GroupName("new") + ":4");
}

TEST_F(PersistentObjectTest, InitGivenIdWithItsOwnIdentifierKeepsIt) {
  KIVOwned<KIVPPersistentObject> object = ObjectAt(2);
  // The argument is the very identifier that the object is about to replace, so kivpInitGivenId
  // has to take what it needs from it before giving up the old identity.
  object->kivpInitGivenId(&ev_, object->kivpGetPersistentId(&ev_));
  ASSERT_FALSE(kivEnvHasException(&ev_));
  EXPECT_EQ(IdString(object.get()), "KIVPAscii:" + GroupName() + ":2");
  EXPECT_EQ(RegisteredGroup()->kivpFindByKey(&ev_, 2), object.get());
}

TEST_F(PersistentObjectTest, InitGivenIdWithoutIdentifierRaisesBadIdString) {
  KIVOwned<KIVPPersistentObject> object = NewObject();
  object->kivpInitGivenId(&ev_, nullptr);
  ExpectRaised(KIVP_ERR_BAD_ID_STRING);
  ExpectState(object.get(), KIVP_STATE_UNDEFINED);
}

// The second object cannot be filed under an offset that holds the first. It is left
// undefined and unfiled, and neither its failure nor its end disturbs the first.
TEST_F(PersistentObjectTest, InitGivenIdOnTakenOffsetRaisesAndLeavesTheHolderFiled) {
  KIVOwned<KIVPPersistentObject> holder = ObjectAt(1);
  // This object is filed elsewhere first, to show that it leaves its old group even though the new
  // one then refuses it.
  KIVOwned<KIVPPersistentObject> late = ObjectAt(7, "elsewhere");
  late->kivpInitGivenId(&ev_, Id("KIVPAscii:" + GroupName() + ":1").get());
  ExpectRaised(KIVP_ERR_GROUP_REFUSED_OBJECT);
  EXPECT_TRUE(late->kivpCheckState(&ev_, KIVP_STATE_UNDEFINED));
  EXPECT_EQ(late->kivpGetIOGroup(&ev_), nullptr);
  EXPECT_EQ(RegisteredGroup("elsewhere"), nullptr);

  KIVPIOGroup* group = RegisteredGroup();
  // The refused object asked for offset 1, which belongs to the holder. Neither this call nor the
  // object's end may remove that entry.
  late->kivpUnInitIOGroup(&ev_);
  late.reset();
  EXPECT_EQ(RegisteredGroup(), group);
  EXPECT_EQ(group->kivpFindByKey(&ev_, 1), holder.get());
  EXPECT_EQ(kivpNameSpaceMgr->kivpFindPersistentObjectById(&ev_, holder->kivpGetPersistentId(&ev_)),
            holder.get());
}

// Shells made by a group read, as kivpInitShell makes them: the working identifier is
// changed between shells, as the group manager changes its offset.
class ShellTest : public PersistentObjectTest {
 protected:
  // A shell of working's group at offset, its record at 100 + offset, 10 bytes long.
  KIVOwned<KIVPPersistentObject> ShellAt(KIVPPersistentId* working, int32_t offset,
                                         KIVPIOGroup* hint = nullptr) {
    // The caller's identifier is changed in place, so it ends up holding the offset of the last
    // shell made. Each shell has to keep its own offset.
    working->kivpSetGroupOffset(&ev_, offset);
    KIVOwned<KIVPPersistentObject> shell = NewObject();
    // Placing the record at 100 + offset keeps the two numbers apart, so a mix-up of group offset
    // and record offset would show: offset 4 has its record at 104.
    shell->kivpInitShell(&ev_, working, hint, 100 + offset, 10);
    EXPECT_FALSE(kivEnvHasException(&ev_));
    return shell;
  }
};

TEST_F(ShellTest, AShellIsAnUnstableObjectFiledAndNamedAsItsEntry) {
  KIVOwned<KIVPPersistentId> working = Id("KIVPAscii:" + GroupName() + ":0");
  // Without a hint the group is found by the name in the identifier, and is made on this first
  // call.
  KIVOwned<KIVPPersistentObject> first = ShellAt(working.get(), 4);
  KIVPIOGroup* group = RegisteredGroup();
  ASSERT_NE(group, nullptr);
  KIVOwned<KIVPPersistentObject> second = ShellAt(working.get(), 2, group);
  // A hint naming another group is not taken.
  KIVOwned<KIVPIOGroup> stranger(kivCreateInstanceOf<KIVPIOGroup>(KIVPIOGroupNewClass(2, 1)));
  // This group has a table but was given no name, so it does not match the group that the
  // identifier names. The table lets the count below show that nothing was filed in it.
  stranger->dictInit(static_cast<unsigned long>(kivpTblSize));
  KIVOwned<KIVPPersistentObject> third = ShellAt(working.get(), 9, stranger.get());
  EXPECT_EQ(stranger->kivpCount(&ev_), 0);

  EXPECT_EQ(group->kivpCount(&ev_), 3);
  // The shells were filed in the order 4, 2, 9, and the highest offset is kept.
  EXPECT_EQ(group->kivpGetLastOffset(&ev_), 9);
  const std::pair<KIVPPersistentObject*, int32_t> cases[] = {
      {first.get(), 4}, {second.get(), 2}, {third.get(), 9}};
  for (const auto& [shell, offset] : cases) {
    SCOPED_TRACE(offset);
    ExpectState(shell, KIVP_STATE_UNSTABLE);
    EXPECT_EQ(shell->kivpGetIOGroup(&ev_), group);
    EXPECT_EQ(shell->kivpGetGroupOffset(&ev_), offset);
    EXPECT_EQ(shell->kivpGetMIOffset(&ev_), 100 + offset);
    EXPECT_EQ(shell->kivpGetStoredLength(&ev_), 10);
    EXPECT_FALSE(shell->kivpGetRecordDigest(&ev_).has_value());
    std::string idString = "KIVPAscii:" + GroupName() + ":" + std::to_string(offset);
    // This comparison comes before the first kivpGetPersistentId on the shell, so it must work
    // from the group and the offset, with no identifier made yet.
    EXPECT_TRUE(shell->kivpEquals(&ev_, Id(idString).get()));
    KIVPPersistentId* own = shell->kivpGetPersistentId(&ev_);
    ASSERT_NE(own, nullptr);
    // The working identifier holds offset 9 by now, so a shell that merely pointed at it would
    // give the wrong string for offsets 4 and 2.
    EXPECT_NE(own, working.get());
    EXPECT_EQ(shell->kivpGetPersistentId(&ev_), own);  // made once, then the same
    EXPECT_EQ(IdString(shell), idString);
    EXPECT_EQ(kivpNameSpaceMgr->kivpFindPersistentObjectById(&ev_, Id(idString).get()), shell);
  }
  EXPECT_FALSE(kivEnvHasException(&ev_));
}

// A shell that never made its identifier leaves its group with the identity it had; the
// group ends with its last shell.
TEST_F(ShellTest, AShellKeepsItsIdentityOutOfItsGroupAndTheGroupEndsWithTheLast) {
  KIVOwned<KIVPPersistentId> working = Id("KIVPAscii:" + GroupName() + ":0");
  KIVOwned<KIVPPersistentObject> leaving = ShellAt(working.get(), 1);
  KIVOwned<KIVPPersistentObject> ending = ShellAt(working.get(), 3);
  KIVOwned<KIVPPersistentObject> last = ShellAt(working.get(), 5);
  KIVPIOGroup* group = RegisteredGroup();
  leaving->kivpUnInitIOGroup(&ev_);
  EXPECT_EQ(leaving->kivpGetIOGroup(&ev_), nullptr);
  EXPECT_EQ(group->kivpFindByKey(&ev_, 1), nullptr);
  // This is the first request for the shell's identifier, and it comes after the shell has left.
  // The name and offset must therefore have been kept at the time of leaving.
  EXPECT_EQ(IdString(leaving.get()), "KIVPAscii:" + GroupName() + ":1");
  ending.reset();
  // Three shells were filed; one left and one has ended, so only the shell at 5 remains.
  EXPECT_EQ(group->kivpCount(&ev_), 1);
  last.reset();
  EXPECT_EQ(RegisteredGroup(), nullptr);
  // The identifier that went with the group's names stays whole.
  EXPECT_EQ(IdString(leaving.get()), "KIVPAscii:" + GroupName() + ":1");
  EXPECT_FALSE(kivEnvHasException(&ev_));
}

// A shell made from an identifier that names another manager class than the group's
// first shells keeps that name.
TEST_F(ShellTest, AShellOfAnotherManagerClassKeepsItsOwnName) {
  KIVOwned<KIVPPersistentId> text = Id("KIVPAscii:" + GroupName() + ":0");
  KIVOwned<KIVPPersistentId> binary = Id("KIVPBinary:" + GroupName() + ":0");
  KIVOwned<KIVPPersistentObject> first = ShellAt(text.get(), 0);
  // The hint is taken although the identifier names another manager class, since the group name is
  // the same.
  KIVOwned<KIVPPersistentObject> second = ShellAt(binary.get(), 1, first->kivpGetIOGroup(&ev_));
  EXPECT_EQ(second->kivpGetIOGroup(&ev_), first->kivpGetIOGroup(&ev_));
  EXPECT_EQ(IdString(first.get()), "KIVPAscii:" + GroupName() + ":0");
  EXPECT_EQ(IdString(second.get()), "KIVPBinary:" + GroupName() + ":1");
}

// A shell is an object like any other: it can be given another identity, and a shell on
// a taken offset is refused as kivpInitGivenId refuses it.
TEST_F(ShellTest, AShellCanBeReinitialisedAndATakenOffsetIsRefused) {
  KIVOwned<KIVPPersistentId> working = Id("KIVPAscii:" + GroupName() + ":0");
  KIVOwned<KIVPPersistentObject> holder = ShellAt(working.get(), 6);
  KIVOwned<KIVPPersistentObject> moving = ShellAt(working.get(), 7);
  // The holder at 6 stays behind and keeps the first group registered, so the lookup below still
  // has a group to ask about offset 7.
  moving->kivpInitGivenId(&ev_, Id("KIVPAscii:" + GroupName("elsewhere") + ":2").get());
  ASSERT_FALSE(kivEnvHasException(&ev_));
  EXPECT_EQ(RegisteredGroup()->kivpFindByKey(&ev_, 7), nullptr);
  EXPECT_EQ(IdString(moving.get()), "KIVPAscii:" + GroupName("elsewhere") + ":2");

  // Points the identifier back at the offset that the holder occupies. ShellAt cannot be used here
  // because it expects no exception.
  working->kivpSetGroupOffset(&ev_, 6);
  KIVOwned<KIVPPersistentObject> late = NewObject();
  late->kivpInitShell(&ev_, working.get(), nullptr, 0, 0);
  ExpectRaised(KIVP_ERR_GROUP_REFUSED_OBJECT);
  EXPECT_TRUE(late->kivpCheckState(&ev_, KIVP_STATE_UNDEFINED));
  EXPECT_EQ(late->kivpGetIOGroup(&ev_), nullptr);
  EXPECT_EQ(late->kivpGetPersistentId(&ev_), nullptr);
  EXPECT_EQ(RegisteredGroup()->kivpFindByKey(&ev_, 6), holder.get());

  // The same refused object is used again: a missing identifier is reported the same way as by
  // kivpInitGivenId.
  late->kivpInitShell(&ev_, nullptr, nullptr, 0, 0);
  ExpectRaised(KIVP_ERR_BAD_ID_STRING);
}

// Each case gives up the object's identity first and then refuses the near object. The
// object is left undefined without identifier; nothing done with it afterwards fails.
TEST_F(PersistentObjectTest, RefusedNearObjectLeavesAnUndefinedObjectThatIsSafeToUse) {
  KIVOwned<LabelledObject> plain(NewLabelledObject("plain"));
  KIVOwned<KIVPPersistentObject> fresh = NewObject();
  // This one still has its identifier but is filed nowhere, which sets it apart from the fresh
  // object that has neither.
  KIVOwned<KIVPPersistentObject> unfiled = ObjectAt(0, "unfiled");
  unfiled->kivpUnInitIOGroup(&ev_);
  // The self flag decides whether the object is passed as its own near object, since it is made
  // inside the loop and cannot stand in the table. A null near with self false is passed on as
  // null.
  struct Case {
    const char* label;
    KIVObject* near;  // null: the object itself
    bool self;
    int32_t code;
  } cases[] = {
      {"not persistent", plain.get(), false, KIVP_ERR_NOT_PERSISTENT_OBJECT},
      {"null", nullptr, false, KIVP_ERR_NOT_PERSISTENT_OBJECT},
      {"undefined", fresh.get(), false, KIVP_ERR_OBJECT_UNDEFINED},
      {"in no group", unfiled.get(), false, KIVP_ERR_OBJECT_UNDEFINED},
      {"itself", nullptr, true, KIVP_ERR_OBJECT_UNDEFINED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Made anew for each case. The object of the previous round ended with its iteration, which
    // freed offset 3 and its group.
    KIVOwned<KIVPPersistentObject> object = ObjectAt(3);
    // In the "itself" case the object has already given up its identity when it is looked at as
    // the near object, so it is refused as undefined.
    object->kivpInitNearObject(&ev_, c.self ? object.get() : c.near);
    ExpectRaised(c.code);
    EXPECT_EQ(object->kivpGetPersistentId(&ev_), nullptr);
    ExpectState(object.get(), KIVP_STATE_UNDEFINED);  // no state of the given-up identity
    EXPECT_EQ(object->kivpGetIOGroup(&ev_), nullptr);
    // The object was alone in this group, so giving up its identity unregistered it. The group
    // with the "unfiled" suffix is a different one.
    EXPECT_EQ(RegisteredGroup(), nullptr);

    EXPECT_FALSE(object->kivpEquals(&ev_, Id("KIVPAscii:" + GroupName() + ":3").get()));
    EXPECT_EQ(IdString(object.get()), "");
    char buffer[KIVP_ID_BUFFER_SIZE];
    EXPECT_STREQ(object->kivpGetRelativeIdString(&ev_, object.get(), buffer), "");
    {
      PrintCapture capture;
      object->kivDumpSelfInt(0);
      EXPECT_EQ(capture.text(), "KIVP_STATE_UNDEFINED\n");
    }
    // Storing an undefined object is refused with an exception, which must be cleared before the
    // initialiser below is checked for having raised none.
    kivpPersistentStorageMgr->kivpStoreObject(&ev_, object.get());
    ExpectRaised(KIVP_ERR_OBJECT_UNDEFINED);
    // A later initialiser makes it whole again.
    object->kivpInitGivenId(&ev_, Id("KIVPAscii:" + GroupName() + ":3").get());
    EXPECT_FALSE(kivEnvHasException(&ev_));
    ExpectState(object.get(), KIVP_STATE_STABLE | KIVP_STATE_DIRTY);
  }
}

TEST_F(PersistentObjectTest, IsDirtyTestsStableWhileGetDirtyNeedsBothBits) {
  // kivpIsDirty answers from the stable bit alone: stable without dirty gives true, dirty without
  // stable gives false. kivpGetDirty needs the two together, so unstable with dirty is false for
  // both.
  struct Case {
    uint16_t state;
    bool isDirty;
    bool getDirty;
  } cases[] = {
      {KIVP_STATE_STABLE, true, false},
      {KIVP_STATE_DIRTY, false, false},
      {KIVP_STATE_STABLE | KIVP_STATE_DIRTY, true, true},
      {KIVP_STATE_UNSTABLE | KIVP_STATE_DIRTY, false, false},
      {0, false, false},
  };
  KIVOwned<KIVPPersistentObject> object = NewObject();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    // kivpSetState adds bits and does not replace them, so the bits of the previous row, and at
    // first the undefined bit, have to be cleared.
    object->kivpClearState(&ev_, 0xFFFF);
    object->kivpSetState(&ev_, c.state);
    EXPECT_EQ(object->kivpIsDirty(&ev_), c.isDirty);
    EXPECT_EQ(object->kivpGetDirty(&ev_), c.getDirty);
  }
}

TEST_F(PersistentObjectTest, CheckStateIsTrueWhenAnyGivenBitIsSet) {
  KIVOwned<KIVPPersistentObject> object = NewObject();
  for (uint16_t state : {KIVP_STATE_UNDEFINED, KIVP_STATE_UNSTABLE}) {
    object->kivpClearState(&ev_, 0xFFFF);
    object->kivpSetState(&ev_, state);
    // The mask has two bits and the object only one of them, so a test for all given bits would
    // answer false here.
    EXPECT_TRUE(object->kivpCheckState(&ev_, KIVP_STATE_UNDEFINED | KIVP_STATE_UNSTABLE));
  }
  object->kivpClearState(&ev_, 0xFFFF);
  object->kivpSetState(&ev_, KIVP_STATE_STABLE);
  EXPECT_FALSE(object->kivpCheckState(&ev_, KIVP_STATE_UNDEFINED | KIVP_STATE_UNSTABLE));
}

TEST_F(PersistentObjectTest, StateSettersChangeOnlyTheirBits) {
  KIVOwned<KIVPPersistentObject> object = NewObject();
  // Removes the bit a fresh object starts with, so the checks below see only what the setters add.
  object->kivpClearState(&ev_, KIVP_STATE_UNDEFINED);
  object->kivpSetDirty(&ev_);
  ExpectState(object.get(), KIVP_STATE_DIRTY);
  object->kivpMarkForCompaction(&ev_);
  ExpectState(object.get(), KIVP_STATE_DIRTY | KIVP_STATE_COMPACTION_MARK);
  // Adds the two bits that kivpActivated has to clear. It then sets stable, and leaves the dirty
  // bit and the compaction mark as they were.
  object->kivpSetState(&ev_, KIVP_STATE_UNDEFINED | KIVP_STATE_UNSTABLE);
  object->kivpActivated(&ev_);
  ExpectState(object.get(), KIVP_STATE_STABLE | KIVP_STATE_DIRTY | KIVP_STATE_COMPACTION_MARK);
  object->kivpClearState(&ev_, KIVP_STATE_DIRTY | KIVP_STATE_COMPACTION_MARK);
  ExpectState(object.get(), KIVP_STATE_STABLE);
}

TEST_F(PersistentObjectTest, RelativeIdStringWithinOneGroupOnly) {
  KIVOwned<KIVPPersistentObject> object = ObjectAt(4);
  KIVOwned<KIVPPersistentObject> sameGroup = ObjectAt(9);
  // Same offset as the object but another group, so only the group name can make the result
  // differ.
  KIVOwned<KIVPPersistentObject> otherGroup = ObjectAt(4, "other");
  KIVOwned<KIVPPersistentObject> noIdentifier = NewObject();
  const std::string full = "KIVPAscii:" + GroupName() + ":4";
  // The short form puts $RELATIVE in place of the group name and keeps the object's own offset:
  // the referrer at 9 still yields 4. Without a referrer that has an identifier in the same group,
  // the full string is given.
  struct Case {
    const char* label;
    KIVPPersistentObject* referrer;
    std::string expected;
  } cases[] = {
      {"same group", sameGroup.get(), "KIVPAscii:$RELATIVE:4"},
      {"itself", object.get(), "KIVPAscii:$RELATIVE:4"},
      {"other group", otherGroup.get(), full},
      {"no identifier", noIdentifier.get(), full},
      {"no referrer", nullptr, full},
  };
  for (const Case& c : cases) {
    char buffer[KIVP_ID_BUFFER_SIZE];
    EXPECT_EQ(std::string(object->kivpGetRelativeIdString(&ev_, c.referrer, buffer)), c.expected)
        << c.label;
  }
}

TEST_F(PersistentObjectTest, DumpPrintsIdStringThenStateLinesInOrder) {
  KIVOwned<KIVPPersistentObject> object = ObjectAt(5);
  {
    PrintCapture capture;
    // The lines start at the margin for 3 as they do for 0 below.
    object->kivDumpSelfInt(3);
    EXPECT_EQ(capture.text(),
              "KIVPAscii:" + GroupName() + ":5\nKIVP_STATE_STABLE\nKIVP_STATE_DIRTY\n");
  }
  // All sixteen bits are set, yet only four state lines come out: the other bits have no line in
  // the dump.
  object->kivpSetState(&ev_, 0xFFFF);
  {
    PrintCapture capture;
    object->kivDumpSelfInt(0);
    EXPECT_EQ(capture.text(), "KIVPAscii:" + GroupName() +
                                  ":5\nKIVP_STATE_UNDEFINED\nKIVP_STATE_UNSTABLE\n"
                                  "KIVP_STATE_STABLE\nKIVP_STATE_DIRTY\n");
  }
  // Without an identifier the dump has no line for it at all, not an empty one.
  KIVOwned<KIVPPersistentObject> fresh = NewObject();
  PrintCapture capture;
  fresh->kivDumpSelfInt(0);
  EXPECT_EQ(capture.text(), "KIVP_STATE_UNDEFINED\n");
}

TEST_F(PersistentObjectTest, RecordBookkeepingIsKeptAsSet) {
  KIVOwned<KIVPPersistentObject> object = ObjectAt(0);
  object->kivpSetMIOffset(&ev_, 128);
  object->kivpSetStoredLength(&ev_, 77);
  EXPECT_EQ(object->kivpGetMIOffset(&ev_), 128);
  EXPECT_EQ(object->kivpGetStoredLength(&ev_), 77);
  // Neither initialising again nor joining a group touches them.
  object->kivpInitGivenId(&ev_, Id("KIVPAscii:" + GroupName() + ":1").get());
  // The identity has moved from offset 0 to 1 while the record offset is still 128, so a caller
  // that wants it changed must set it.
  EXPECT_EQ(object->kivpGetMIOffset(&ev_), 128);
}

// Objects of one group made and ended on several threads at once: the group is made once,
// every object is filed under its own offset, and the group goes with the last object.
TEST_F(PersistentObjectTest, ThreadsJoiningOneGroupAtOnceGetDistinctOffsets) {
  // Gives every thread a near object to join by, and keeps the group alive until the end of the
  // test.
  KIVOwned<KIVPPersistentObject> anchor = ObjectAt(0);
  constexpr int kThreads = 8;
  constexpr int kObjectsEach = 20;
  // Sized before any thread starts, so the outer vector never reallocates and each thread touches
  // only its own element, with no lock needed.
  std::vector<std::vector<KIVOwned<KIVPPersistentObject>>> made(kThreads);
  // Holds the threads back until all of them have been started, so that their calls overlap.
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The index is captured by value because the loop changes it. The rest can go by reference, as
    // the threads are joined before those locals end.
    threads.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      // Each thread has its own environment, so one thread's exception state is not shared with
      // another's.
      Environment ev;
      for (int i = 0; i < kObjectsEach; ++i) {
        made[t].emplace_back(NewObject());
        made[t].back()->kivpInitNearObject(&ev, anchor.get());
      }
    });
  }
  go = true;
  for (std::thread& thread : threads) thread.join();
  KIVPIOGroup* group = RegisteredGroup();
  // The anchor and 8 * 20 objects make 161 entries. The anchor holds offset 0, so a last offset of
  // 160 means that 1 to 160 were each given out once, with no gap.
  EXPECT_EQ(group->kivpCount(&ev_), 1 + kThreads * kObjectsEach);
  EXPECT_EQ(group->kivpGetLastOffset(&ev_), kThreads * kObjectsEach);
  // The anchor is still filed after this, so the group goes only with the reset that follows.
  made.clear();
  anchor.reset();
  EXPECT_EQ(RegisteredGroup(), nullptr);
}

}  // namespace
