// Provisional offsets: which initialisers leave an offset open to a move, what closes it,
// and what a move changes (the group's filing, the identifier, the group's last offset).
#include <gtest/gtest.h>

#include <string>

#include "kiv/owned.h"
#include "kivp/errors.h"
#include "kivp/framework_entry.h"
#include "kivp/io_group.h"
#include "kivp/persistent_id.h"
#include "kivp/persistent_object.h"
#include "objects/offset_moves.h"

namespace {

class PersistentObjectPlacementTest : public testing::Test {
 protected:
  void SetUp() override {
    KIVPPersistentStorageMgr* psm = nullptr;
    KIVPNameSpaceMgr* nsm = nullptr;
    ASSERT_EQ(kivpInitPersistenceFW(&psm, &nsm), 0);
  }
  void TearDown() override { kivEnvClearException(&ev_); }

  // A group name no other test uses.
  static std::string GroupName() {
    return std::string("placement\\") +
           testing::UnitTest::GetInstance()->current_test_info()->name();
  }

  KIVOwned<KIVPPersistentObject> NewObject() {
    return KIVOwned<KIVPPersistentObject>(
        kivCreateInstanceOf<KIVPPersistentObject>(KIVPPersistentObjectNewClass(2, 1)));
  }

  // An object given the identifier of this test's group at offset.
  KIVOwned<KIVPPersistentObject> GivenAt(int32_t offset) {
    KIVOwned<KIVPPersistentId> id(
        kivCreateInstanceOf<KIVPPersistentId>(KIVPPersistentIdNewClass(2, 1)));
    std::string idString = "KIVPAscii:" + GroupName() + ":" + std::to_string(offset);
    EXPECT_EQ(id->kivutSetIdString(&ev_, idString.c_str()), 0);
    KIVOwned<KIVPPersistentObject> object = NewObject();
    object->kivpInitGivenId(&ev_, id.get());
    EXPECT_FALSE(kivEnvHasException(&ev_));
    return object;
  }

  KIVOwned<KIVPPersistentObject> NearTo(KIVPPersistentObject* near) {
    KIVOwned<KIVPPersistentObject> object = NewObject();
    object->kivpInitNearObject(&ev_, near);
    EXPECT_FALSE(kivEnvHasException(&ev_));
    return object;
  }

  std::string IdString(KIVPPersistentObject* object) {
    char buffer[KIVP_ID_BUFFER_SIZE];
    return object->kivpGetPersistentIdString(&ev_, buffer);
  }

  Environment ev_;
};

TEST_F(PersistentObjectPlacementTest, OnlyAnOffsetTheLibraryChoseIsProvisionalUntilARecordExists) {
  KIVOwned<KIVPPersistentObject> given = GivenAt(4);
  EXPECT_FALSE(given->kivpOffsetProvisional(&ev_));
  KIVOwned<KIVPPersistentObject> near = NearTo(given.get());
  EXPECT_TRUE(near->kivpOffsetProvisional(&ev_));
  // A record written (or read) makes the offset the object's for good; one put back as
  // none (a store rolled back) opens it again.
  near->kivpSetRecordDigest(&ev_, KIVPRecordDigest{1, 2});
  EXPECT_FALSE(near->kivpOffsetProvisional(&ev_));
  near->kivpSetRecordDigest(&ev_, std::nullopt);
  EXPECT_TRUE(near->kivpOffsetProvisional(&ev_));
  // An object given an identifier afterwards has it for good.
  KIVOwned<KIVPPersistentId> id(
      kivCreateInstanceOf<KIVPPersistentId>(KIVPPersistentIdNewClass(2, 1)));
  id->kivutSetIdId(&ev_, near->kivpGetPersistentId(&ev_));
  near->kivpInitGivenId(&ev_, id.get());
  ASSERT_FALSE(kivEnvHasException(&ev_));
  EXPECT_FALSE(near->kivpOffsetProvisional(&ev_));
  EXPECT_FALSE(NewObject()->kivpOffsetProvisional(&ev_));
}

TEST_F(PersistentObjectPlacementTest, AMoveRefilesTheObjectAndRaisesTheLastOffset) {
  KIVOwned<KIVPPersistentObject> given = GivenAt(4);
  KIVOwned<KIVPPersistentObject> near = NearTo(given.get());
  KIVPIOGroup* group = given->kivpGetIOGroup(&ev_);
  ASSERT_EQ(near->kivpGetGroupOffset(&ev_), 5);
  uint64_t moves = kivpOffsetMoveCount();
  near->kivpMoveToOffset(&ev_, 9);
  ASSERT_FALSE(kivEnvHasException(&ev_));
  EXPECT_EQ(IdString(near.get()), "KIVPAscii:" + GroupName() + ":9");
  EXPECT_EQ(group->kivpFindByKey(&ev_, 9), near.get());
  EXPECT_EQ(group->kivpFindByKey(&ev_, 5), nullptr);
  EXPECT_EQ(group->kivpGetLastOffset(&ev_), 9);
  EXPECT_EQ(kivpOffsetMoveCount(), moves + 1);
  EXPECT_TRUE(near->kivpOffsetProvisional(&ev_));
  // The next near placement starts above the offset moved to.
  KIVOwned<KIVPPersistentObject> next = NearTo(given.get());
  EXPECT_EQ(next->kivpGetGroupOffset(&ev_), 10);
}

TEST_F(PersistentObjectPlacementTest, AMoveOntoATakenOffsetOrOfAGivenOffsetChangesNothing) {
  KIVOwned<KIVPPersistentObject> given = GivenAt(4);
  KIVOwned<KIVPPersistentObject> near = NearTo(given.get());
  uint64_t moves = kivpOffsetMoveCount();
  struct Case {
    KIVPPersistentObject* object;
    int32_t offset;
    int32_t code;
  };
  const Case cases[] = {
      {near.get(), 4, KIVP_ERR_GROUP_REFUSED_OBJECT},
      {given.get(), 7, KIVP_ERR_OBJECT_UNDEFINED},
  };
  for (const Case& c : cases) {
    std::string before = IdString(c.object);
    c.object->kivpMoveToOffset(&ev_, c.offset);
    EXPECT_TRUE(kivpExceptionPending(&ev_, KIVP_FRAMEWORK_ERROR, c.code)) << before;
    kivEnvClearException(&ev_);
    EXPECT_EQ(IdString(c.object), before);
  }
  KIVPIOGroup* group = given->kivpGetIOGroup(&ev_);
  EXPECT_EQ(group->kivpFindByKey(&ev_, 4), given.get());
  EXPECT_EQ(group->kivpFindByKey(&ev_, 5), near.get());
  EXPECT_EQ(group->kivpGetLastOffset(&ev_), 5);
  EXPECT_EQ(kivpOffsetMoveCount(), moves);
}

}  // namespace
