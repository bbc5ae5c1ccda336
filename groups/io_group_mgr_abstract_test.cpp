/*
 * Calls a bare base manager's operations one after another with one shared environment and checks
 * the plain answers. Listing live offsets is left out, since the base raises an exception there.
 */
#include "kivp/io_group_mgr_abstract.h"

#include <gtest/gtest.h>

#include <memory>

#include "kiv/owned.h"
#include "kivp/persistent_id.h"
#include "kivp/persistent_object.h"

namespace {

template <typename T>
KIVOwned<T> Make(KIVClass* cls) {
  KIVOwned<T> object(kivCreateInstanceOf<T>(cls));
  EXPECT_NE(object, nullptr);
  return object;
}

TEST(IOGroupMgrAbstractTest, EveryOperationAnswersNullFalseOrNothing) {
  KIVOwned<KIVPIOGroupMgrAbstract> manager =
      Make<KIVPIOGroupMgrAbstract>(KIVPIOGroupMgrAbstractNewClass(2, 1));
  // The base methods ignore the id and the object; the object's state is looked at again at the
  // end.
  KIVOwned<KIVPPersistentId> id = Make<KIVPPersistentId>(KIVPPersistentIdNewClass(2, 1));
  KIVOwned<KIVPPersistentObject> object =
      Make<KIVPPersistentObject>(KIVPPersistentObjectNewClass(2, 1));
  Environment ev;
  manager->kivpNewMediaInterface(&ev, "medium");
  EXPECT_EQ(manager->kivpGetMediaInterface(&ev), nullptr);
  EXPECT_EQ(manager->kivpInstantiateMediaInterface(&ev), nullptr);
  EXPECT_FALSE(manager->kivpWriteGroup(&ev, object.get()));
  EXPECT_EQ(manager->kivpReadGroup(&ev, id.get()), nullptr);
  manager->kivpReadObjectData(&ev, object.get());
  EXPECT_FALSE(manager->kivpGroupExists(&ev, "medium"));
  EXPECT_FALSE(manager->kivpObjectInGroup(&ev, id.get()));
  EXPECT_FALSE(manager->kivpMediaFormatOk(&ev, "KIVPAscii"));
  manager->kivpDeleteObjectFromGroup(&ev, id.get());
  manager->kivpFreeMediaInterface(&ev);
  // The base methods called above never clear the environment, so an exception raised by any of
  // them would still be pending here.
  EXPECT_FALSE(kivEnvHasException(&ev));
  // Reading no data leaves the object as it was.
  EXPECT_TRUE(object->kivpCheckState(&ev, KIVP_STATE_UNDEFINED));
}

}  // namespace
