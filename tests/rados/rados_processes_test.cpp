// Several processes writing one group of the pool at once: no store loses another's
// update, no two new objects share an offset, and a writer killed in the middle of a store
// leaves the old version or the new one, never a mix, and holds the others up for its
// lease at most.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "kivp/errors.h"
#include "kivp/framework_entry.h"
#include "kivp/storage_manager.h"
#include "rados_fixture.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr int kProcesses = 4;
constexpr int kRounds = 12;
constexpr int kNewEvery = 3;  // a process places a new object every kNewEvery rounds

class RadosProcessesTest : public RadosTest {
 protected:
  TestRecord* Restore(Environment* ev, const std::string& group, int32_t offset) {
    return dynamic_cast<TestRecord*>(kivpPersistentStorageMgr->kivpRestoreObjectFromIdString(
        ev, IdString(group, offset).c_str()));
  }
  // Every live object of the group, restored afresh: number by offset (text kept in texts).
  std::map<int32_t, int32_t> Numbers(const std::string& group,
                                     std::map<int32_t, std::string>* texts = nullptr) {
    Forget(group);
    std::map<int32_t, int32_t> numbers;
    TestRecord* zero = Restore(ev_, group, 0);
    EXPECT_TRUE(NothingRaised(ev_));
    if (zero == nullptr) return numbers;
    for (KIVPPersistentObject* object : ObjectsInMemory(GroupName(group))) {
      int32_t offset = object->kivpGetGroupOffset(ev_);
      TestRecord* thing = Restore(ev_, group, offset);
      EXPECT_TRUE(NothingRaised(ev_)) << "offset " << offset;
      if (thing == nullptr) continue;
      numbers[offset] = thing->number;
      if (texts != nullptr) (*texts)[offset] = thing->text;
    }
    return numbers;
  }
};

// Each process owns one object and counts it up once a round, and now and then places a new
// object near its own; a placement that another process's store took first is made again,
// as the error says.
TEST_F(RadosProcessesTest, ProcessesStoringIntoOneGroupAtOnceLoseNoUpdateAndShareNoOffset) {
  KIVP_SKIP_IF_RADOS_USED(manager_);
  ScopedEnvironmentVariable retry("KIVP_RETRY", "60");
  ScopedEnvironmentVariable pause("KIVP_RETRYI", "0");
  std::vector<std::unique_ptr<ChildProcess>> children;
  for (int p = 1; p <= kProcesses; ++p) {
    children.push_back(std::make_unique<ChildProcess>([&, p](const ProcessChannel& channel) {
      if (channel.Receive(seconds(30)) != 'g') return 10;
      Environment ev;
      for (int round = 1; round <= kRounds; ++round) {
        ForgetGroup(GroupName("g"));
        TestRecord* own = Restore(&ev, "g", p);
        if (own == nullptr || kivEnvHasException(&ev)) return 11;
        own->number += 1;
        own->kivpSetDirty(&ev);
        kivpPersistentStorageMgr->kivpStoreObject(&ev, own);
        if (kivEnvHasException(&ev)) {
          std::fprintf(stderr, "process %d round %d: %s\n", p, round, kivpPendingMessage(&ev));
          return 12;
        }
        if (round % kNewEvery != 0) continue;
        for (int attempt = 0;; ++attempt) {
          if (attempt == 20) return 13;
          auto* placed = kivCreateInstanceOf<TestRecord>(TestRecordNewClass(1, 0));
          placed->kivpInitNearObject(&ev, own);
          placed->number = 1000 * p + round;
          placed->text = "placed";
          kivpPersistentStorageMgr->kivpStoreObject(&ev, placed);
          if (!kivpExceptionPending(&ev, KIVP_FRAMEWORK_ERROR, KIVP_ERR_OBJECT_CHANGED_ELSEWHERE)) {
            break;
          }
          // Taken meanwhile: made again near a freshly restored object.
          kivEnvClearException(&ev);
          kivDestroyObject(placed);
          ForgetGroup(GroupName("g"));
          own = Restore(&ev, "g", p);
          if (own == nullptr) return 14;
        }
        if (kivEnvHasException(&ev)) return 15;
      }
      return 0;
    }));
    ASSERT_TRUE(children.back()->started());
  }
  // The children were made before this process used the cluster.
  Make("g", 0, 0, "root");
  for (int p = 1; p <= kProcesses; ++p) Make("g", p, 0, "owner");
  kivpPersistentStorageMgr->kivpStoreObject(ev_, FindInMemory(IdString("g", 0)));
  ASSERT_TRUE(NothingRaised(ev_));
  Forget("g");
  for (auto& child : children) ASSERT_TRUE(child->channel().Send('g'));
  for (auto& child : children) EXPECT_EQ(child->Wait(seconds(240)), 0);

  std::map<int32_t, std::string> texts;
  std::map<int32_t, int32_t> numbers = Numbers("g", &texts);
  std::multiset<int32_t> placed;
  for (const auto& [offset, number] : numbers) {
    if (offset == 0) continue;
    if (offset <= kProcesses) {
      EXPECT_EQ(number, kRounds) << "the object of process " << offset << " lost an update";
    } else {
      EXPECT_EQ(texts[offset], "placed");
      placed.insert(number);
    }
  }
  std::multiset<int32_t> expected;
  for (int p = 1; p <= kProcesses; ++p) {
    for (int round = kNewEvery; round <= kRounds; round += kNewEvery)
      expected.insert(1000 * p + round);
  }
  EXPECT_EQ(placed, expected);
}

// A writer killed at some moment of its stores (each a rewrite of a sizeable group): the
// group reads as one complete store, and the next writer gets the lock within the lease.
TEST_F(RadosProcessesTest, AWriterKilledInTheMiddleOfAStoreLeavesOneCompleteVersion) {
  KIVP_SKIP_IF_RADOS_USED(manager_);
  constexpr int kObjects = 200;
  constexpr int kKills = 3;
  RadosSetting shortLease("lease=2");
  ScopedEnvironmentVariable retry("KIVP_RETRY", "20");
  ScopedEnvironmentVariable pause("KIVP_RETRYI", "0");
  // The writers are forked before this process uses the cluster; each starts when told.
  std::vector<std::unique_ptr<ChildProcess>> writers;
  for (int kill = 0; kill < kKills; ++kill) {
    writers.push_back(std::make_unique<ChildProcess>([&](const ProcessChannel& channel) {
      if (channel.Receive(seconds(120)) != 'g') return 9;
      Environment ev;
      TestRecord* zero = Restore(&ev, "g", 0);
      if (zero == nullptr) return 10;
      std::vector<TestRecord*> all;
      for (int32_t i = 0; i < kObjects; ++i) all.push_back(Restore(&ev, "g", i));
      if (kivEnvHasException(&ev)) return 11;
      bool told = false;
      for (int32_t round = 1;; ++round) {
        for (TestRecord* thing : all) {
          thing->number = round;
          thing->kivpSetDirty(&ev);  // every object dirty: a full rewrite
        }
        kivpPersistentStorageMgr->kivpStoreObject(&ev, zero);
        if (kivEnvHasException(&ev)) return 12;
        if (!told) told = channel.Send('s');
      }
    }));
    ASSERT_TRUE(writers.back()->started());
  }
  const std::string filler(300, 'x');
  for (int32_t i = 0; i < kObjects; ++i) Make("g", i, 0, filler);
  kivpPersistentStorageMgr->kivpStoreObject(ev_, FindInMemory(IdString("g", 0)));
  ASSERT_TRUE(NothingRaised(ev_));
  Forget("g");

  for (int kill = 0; kill < kKills; ++kill) {
    SCOPED_TRACE("kill " + std::to_string(kill));
    ChildProcess& writer = *writers[static_cast<size_t>(kill)];
    ASSERT_TRUE(writer.channel().Send('g'));
    ASSERT_EQ(writer.channel().Receive(seconds(60)), 's');
    std::this_thread::sleep_for(milliseconds(20 + 37 * kill));
    ASSERT_EQ(::kill(writer.pid(), SIGKILL), 0);
    EXPECT_EQ(writer.Wait(seconds(30)), 128 + SIGKILL);

    std::map<int32_t, int32_t> numbers = Numbers("g");
    ASSERT_EQ(numbers.size(), static_cast<size_t>(kObjects));
    std::set<int32_t> rounds;
    for (const auto& [offset, number] : numbers) rounds.insert(number);
    EXPECT_EQ(rounds.size(), 1u) << "a mix of stores";

    // The killed writer's lock, if it held one, lapses.
    auto* zero = dynamic_cast<TestRecord*>(FindInMemory(IdString("g", 0)));
    ASSERT_NE(zero, nullptr);
    zero->number = -1;
    zero->kivpSetDirty(ev_);
    const auto start = std::chrono::steady_clock::now();
    kivpPersistentStorageMgr->kivpStoreObject(ev_, zero);
    EXPECT_TRUE(NothingRaised(ev_));
    EXPECT_LT(std::chrono::steady_clock::now() - start, seconds(15));
    EXPECT_EQ(Numbers("g")[0], -1);
    Forget("g");
  }
}

}  // namespace
