// Two real processes read one object N of a group, each places new objects near it (so
// both give them the same offsets) and stores, one after the other, with each group
// manager. The later store moves its new objects to free offsets: both processes' objects
// survive under distinct identifiers, every reference names its own process's object, with
// KIVP_CONFLICTS=1 too, and the documented retry after KIVP_ERR_OBJECT_CHANGED_ELSEWHERE keeps
// both.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "child_process.h"
#include "kivp/errors.h"
#include "kivp/framework_entry.h"
#include "kivp/storage_manager.h"
#include "manager_fixture.h"

namespace {

using std::chrono::seconds;

constexpr int32_t kNearNumber = 7;  // N's number, at offset 0
constexpr int32_t kTask = 100;      // a process's new object: kTask + its number (1 or 2)
constexpr int32_t kReferrer = 200;  // the new object referring to it: kReferrer + number
constexpr int32_t kPartner = 400;   // a new object of the second group: kPartner + number

// What each process places near N and stores.
enum class Shape {
  kOwnReferrer,  // a task and a new referrer to it, both near N; stores the referrer
  kSharedHead,   // a task put at the head of N's chain (N changed by both); stores N
  kOtherGroup,   // a task referred to by the process's own object of a second group
  kCycle,        // a task and a new object near the second group's N refer to each other
  // Told to store, reads the head of a chain afresh and puts its task there: N itself (its
  // copy destroyed first), or the second group's object at 0. The later process reads the
  // earlier one's task at the offset its own still has.
  kRereadHead,
  kRereadOtherHead,
};

struct PlacementCase {
  const char* name;
  Shape shape;
  const char* conflicts;  // KIVP_CONFLICTS in both processes
  bool secondFirst;       // process 2 stores before process 1
  bool synced = false;    // KIVP_SYNC=1: the groups of a store are forced and switched together
};

const PlacementCase kPlacementCases[] = {
    {"OwnReferrer", Shape::kOwnReferrer, nullptr, false},
    {"OwnReferrerOtherOrder", Shape::kOwnReferrer, nullptr, true},
    {"OwnReferrerConflictsChecked", Shape::kOwnReferrer, "1", false},
    {"SharedHead", Shape::kSharedHead, nullptr, false},
    {"SharedHeadOtherOrder", Shape::kSharedHead, nullptr, true},
    {"SharedHeadRetried", Shape::kSharedHead, "1", false},
    {"SharedHeadRetriedOtherOrder", Shape::kSharedHead, "1", true},
    {"OtherGroup", Shape::kOtherGroup, nullptr, false},
    {"OtherGroupConflictsChecked", Shape::kOtherGroup, "1", true},
    {"Cycle", Shape::kCycle, nullptr, false},
    {"CycleOtherOrder", Shape::kCycle, "1", true},
    {"RereadHead", Shape::kRereadHead, nullptr, false},
    {"RereadHeadConflictsChecked", Shape::kRereadHead, "1", true},
    {"RereadOtherHead", Shape::kRereadOtherHead, nullptr, false},
    {"RereadOtherHeadConflictsChecked", Shape::kRereadOtherHead, "1", true},
    {"SharedHeadRetriedSynced", Shape::kSharedHead, "1", false, true},
    {"OtherGroupSynced", Shape::kOtherGroup, nullptr, false, true},
    {"CycleSynced", Shape::kCycle, "1", false, true},
};

TestRecord* RestoreIn(Environment* ev, const std::string& idString) {
  return dynamic_cast<TestRecord*>(
      kivpPersistentStorageMgr->kivpRestoreObjectFromIdString(ev, idString.c_str()));
}

TestRecord* NewNear(Environment* ev, KIVPPersistentObject* near, int32_t number) {
  auto* made = kivCreateInstanceOf<TestRecord>(TestRecordNewClass(1, 0));
  made->number = number;
  made->kivpInitNearObject(ev, near);
  return made;
}

int32_t NumberOf(KIVObject* object) {
  auto* record = dynamic_cast<TestRecord*>(object);
  return record != nullptr ? record->number : -1;
}

class NearPlacementTest : public ManagerTest {
 protected:
  // The processes read the group at the same time: an open that finds the file held tries
  // again at once.
  ScopedEnvironmentVariable retry_{"KIVP_RETRY", "1000000"};
  ScopedEnvironmentVariable pause_{"KIVP_RETRYI", "-1"};

  // Process p's part of case c on groups g and h: places its objects, sends the offset its
  // task got, stores when told to and sends 'd', or 'r' when it had to restore N afresh and
  // try again after KIVP_ERR_OBJECT_CHANGED_ELSEWHERE. A nonzero result names the step that failed.
  int Place(const ProcessChannel& channel, int32_t p, const PlacementCase& c, const std::string& g,
            const std::string& h) {
    ScopedEnvironmentVariable conflicts("KIVP_CONFLICTS", c.conflicts);
    ScopedEnvironmentVariable sync("KIVP_SYNC", c.synced ? "1" : "0");
    Environment ev;
    TestRecord* near = RestoreIn(&ev, IdString(g, 0));
    if (kivEnvHasException(&ev) || near == nullptr) return 20;
    TestRecord* task = NewNear(&ev, near, kTask + p);
    KIVPPersistentObject* stored = nullptr;
    switch (c.shape) {
      case Shape::kOwnReferrer: {
        TestRecord* referrer = NewNear(&ev, near, kReferrer + p);
        referrer->link = task;
        stored = referrer;
        break;
      }
      case Shape::kSharedHead:
        task->link = near->link;
        near->link = task;
        stored = near;
        break;
      case Shape::kOtherGroup: {
        TestRecord* mine = RestoreIn(&ev, IdString(h, p));
        if (kivEnvHasException(&ev) || mine == nullptr) return 21;
        mine->link = task;
        stored = mine;
        break;
      }
      case Shape::kCycle: {
        TestRecord* otherNear = RestoreIn(&ev, IdString(h, 0));
        if (kivEnvHasException(&ev) || otherNear == nullptr) return 22;
        TestRecord* partner = NewNear(&ev, otherNear, kPartner + p);
        partner->link = task;
        task->link = partner;
        stored = task;
        break;
      }
      case Shape::kRereadHead:
      case Shape::kRereadOtherHead:
        break;
    }
    if (kivEnvHasException(&ev)) return 23;
    if (!channel.Send(static_cast<char>('0' + task->kivpGetGroupOffset(&ev)))) return 24;
    if (channel.Receive(seconds(60)) != 's') return 25;
    if (c.shape == Shape::kRereadHead || c.shape == Shape::kRereadOtherHead) {
      TestRecord* head = near;
      if (c.shape == Shape::kRereadHead) {
        kivDestroyObject(near);
        head = RestoreIn(&ev, IdString(g, 0));
      } else {
        head = RestoreIn(&ev, IdString(h, 0));
      }
      if (kivEnvHasException(&ev) || head == nullptr) return 29;
      task->link = head->link;
      head->link = task;
      stored = head;
    }
    kivpPersistentStorageMgr->kivpStoreObject(&ev, stored);
    char outcome = 'd';
    if (c.shape == Shape::kSharedHead &&
        kivpExceptionPending(&ev, KIVP_FRAMEWORK_ERROR, KIVP_ERR_OBJECT_CHANGED_ELSEWHERE)) {
      // What the guide says to do: restore the object afresh and try again.
      kivEnvClearException(&ev);
      kivDestroyObject(near);
      near = RestoreIn(&ev, IdString(g, 0));
      if (kivEnvHasException(&ev) || near == nullptr) return 26;
      task->link = near->link;
      near->link = task;
      kivpPersistentStorageMgr->kivpStoreObject(&ev, near);
      outcome = 'r';
    }
    if (kivEnvHasException(&ev)) return 27;
    return channel.Send(outcome) ? 0 : 28;
  }

  // The offsets of the live objects of the group by the number each holds.
  std::map<int64_t, int64_t> OffsetsByNumber(const std::string& group) {
    std::map<int64_t, int64_t> offsets;
    for (const auto& [offset, number] : StoredFormat().NumbersByOffset(StoredBytes(group))) {
      EXPECT_EQ(offsets.count(number), 0U) << "number " << number << " stored twice";
      offsets[number] = offset;
    }
    return offsets;
  }

  // The number of the object the live object with number refers to.
  int32_t LinkOf(const std::string& group, const std::map<int64_t, int64_t>& offsets,
                 int32_t number) {
    auto found = offsets.find(number);
    if (found == offsets.end()) return -2;
    TestRecord* object = RestoreIn(ev_, IdString(group, static_cast<int32_t>(found->second)));
    EXPECT_TRUE(NothingRaised(ev_));
    return object != nullptr ? NumberOf(object->link) : -3;
  }
};

TEST_P(NearPlacementTest, ObjectsTwoProcessesPlaceNearOneObjectAllSurvive) {
  // Each case stores its groups before it forks the processes, which a RADOS client does
  // not survive; tests/rados/rados_store_test.cpp places near one object from two
  // processes in the pool.
  if (manager_ == kRadosManager) GTEST_SKIP() << "forks after this process used the cluster";
  for (const PlacementCase& c : kPlacementCases) {
    SCOPED_TRACE(c.name);
    const std::string g = std::string("g") + c.name;
    const std::string h = std::string("h") + c.name;
    Make(g, 0, kNearNumber, "near");
    kivpPersistentStorageMgr->kivpStoreObject(ev_, FindInMemory(IdString(g, 0)));
    for (int32_t i = 0; i < 3; ++i) Make(h, i, 300 + i, "of the second group");
    kivpPersistentStorageMgr->kivpStoreObject(ev_, FindInMemory(IdString(h, 0)));
    ASSERT_TRUE(NothingRaised(ev_));
    Forget(g);
    Forget(h);

    ChildProcess one([&](const ProcessChannel& channel) { return Place(channel, 1, c, g, h); });
    ChildProcess two([&](const ProcessChannel& channel) { return Place(channel, 2, c, g, h); });
    ASSERT_TRUE(one.started());
    ASSERT_TRUE(two.started());
    // Both gave their task the same offset.
    EXPECT_EQ(one.channel().Receive(seconds(30)), '1');
    EXPECT_EQ(two.channel().Receive(seconds(30)), '1');
    ChildProcess& first = c.secondFirst ? two : one;
    ChildProcess& second = c.secondFirst ? one : two;
    const int32_t firstNumber = c.secondFirst ? 2 : 1;
    const int32_t secondNumber = 3 - firstNumber;
    ASSERT_TRUE(first.channel().Send('s'));
    EXPECT_EQ(first.channel().Receive(seconds(60)), 'd');
    ASSERT_TRUE(second.channel().Send('s'));
    const bool retried = c.shape == Shape::kSharedHead && c.conflicts != nullptr;
    EXPECT_EQ(second.channel().Receive(seconds(60)), retried ? 'r' : 'd');
    EXPECT_EQ(one.Wait(seconds(60)), 0);
    EXPECT_EQ(two.Wait(seconds(60)), 0);

    std::map<int64_t, int64_t> inG = OffsetsByNumber(g);
    std::map<int64_t, int64_t> inH = OffsetsByNumber(h);
    // N stays at 0, the first store's task at the offset both gave theirs.
    EXPECT_EQ(inG[kNearNumber], 0);
    EXPECT_EQ(inG[kTask + firstNumber], 1);
    EXPECT_EQ(inG.count(kTask + secondNumber), 1U);
    for (int32_t p : {1, 2}) {
      SCOPED_TRACE("process " + std::to_string(p));
      switch (c.shape) {
        case Shape::kOwnReferrer:
          EXPECT_EQ(inG.size(), 5U);
          EXPECT_EQ(LinkOf(g, inG, kReferrer + p), kTask + p);
          break;
        case Shape::kSharedHead:
        case Shape::kRereadHead:
        case Shape::kRereadOtherHead:
          EXPECT_EQ(inG.size(), 3U);
          break;
        case Shape::kOtherGroup:
          EXPECT_EQ(inG.size(), 3U);
          EXPECT_EQ(LinkOf(h, inH, 300 + p), kTask + p);
          break;
        case Shape::kCycle:
          EXPECT_EQ(inG.size(), 3U);
          EXPECT_EQ(inH.size(), 5U);
          EXPECT_EQ(LinkOf(g, inG, kTask + p), kPartner + p);
          EXPECT_EQ(LinkOf(h, inH, kPartner + p), kTask + p);
          break;
      }
    }
    if (c.shape != Shape::kOwnReferrer && c.shape != Shape::kOtherGroup &&
        c.shape != Shape::kCycle) {
      // The chain: the later store's task first; after a retry or a fresh read, the earlier
      // one's too.
      std::vector<int32_t> chain;
      TestRecord* head = RestoreIn(ev_, IdString(c.shape == Shape::kRereadOtherHead ? h : g, 0));
      ASSERT_TRUE(NothingRaised(ev_));
      ASSERT_NE(head, nullptr);
      for (KIVObject* at = head->link; at != nullptr && chain.size() < 5;
           at = dynamic_cast<TestRecord*>(at)->link) {
        chain.push_back(NumberOf(at));
      }
      std::vector<int32_t> expected = {kTask + secondNumber};
      if (retried || c.shape != Shape::kSharedHead) expected.push_back(kTask + firstNumber);
      EXPECT_EQ(chain, expected);
    }
    Forget(g);
    Forget(h);
  }
}

INSTANTIATE_TEST_SUITE_P(Processes, NearPlacementTest, testing::ValuesIn(kAllManagers),
                         ManagerName);

}  // namespace
