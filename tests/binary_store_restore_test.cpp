// How a group comes to be kept in a binary file: the identifier of its first object names
// KIVPBinary. What stores and restores do on files of either format is in
// store_restore_test.cpp.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "group_file_fixture.h"
#include "group_file_format.h"
#include "kivp/framework_entry.h"
#include "kivp/id_assigner.h"
#include "kivp/persistent_id.h"
#include "kivp/storage_manager.h"

namespace {

using BinaryStoreRestoreTest = BinaryGroupFileTest;

// How an application makes a new group binary: it names KIVPBinary on the identifier of
// the group's first object; objects made near it take the name along.
TEST_F(BinaryStoreRestoreTest, NewGroupIsBinaryWhenItsFirstObjectsIdentifierNamesKIVPBinary) {
  KIVPPersistentStorageMgr* psm = kivpPersistentStorageMgr;
  ScopedEnvironmentVariable persist("KIVP_PERSIST", dir_.path().c_str());
  RegisterTestRecord();
  auto* assigner = kivCreateInstanceOf<KIVPIdAssigner>(KIVPIdAssignerNewClass(2, 1));
  auto* first = kivCreateInstanceOf<TestRecord>(TestRecordNewClass(1, 0));
  auto* second = kivCreateInstanceOf<TestRecord>(TestRecordNewClass(1, 0));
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
  psm->kivpStoreObject(ev_, first);
  ASSERT_TRUE(NothingRaised(ev_));

  std::string path = dir_.File(group.substr(group.rfind('\\') + 1));
  EXPECT_EQ(BinaryGroupFileFormat().NumbersByOffset(ReadFileBytes(path)),
            (std::map<int64_t, int64_t>{{0, 1}, {1, 2}}));
  kivDestroyObject(first);
  kivDestroyObject(second);
  kivDestroyObject(assigner);
  auto* restored =
      dynamic_cast<TestRecord*>(psm->kivpRestoreObjectFromIdString(ev_, secondId.c_str()));
  ASSERT_TRUE(NothingRaised(ev_));
  ASSERT_NE(restored, nullptr);
  EXPECT_EQ(restored->number, 2);
  ForgetGroup(group);
}

}  // namespace
