// Two real processes share one group, with each group manager. Process A restores objects
// 7 and 8; then process B restores object 7, changes it and stores it; then A stores. An
// object A did not change never undoes B's store; when both changed object 7, A's later
// store wins, unless KIVP_CONFLICTS=1 makes it fail with KIVP_ERR_OBJECT_CHANGED_ELSEWHERE, writing
// nothing of the group, so that A can restore object 7 afresh and try again.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "child_process.h"
#include "kivp/errors.h"
#include "kivp/framework_entry.h"
#include "kivp/storage_manager.h"
#include "manager_fixture.h"

namespace {

using std::chrono::seconds;

constexpr int32_t kObjects = 10;
constexpr int32_t kByB = 700;  // what B gives object 7
constexpr int32_t kByA = 900;  // what A adds to the objects it changes

struct StaleCase {
  const char* name;
  bool aChangesSeven;
  bool aChangesEight;
  const char* conflicts;  // KIVP_CONFLICTS in A
  bool refused;           // A's store fails with KIVP_ERR_OBJECT_CHANGED_ELSEWHERE
};

const StaleCase kStaleCases[] = {
    {"OtherObjectChanged", false, true, nullptr, false},
    {"OtherObjectChangedConflictsRefused", false, true, "1", false},
    {"NothingChanged", false, false, "1", false},
    {"BothChangedLaterStoreWins", true, true, nullptr, false},
    {"BothChangedConflictsRefused", true, true, "1", true},
};

class StaleCopyTest : public ManagerTest {
 protected:
  TestRecord* Restore(const std::string& group, int32_t offset) {
    auto* thing = dynamic_cast<TestRecord*>(kivpPersistentStorageMgr->kivpRestoreObjectFromIdString(
        ev_, IdString(group, offset).c_str()));
    EXPECT_TRUE(NothingRaised(ev_));
    EXPECT_NE(thing, nullptr);
    return thing;
  }
  std::map<int64_t, int64_t> Numbers(const std::string& group) {
    return StoredFormat().NumbersByOffset(StoredBytes(group));
  }
};

TEST_P(StaleCopyTest, AStoreNeverUndoesAnotherProcessesStoreOfAnObjectItDidNotChange) {
  KIVP_SKIP_IF_RADOS_USED(manager_);
  // B of every case starts with nothing of the group in memory, and before this process
  // used any server (a RADOS client does not survive a fork).
  std::vector<std::unique_ptr<ChildProcess>> bs;
  for (const StaleCase& stale : kStaleCases) {
    const std::string g = std::string("g") + stale.name;
    bs.push_back(std::make_unique<ChildProcess>([this, g](const ProcessChannel& channel) {
      if (channel.Receive(seconds(60)) != 'g') return 10;
      Environment ev;
      auto* seven = dynamic_cast<TestRecord*>(
          kivpPersistentStorageMgr->kivpRestoreObjectFromIdString(&ev, IdString(g, 7).c_str()));
      if (kivEnvHasException(&ev) || seven == nullptr || seven->number != 7) return 11;
      seven->number = kByB;
      kivpPersistentStorageMgr->kivpStoreObject(&ev, seven);
      if (kivEnvHasException(&ev)) return 12;
      return channel.Send('d') ? 0 : 13;
    }));
    ASSERT_TRUE(bs.back()->started());
  }
  for (size_t c = 0; c < bs.size(); ++c) {
    const StaleCase& stale = kStaleCases[c];
    ChildProcess& b = *bs[c];
    SCOPED_TRACE(stale.name);
    const std::string g = std::string("g") + stale.name;
    for (int32_t i = 0; i < kObjects; ++i) Make(g, i, i, "object " + std::to_string(i));
    kivpPersistentStorageMgr->kivpStoreObject(ev_, FindInMemory(IdString(g, 0)));
    ASSERT_TRUE(NothingRaised(ev_));
    Forget(g);

    TestRecord* seven = Restore(g, 7);
    TestRecord* eight = Restore(g, 8);
    ASSERT_NE(seven, nullptr);
    ASSERT_NE(eight, nullptr);
    ASSERT_TRUE(b.channel().Send('g'));
    ASSERT_EQ(b.channel().Receive(seconds(30)), 'd');
    ASSERT_EQ(b.Wait(seconds(30)), 0);
    std::string afterB = StoredBytes(g);
    ASSERT_FALSE(afterB.empty());

    {
      ScopedEnvironmentVariable conflicts("KIVP_CONFLICTS", stale.conflicts);
      if (stale.aChangesSeven) seven->number = kByA + 7;
      if (stale.aChangesEight) eight->number = kByA + 8;
      kivpPersistentStorageMgr->kivpStoreObject(ev_, eight);
    }

    std::map<int64_t, int64_t> expected;
    for (int32_t i = 0; i < kObjects; ++i) expected[i] = i;
    expected[7] = kByB;
    if (stale.refused) {
      EXPECT_TRUE(Raised(ev_, KIVP_FRAMEWORK_ERROR, KIVP_ERR_OBJECT_CHANGED_ELSEWHERE));
      kivEnvClearException(ev_);
      EXPECT_EQ(StoredBytes(g), afterB);  // nothing of the group was written
      // A restores B's version and changes that.
      Forget(g);
      seven = Restore(g, 7);
      ASSERT_NE(seven, nullptr);
      EXPECT_EQ(seven->number, kByB);
      seven->number = kByA + 7;
      kivpPersistentStorageMgr->kivpStoreObject(ev_, seven);
      EXPECT_TRUE(NothingRaised(ev_));
      expected[7] = kByA + 7;
    } else {
      EXPECT_TRUE(NothingRaised(ev_));
      if (stale.aChangesSeven) expected[7] = kByA + 7;  // the later store wins
      if (stale.aChangesEight) expected[8] = kByA + 8;
      if (!stale.aChangesSeven && !stale.aChangesEight) {
        EXPECT_EQ(StoredBytes(g), afterB);  // nothing to write
      }
    }
    EXPECT_EQ(Numbers(g), expected);
    Forget(g);
  }
}

INSTANTIATE_TEST_SUITE_P(Processes, StaleCopyTest, testing::ValuesIn(kAllManagers), ManagerName);

}  // namespace
