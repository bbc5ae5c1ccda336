#include "group_file_fixture.h"

#include <algorithm>
#include <filesystem>

#include "framework/framework_mutex.h"
#include "kivp/framework_entry.h"
#include "kivp/io_group.h"
#include "kivp/name_space_mgr.h"

OpenGroup::OpenGroup(Environment* ev, const std::string& mediumName)
    : manager_(kivCreateInstanceOf<KIVPAscii>(KIVPAsciiNewClass(2, 1))) {
  manager_->kivpNewMediaInterface(ev, mediumName.c_str());
}

OpenGroup::~OpenGroup() {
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
  ScopedId id("KIVPAscii:" + groupName + ":0");
  KIVLocalEnvironment ev;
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
  for (KIVPPersistentObject* object : ObjectsInMemory(groupName)) kivDestroyObject(object);
}

void GroupFileTest::SetUp() {
  KIVPPersistentStorageMgr* psm = nullptr;
  KIVPNameSpaceMgr* nsm = nullptr;
  ASSERT_EQ(kivpInitPersistenceFW(&psm, &nsm), 0);
  RegisterGroupThing();
}

void GroupFileTest::TearDown() {
  for (const std::string& group : groupsUsed_) ForgetGroup(group);
}

std::string GroupFileTest::GroupName(const std::string& name) {
  std::string path = dir_.File(name);
  groupsUsed_.insert(path);
  return path;
}

std::string GroupFileTest::IdString(const std::string& group, int32_t offset) {
  return "KIVPAscii:" + GroupName(group) + ":" + std::to_string(offset);
}

GroupThing* GroupFileTest::Make(const std::string& group, int32_t offset, int32_t number,
                                const std::string& text, double real) {
  KIVLocalEnvironment ev;
  GroupThing* thing = NewGroupThing(ev, IdString(group, offset), number, text, real);
  EXPECT_TRUE(NothingRaised(ev));
  return thing;
}

void GroupFileTest::WriteGroup(KIVPPersistentObject* object) {
  char name[KIVP_ID_BUFFER_SIZE];
  object->kivpGetPersistentId(ev_)->kivpGetIOGroupName(ev_, name);
  OpenGroup manager(ev_, name);
  if (kivEnvHasException(ev_)) return;
  manager->kivpWriteGroup(ev_, object);
}

KIVPPersistentObject* GroupFileTest::ReadGroup(const std::string& group, int32_t offset,
                                               bool readData) {
  ScopedId id(IdString(group, offset));
  OpenGroup manager(ev_, GroupName(group));
  if (kivEnvHasException(ev_)) return nullptr;
  KIVPPersistentObject* object = manager->kivpReadGroup(ev_, id.get());
  if (object != nullptr && readData && !kivEnvHasException(ev_)) {
    manager->kivpReadObjectData(ev_, object);
  }
  return object;
}

void GroupFileTest::ReadData(KIVPPersistentObject* object) {
  char name[KIVP_ID_BUFFER_SIZE];
  object->kivpGetPersistentId(ev_)->kivpGetIOGroupName(ev_, name);
  OpenGroup manager(ev_, name);
  if (kivEnvHasException(ev_)) return;
  manager->kivpReadObjectData(ev_, object);
}

std::vector<std::string> GroupFileTest::DirectoryNames() {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}
