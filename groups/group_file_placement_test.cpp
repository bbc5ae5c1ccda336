// Settling placements before a group is written: only new objects whose provisional offsets
// the stored group has handed out move, lowest first, to the offsets above everything the
// stored group and memory have handed out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "groups/group_file_internal.h"
#include "kiv/owned.h"
#include "kivp/framework_entry.h"
#include "kivp/io_group.h"
#include "kivp/persistent_id.h"
#include "kivp/persistent_object.h"

namespace {

struct SettleCase {
  const char* name;
  int32_t ceiling;                // the highest offset the stored group handed out
  std::vector<int32_t> expected;  // the offsets of the objects made at 0, 1, 2, 3 afterwards
  int32_t lastOffset;             // the group's last offset afterwards
};

// The object at 0 is given its offset; those at 1, 2 and 3 are placed near it, and the one
// at 2 was stored already.
const SettleCase kSettleCases[] = {
    {"NewGroup", -1, {0, 1, 2, 3}, 3},
    {"NothingTaken", 0, {0, 1, 2, 3}, 3},
    {"SomeTaken", 2, {0, 4, 2, 3}, 4},
    {"AllTaken", 10, {0, 11, 2, 12}, 12},
};

TEST(GroupFilePlacementTest, OnlyProvisionalOffsetsTheStoredGroupHandedOutMove) {
  KIVPPersistentStorageMgr* psm = nullptr;
  KIVPNameSpaceMgr* nsm = nullptr;
  ASSERT_EQ(kivpInitPersistenceFW(&psm, &nsm), 0);
  for (const SettleCase& c : kSettleCases) {
    SCOPED_TRACE(c.name);
    Environment ev;
    KIVOwned<KIVPPersistentId> id(
        kivCreateInstanceOf<KIVPPersistentId>(KIVPPersistentIdNewClass(2, 1)));
    ASSERT_EQ(
        id->kivutSetIdString(&ev, (std::string("KIVPAscii:settle\\") + c.name + ":0").c_str()), 0);
    std::vector<KIVOwned<KIVPPersistentObject>> objects;
    for (int i = 0; i < 4; ++i) {
      objects.emplace_back(
          kivCreateInstanceOf<KIVPPersistentObject>(KIVPPersistentObjectNewClass(2, 1)));
      if (i == 0) {
        objects[0]->kivpInitGivenId(&ev, id.get());
      } else {
        objects[i]->kivpInitNearObject(&ev, objects[0].get());
      }
      ASSERT_FALSE(kivEnvHasException(&ev));
    }
    objects[2]->kivpSetRecordDigest(&ev, KIVPRecordDigest{3, 4, 5});
    KIVPIOGroup* group = objects[0]->kivpGetIOGroup(&ev);

    EXPECT_TRUE(kivp_group_file::SettlePlacements(&ev, group, c.ceiling));
    EXPECT_FALSE(kivEnvHasException(&ev));
    std::vector<int32_t> offsets;
    for (const auto& object : objects) {
      offsets.push_back(object->kivpGetGroupOffset(&ev));
      EXPECT_EQ(group->kivpFindByKey(&ev, offsets.back()), object.get());
    }
    EXPECT_EQ(offsets, c.expected);
    EXPECT_EQ(group->kivpGetLastOffset(&ev), c.lastOffset);
  }
}

TEST(GroupFilePlacementTest, TheHighestOffsetHandedOutCountsDeletedEntries) {
  const std::vector<TOCEntry> entries = {{3, 0, 100, 10}, {9, KIVP_TOC_DELETED, 110, 10}};
  EXPECT_EQ(kivp_group_file::HighestAssigned(4, entries), 9);
  EXPECT_EQ(kivp_group_file::HighestAssigned(12, entries), 12);
  EXPECT_EQ(kivp_group_file::HighestAssigned(-1, {}), -1);
}

}  // namespace
