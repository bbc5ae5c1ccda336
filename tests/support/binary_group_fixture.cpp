/*
 * Drives group managers directly, without a storage manager in between. Each store or load takes
 * the manager class and group name from an identifier, opens a manager on that group for the
 * length of the call, and lets the scope's end free the medium and destroy the manager. Exceptions
 * from these calls gather in the fixture's environment, where the test looks for them.
 */
#include "binary_group_fixture.h"

#include "kiv/class.h"
#include "kivp/binary_group_mgr.h"

namespace {

// The manager class and group name of object's identifier.
void NamesOf(Environment* ev, KIVPPersistentObject* object, std::string* manager,
             std::string* group) {
  char buffer[KIVP_ID_BUFFER_SIZE];
  // Both names pass through the one buffer, so the first is copied into its string before the
  // second call reuses it.
  KIVPPersistentId* id = object->kivpGetPersistentId(ev);
  *manager = id->kivpGetIOGroupMgrClassName(ev, buffer);
  *group = id->kivpGetIOGroupName(ev, buffer);
}

}  // namespace

ManagedGroup::ManagedGroup(Environment* ev, const std::string& managerClass,
                           const std::string& mediumName) {
  // Comes before the lookup by name, so that a test can name this class without having created it.
  KIVPBinaryNewClass(2, 1);
  manager_ = kivCreateInstanceOf<KIVPAscii>(kivLookupClassByName(managerClass.c_str()));
  if (manager_ != nullptr) manager_->kivpNewMediaInterface(ev, mediumName.c_str());
}

ManagedGroup::~ManagedGroup() {
  if (manager_ == nullptr) return;
  // A separate environment keeps anything raised while freeing the medium out of the caller's,
  // which the test may still want to examine.
  KIVLocalEnvironment ev;
  manager_->kivpFreeMediaInterface(ev);
  kivDestroyObject(manager_);
}

std::string BinaryGroupFileTest::IdOf(const std::string& group, int32_t offset,
                                      const std::string& manager) {
  return manager + ":" + GroupName(group) + ":" + std::to_string(offset);
}

GroupThing* BinaryGroupFileTest::MakeIn(const std::string& group, int32_t offset, int32_t number,
                                        const std::string& text, double real,
                                        const std::string& manager) {
  // Uses its own environment, so that setting up an object leaves ev_ untouched.
  KIVLocalEnvironment ev;
  GroupThing* thing = NewGroupThing(ev, IdOf(group, offset, manager), number, text, real);
  EXPECT_TRUE(NothingRaised(ev));
  return thing;
}

void BinaryGroupFileTest::Store(KIVPPersistentObject* object) {
  std::string manager, group;
  NamesOf(ev_, object, &manager, &group);
  ManagedGroup managed(ev_, manager, group);
  // Stops if opening the medium raised something; managed still cleans up on the way out.
  if (kivEnvHasException(ev_)) return;
  managed->kivpWriteGroup(ev_, object);
}

KIVPPersistentObject* BinaryGroupFileTest::Load(const std::string& group, int32_t offset,
                                                bool readData, const std::string& manager) {
  ScopedId id(IdOf(group, offset, manager));
  ManagedGroup managed(ev_, manager, GroupName(group));
  if (kivEnvHasException(ev_)) return nullptr;
  KIVPPersistentObject* object = managed->kivpReadGroup(ev_, id.get());
  // A failed TOC read skips the data, yet a non-null object is returned even with an exception
  // pending, so callers need to look at ev_ as well.
  if (object != nullptr && readData && !kivEnvHasException(ev_)) {
    managed->kivpReadObjectData(ev_, object);
  }
  return object;
}

void BinaryGroupFileTest::LoadData(KIVPPersistentObject* object) {
  std::string manager, group;
  NamesOf(ev_, object, &manager, &group);
  ManagedGroup managed(ev_, manager, group);
  if (kivEnvHasException(ev_)) return;
  managed->kivpReadObjectData(ev_, object);
}
