// Store, restore, existence and deletion through the storage manager on binary group
// files: a group whose identifiers name KIVPBinary is kept in a binary file, references
// cross between binary and text groups, and a fresh process restores what was stored.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "binary_group_file.h"
#include "binary_group_fixture.h"
#include "child_process.h"
#include "kivp/errors.h"
#include "kivp/framework_entry.h"
#include "kivp/id_assigner.h"
#include "kivp/persistent_id.h"
#include "kivp/storage_mgr.h"
#include "text_group_file.h"

namespace {

using std::chrono::seconds;

class BinaryStoreRestoreTest : public BinaryGroupFileTest {
 protected:
  KIVPPersistentStorageMgr* psm() { return kivpPersistentStorageMgr; }
  GroupThing* Restore(const std::string& idString) {
    return dynamic_cast<GroupThing*>(psm()->kivpRestoreObjectFromIdString(ev_, idString.c_str()));
  }
};

// The graph a0 -> t0 -> a1 -> (none): a0 and a1 in the binary group "a", t0 in the text
// group "t". The child, forked before any of it existed, restores a0.
TEST_F(BinaryStoreRestoreTest, BinaryAndTextGroupsReferringToEachOtherRestoreInAFreshProcess) {
  const std::string a0 = IdOf("a", 0), a1 = IdOf("a", 1), t0 = IdOf("t", 0, kTextManager);
  ChildProcess child([&](const ProcessChannel& channel) {
    if (channel.Receive(seconds(30)) != 'g') return 10;
    Environment ev;
    auto* first = dynamic_cast<GroupThing*>(
        kivpPersistentStorageMgr->kivpRestoreObjectFromIdString(&ev, a0.c_str()));
    if (kivEnvHasException(&ev) || first == nullptr) return 11;
    auto* second = dynamic_cast<GroupThing*>(first->link);
    auto* third = second != nullptr ? dynamic_cast<GroupThing*>(second->link) : nullptr;
    if (second == nullptr || third == nullptr) return 12;
    if (first->number != -1 || first->text != "first" || first->real != 1e-300 ||
        second->number != 2 || second->text != "second" || third->number != 2147483647 ||
        third->real != 0.125 || third->link != nullptr) {
      return 13;
    }
    if (FindInMemory(t0) != second || FindInMemory(a1) != third) return 14;
    return 0;
  });
  ASSERT_TRUE(child.started());

  GroupThing* first = MakeIn("a", 0, -1, "first", 1e-300);
  GroupThing* second = MakeIn("t", 0, 2, "second", 0, kTextManager);
  GroupThing* third = MakeIn("a", 1, 2147483647, "third", 0.125);
  first->link = second;
  second->link = third;
  psm()->kivpStoreObject(ev_, first);
  ASSERT_TRUE(NothingRaised(ev_));

  const std::string binary = Bytes("a");
  std::optional<BinaryGroupFile> file = ParseBinaryGroupFile(binary);
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(file->managerClass, "KIVPBinary");
  EXPECT_FALSE(ParseTextGroupFile(binary).has_value());
  ASSERT_EQ(file->entries.size(), 2u);
  std::optional<GroupThingRecord> record = ParseBinaryGroupThingRecord(binary, file->entries[0]);
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->linkTag, 'P');
  EXPECT_EQ(record->link, t0);
  // A persistent reference is 'P', the id string's length in 4 bytes, the id string.
  const BinaryGroupEntry& entry = file->entries[0];
  std::string reference = "P" + BinaryString(t0);
  EXPECT_EQ(binary.substr(static_cast<size_t>(entry.start + entry.len) - reference.size(),
                          reference.size()),
            reference);
  std::optional<TextGroupFile> text = ParseTextGroupFile(Bytes("t"));
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(ParseGroupThingRecord(Bytes("t"), text->entries[0])->link, a1);

  ASSERT_TRUE(child.channel().Send('g'));
  EXPECT_EQ(child.Wait(seconds(60)), 0);
}

// How an application makes a new group binary: it names KIVPBinary on the identifier of
// the group's first object; objects made near it take the name along.
TEST_F(BinaryStoreRestoreTest, NewGroupIsBinaryWhenItsFirstObjectsIdentifierNamesKIVPBinary) {
  ScopedEnvironmentVariable persist("KIVP_PERSIST", dir_.path().c_str());
  RegisterGroupThing();
  auto* assigner = kivCreateInstanceOf<KIVPIdAssigner>(KIVPIdAssignerNewClass(2, 1));
  auto* first = kivCreateInstanceOf<GroupThing>(GroupThingNewClass(1, 0));
  auto* second = kivCreateInstanceOf<GroupThing>(GroupThingNewClass(1, 0));
  first->kivpInitNextAvail(ev_, assigner);
  ASSERT_TRUE(NothingRaised(ev_));
  first->kivpGetPersistentId(ev_)->kivpSetIOGroupMgrClassName(ev_, "KIVPBinary");
  second->kivpInitNearObject(ev_, first);
  ASSERT_TRUE(NothingRaised(ev_));
  first->number = 1;
  second->number = 2;
  char idString[KIVP_ID_BUFFER_SIZE];
  std::string secondId = second->kivpGetPersistentIdString(ev_, idString);
  char groupName[KIVP_ID_BUFFER_SIZE];
  std::string group = first->kivpGetPersistentId(ev_)->kivpGetIOGroupName(ev_, groupName);
  EXPECT_EQ(secondId.rfind("KIVPBinary:", 0), 0u) << secondId;
  psm()->kivpStoreObject(ev_, first);
  ASSERT_TRUE(NothingRaised(ev_));

  std::string path = dir_.File(group.substr(group.rfind('\\') + 1));
  EXPECT_EQ(BinaryNumbersByOffset(ReadFileBytes(path)),
            (std::map<int64_t, int64_t>{{0, 1}, {1, 2}}));
  kivDestroyObject(first);
  kivDestroyObject(second);
  kivDestroyObject(assigner);
  GroupThing* restored = Restore(secondId);
  ASSERT_TRUE(NothingRaised(ev_));
  ASSERT_NE(restored, nullptr);
  EXPECT_EQ(restored->number, 2);
  ForgetGroup(group);
}

TEST_F(BinaryStoreRestoreTest, RestoredPartOfABinaryGroupStoresBackWithoutLosingTheRest) {
  for (int32_t i = 0; i < 3; ++i) MakeIn("g", i, 10 + i, "thing " + std::to_string(i));
  psm()->kivpStoreObject(ev_, FindInMemory(IdOf("g", 0)));
  ASSERT_TRUE(NothingRaised(ev_));
  Forget("g");

  for (bool compact : {false, true}) {
    SCOPED_TRACE(compact ? "full rewrite" : "appending");
    GroupThing* one = Restore(IdOf("g", 1));
    ASSERT_TRUE(NothingRaised(ev_));
    ASSERT_NE(one, nullptr);
    EXPECT_TRUE(dynamic_cast<GroupThing*>(FindInMemory(IdOf("g", 2)))
                    ->kivpCheckState(ev_, KIVP_STATE_UNSTABLE));
    one->number += 100;
    if (compact) one->kivpMarkForCompaction(ev_);
    psm()->kivpStoreObject(ev_, one);
    ASSERT_TRUE(NothingRaised(ev_));
    Forget("g");
  }
  EXPECT_EQ(BinaryNumbersByOffset(Bytes("g")),
            (std::map<int64_t, int64_t>{{0, 10}, {1, 211}, {2, 12}}));
  for (int32_t i = 0; i < 3; ++i) {
    GroupThing* thing = Restore(IdOf("g", i));
    ASSERT_TRUE(NothingRaised(ev_));
    ASSERT_NE(thing, nullptr);
    EXPECT_EQ(thing->text, "thing " + std::to_string(i));
  }
}

TEST_F(BinaryStoreRestoreTest, ExistenceAndDeletionWorkOnTheBinaryFile) {
  GroupThing* zero = MakeIn("g", 0, 1);
  MakeIn("g", 1, 2);
  ScopedId zeroId(IdOf("g", 0));
  ScopedId oneId(IdOf("g", 1));
  psm()->kivpStoreObject(ev_, zero);
  ASSERT_TRUE(NothingRaised(ev_));
  EXPECT_TRUE(psm()->kivpObjectExists(ev_, zeroId.get()));

  psm()->kivpDeleteObject(ev_, zeroId.get());
  ASSERT_TRUE(NothingRaised(ev_));
  EXPECT_EQ(FindInMemory(IdOf("g", 0)), nullptr);
  EXPECT_FALSE(psm()->kivpObjectExists(ev_, zeroId.get()));
  EXPECT_TRUE(psm()->kivpObjectExists(ev_, oneId.get()));
  std::optional<BinaryGroupFile> file = ParseBinaryGroupFile(Bytes("g"));
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(file->entries[0].flag, 32768u);

  Forget("g");
  EXPECT_EQ(Restore(IdOf("g", 0)), nullptr);
  EXPECT_TRUE(Raised(ev_, KIVP_FRAMEWORK_ERROR, KIVP_ERR_OBJECT_NOT_IN_GROUP));
  kivEnvClearException(ev_);
  GroupThing* restored = Restore(IdOf("g", 1));
  ASSERT_NE(restored, nullptr);
  EXPECT_EQ(restored->number, 2);
}

}  // namespace
