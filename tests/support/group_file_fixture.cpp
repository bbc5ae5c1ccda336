/*
 * Makes test objects in group files of a temporary directory and drives group managers on those
 * files, mostly directly and once through the storage manager. Each write or read uses a manager
 * of its own that lives for one scope. Group names handed out are remembered, and the end of the
 * test destroys whatever objects those groups still have in memory.
 */
#include "group_file_fixture.h"

#include <algorithm>
#include <climits>
#include <filesystem>
#include <utility>

#include "framework/framework_mutex.h"
#include "kiv/class.h"
#include "kivp/binary_group_mgr.h"
#include "kivp/framework_entry.h"
#include "kivp/io_group.h"
#include "kivp/name_space_mgr.h"
#include "kivp/storage_manager.h"

namespace {

// A fresh manager of the class that object's identifier names, on the object's group, for
// one scope.
class ManagerOf : public ManagedGroup {
 public:
  ManagerOf(Environment* ev, KIVPPersistentObject* object)
      : ManagedGroup(ev, Name(ev, object, true), Name(ev, object, false)) {}

 private:
  // Static because it runs while the base class's arguments are evaluated, before the object
  // exists. Returning a std::string copies the name before buffer goes out of scope.
  static std::string Name(Environment* ev, KIVPPersistentObject* object, bool managerClass) {
    char buffer[KIVP_ID_BUFFER_SIZE];
    KIVPPersistentId* id = object->kivpGetPersistentId(ev);
    return managerClass ? id->kivpGetIOGroupMgrClassName(ev, buffer)
                        : id->kivpGetIOGroupName(ev, buffer);
  }
};

}  // namespace

ManagedGroup::ManagedGroup(Environment* ev, const std::string& managerClass,
                           const std::string& mediumName) {
  // Called for its effect only: it creates the class object ahead of the lookup by name, which may
  // ask for KIVPBinary.
  KIVPBinaryNewClass(2, 1);
  manager_ = kivCreateInstanceOf<KIVPAscii>(kivLookupClassByName(managerClass.c_str()));
  // What opening the medium raises stays in ev, so WriteGroup, ReadGroup and ReadData check it
  // before they use the manager.
  if (manager_ != nullptr) manager_->kivpNewMediaInterface(ev, mediumName.c_str());
}

ManagedGroup::~ManagedGroup() {
  if (manager_ == nullptr) return;
  // A separate environment keeps the cleanup apart from an exception the test still holds in its
  // own.
  KIVLocalEnvironment ev;
  manager_->kivpFreeMediaInterface(ev);
  kivDestroyObject(manager_);
}

ScopedId::ScopedId(const std::string& idString)
    : id_(kivCreateInstanceOf<KIVPPersistentId>(KIVPPersistentIdNewClass(2, 1))) {
  KIVLocalEnvironment ev;
  id_->kivutSetIdString(ev, idString.c_str());
}

ScopedId::~ScopedId() { kivDestroyObject(id_); }

std::vector<KIVPPersistentObject*> ObjectsInMemory(const std::string& groupName) {
  std::vector<KIVPPersistentObject*> objects;
  if (kivpNameSpaceMgr == nullptr) return objects;
  // The group is looked up by identifier, not by name; offset 0 merely completes the form.
  ScopedId id("KIVPAscii:" + groupName + ":0");
  KIVLocalEnvironment ev;
  // Held until the return, so it covers both the lookup and the whole walk over the group.
  KIVPFrameworkLock lock;
  KIVPIOGroup* group = kivpNameSpaceMgr->kivpFindGroupById(ev, id.get());
  if (group == nullptr) return objects;
  Iterator* iterator = group->kivpNewIterator(ev);
  while (KIVObject* member = group->kivpNextObjectInGroup(ev, iterator)) {
    if (auto* object = dynamic_cast<KIVPPersistentObject*>(member)) objects.push_back(object);
  }
  group->kivpFreeIterator(ev, iterator);
  return objects;
}

void ForgetGroup(const std::string& groupName) {
  // The list is complete, its iterator freed and the lock released before the first object is
  // destroyed, so the group does not change under a walk. Pointers a test kept to these objects
  // dangle afterwards.
  for (KIVPPersistentObject* object : ObjectsInMemory(groupName)) kivDestroyObject(object);
}

GroupFileTest::GroupFileTest(std::string manager) : manager_(std::move(manager)) {}

void GroupFileTest::SetUp() {
  KIVPPersistentStorageMgr* psm = nullptr;
  KIVPNameSpaceMgr* nsm = nullptr;
  ASSERT_EQ(kivpInitPersistenceFW(&psm, &nsm), 0);
  RegisterTestRecord();
}

void GroupFileTest::TearDown() {
  // Runs before the fixture's members are destroyed, so the directory and the environment
  // variables are still in place.
  for (const std::string& group : groupsUsed_) ForgetGroup(group);
}

std::string GroupFileTest::GroupName(const std::string& name) {
  std::string path = dir_.File(name);
  // Only groups named through here are cleaned up by TearDown; the set absorbs repeated names.
  groupsUsed_.insert(path);
  return path;
}

// For a text fixture, offset 1 in group "a" gives "KIVPAscii:", the path of file a, then ":1".
// Building an identifier also enters the group for cleanup.
std::string GroupFileTest::IdString(const std::string& group, int32_t offset,
                                    const std::string& manager) {
  return (manager.empty() ? manager_ : manager) + ":" + GroupName(group) + ":" +
         std::to_string(offset);
}

TestRecord* GroupFileTest::Make(const std::string& group, int32_t offset, int32_t number,
                                const std::string& text, double real, const std::string& manager) {
  KIVLocalEnvironment ev;
  TestRecord* thing = NewTestRecord(ev, IdString(group, offset, manager), number, text, real);
  EXPECT_TRUE(NothingRaised(ev));
  return thing;
}

// The links run from group a to b and back to a, so following them from the first object crosses
// both files. Nothing is stored here; the caller does that.
TestRecord* GroupFileTest::MakeGraph(const std::string& managerOfB) {
  TestRecord* first = Make("a", 0, -1, "first", 1e-300);
  TestRecord* second = Make("b", 0, 2, "second", 0, managerOfB);
  TestRecord* third = Make("a", 1, INT32_MAX, "third", 0.125);
  first->link = second;
  second->link = third;
  return first;
}

// Reports by return value instead of gtest assertions. Only the first object is asked for by
// identifier, so the other two must arrive through the links. The order matters: 11 and 12 rule
// out null pointers before 13 reads the values.
int GroupFileTest::CheckRestoredGraph(const std::string& managerOfB) {
  KIVLocalEnvironment ev;
  auto* first = dynamic_cast<TestRecord*>(
      kivpPersistentStorageMgr->kivpRestoreObjectFromIdString(ev, IdString("a", 0).c_str()));
  if (kivEnvHasException(ev) || first == nullptr) return 11;
  auto* second = dynamic_cast<TestRecord*>(first->link);
  auto* third = second != nullptr ? dynamic_cast<TestRecord*>(second->link) : nullptr;
  if (second == nullptr || third == nullptr) return 12;
  if (first->number != -1 || first->text != "first" || first->real != 1e-300 ||
      second->number != 2 || second->text != "second" || third->number != INT32_MAX ||
      third->real != 0.125 || third->link != nullptr) {
    return 13;
  }
  for (TestRecord* thing : {first, second, third}) {
    if (!thing->kivpCheckState(ev, KIVP_STATE_STABLE)) return 14;
  }
  // Compares addresses: each link must lead to the very object registered under that identifier,
  // not to a second copy of it.
  if (FindInMemory(IdString("b", 0, managerOfB)) != second ||
      FindInMemory(IdString("a", 1)) != third) {
    return 15;
  }
  return 0;
}

void GroupFileTest::WriteGroup(KIVPPersistentObject* object) {
  ManagerOf manager(ev_, object);
  if (!kivEnvHasException(ev_)) manager->kivpWriteGroup(ev_, object);
}

// The object outlives the manager that read it and stays in memory until Forget or TearDown
// destroys it. Without readData, or when reading the group raised something, its data is left
// unread; ReadData can fetch it later.
KIVPPersistentObject* GroupFileTest::ReadGroup(const std::string& group, int32_t offset,
                                               bool readData, const std::string& manager) {
  ScopedId id(IdString(group, offset, manager));
  ManagedGroup managed(ev_, manager.empty() ? manager_ : manager, GroupName(group));
  if (kivEnvHasException(ev_)) return nullptr;
  KIVPPersistentObject* object = managed->kivpReadGroup(ev_, id.get());
  if (object != nullptr && readData && !kivEnvHasException(ev_)) {
    managed->kivpReadObjectData(ev_, object);
  }
  return object;
}

void GroupFileTest::ReadData(KIVPPersistentObject* object) {
  ManagerOf manager(ev_, object);
  if (!kivEnvHasException(ev_)) manager->kivpReadObjectData(ev_, object);
}

std::vector<std::string> GroupFileTest::DirectoryNames() {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
    names.push_back(entry.path().filename().string());
  }
  // Directory iteration order is unspecified, so sorting lets tests compare against a fixed list.
  std::sort(names.begin(), names.end());
  return names;
}
