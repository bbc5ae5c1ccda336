// A group's object is read once per outer reading operation of a thread and its bytes are
// kept for the rest of it, never longer: a restore reaching many objects of one group reads
// the object once, a later restore sees what another process stored meanwhile, and a store
// reads the object afresh even inside a reading operation.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "framework/operation.h"
#include "kivp/errors.h"
#include "kivp/framework_entry.h"
#include "kivp/storage_manager.h"
#include "media/kept_file_copies.h"
#include "rados/rados_group_image.h"
#include "rados/rados_kept_groups.h"
#include "rados_fixture.h"
#include "storage/storage_operations_common.h"

namespace {

// An outer reading operation of the calling thread, for reads made straight through the
// manager's functions: the copies it keeps go when it ends.
struct ReadingOperation {
  ReadingOperation() { operation.SetKeptCopies(&copies); }
  KIVPOperation operation;
  KIVPKeptCopies copies;
  KIVPReadingScope scope{&copies};
};

using std::chrono::seconds;

constexpr int32_t kParts = 24;

class RadosKeptGroupsTest : public RadosTest {
 protected:
  KIVPPersistentStorageMgr* psm() { return kivpPersistentStorageMgr; }
  TestRecord* Restore(Environment* ev, int32_t offset) {
    return dynamic_cast<TestRecord*>(
        psm()->kivpRestoreObjectFromIdString(ev, IdString("g", offset).c_str()));
  }
  // Parts 0 to kParts - 1 of group "g", each linked to the next and numbered by its offset,
  // stored and forgotten.
  void StoreChain() {
    std::vector<TestRecord*> parts;
    for (int32_t i = 0; i < kParts; ++i) parts.push_back(Make("g", i, i));
    for (int32_t i = 0; i + 1 < kParts; ++i) parts[i]->link = parts[i + 1];
    psm()->kivpStoreObject(ev_, parts[0]);
    ASSERT_TRUE(NothingRaised(ev_));
    Forget("g");
  }
  // The pool the test's setting names, for reading and writing objects directly.
  KIVPRadosPool& Pool() {
    if (!pool_.kivpIsOpen()) {
      KIVLocalEnvironment ev;
      EXPECT_TRUE(pool_.kivpOpen(ev)) << kivpPendingMessage(ev);
    }
    return pool_;
  }
  void PutObject(const std::string& group, const std::string& bytes) {
    ceph::bufferlist data;
    data.append(bytes.data(), bytes.size());
    ASSERT_EQ(Pool().kivpIo().write_full(GroupName(group), data), 0);
  }
  // The number of part offset, restored afresh (-1 when it is not).
  int32_t NumberOf(int32_t offset) {
    Forget("g");
    TestRecord* part = Restore(ev_, offset);
    EXPECT_TRUE(NothingRaised(ev_));
    return part != nullptr ? part->number : -1;
  }

  KIVPRadosPool pool_;
};

// A child that, when told, sets part offset of group "g" to number and stores it.
int StorePartWhenTold(const ProcessChannel& channel, const std::string& id, int32_t number) {
  if (channel.Receive(seconds(60)) != 's') return 9;
  Environment ev;
  ScopedId scoped(id);
  auto* part = dynamic_cast<TestRecord*>(
      kivpPersistentStorageMgr->kivpRestoreObjectWithoutChildren(&ev, scoped.get()));
  if (part == nullptr) return 10;
  part->number = number;
  part->kivpSetDirty(&ev);
  kivpPersistentStorageMgr->kivpStoreObjectWithoutChildren(&ev, part);
  return kivEnvHasException(&ev) ? 11 : 0;
}

TEST_F(RadosKeptGroupsTest, OneOuterOperationReadsEachGroupObjectOnce) {
  KIVP_REQUIRE_RADOS(*rados_);
  StoreChain();
  struct Case {
    const char* what;
    std::function<void()> operation;
    uint64_t reads;
  };
  const std::vector<Case> cases = {
      {"a restore reaching every part", [&] { ASSERT_NE(Restore(ev_, 0), nullptr); }, 1},
      {"an existence test",
       [&] {
         ScopedId id(IdString("g", kParts - 1));
         EXPECT_TRUE(psm()->kivpObjectExists(ev_, id.get()));
       },
       1},
      // Nothing is kept from one operation to the next.
      {"two restores one after the other",
       [&] {
         ASSERT_NE(Restore(ev_, 0), nullptr);
         Forget("g");
         ASSERT_NE(Restore(ev_, 0), nullptr);
       },
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    uint64_t before = kivpGroupObjectReadsOfThisThread();
    c.operation();
    EXPECT_TRUE(NothingRaised(ev_));
    EXPECT_EQ(kivpGroupObjectReadsOfThisThread() - before, c.reads);
    Forget("g");
  }
  // Every part came from the one read with its own bytes.
  TestRecord* part = Restore(ev_, 0);
  for (int32_t i = 0; i < kParts; ++i) {
    ASSERT_NE(part, nullptr) << "part " << i;
    EXPECT_EQ(part->number, i);
    part = dynamic_cast<TestRecord*>(part->link);
  }
}

TEST_F(RadosKeptGroupsTest, AGroupAnotherProcessChangedBetweenTwoRestoresIsSeenChanged) {
  KIVP_SKIP_IF_RADOS_USED(manager_);
  std::string id = IdString("g", 3);
  ChildProcess other(
      [&](const ProcessChannel& channel) { return StorePartWhenTold(channel, id, 300); });
  ASSERT_TRUE(other.started());
  KIVP_REQUIRE_RADOS(*rados_);
  StoreChain();
  EXPECT_EQ(NumberOf(3), 3);
  ASSERT_TRUE(other.channel().Send('s'));
  ASSERT_EQ(other.Wait(seconds(60)), 0);
  EXPECT_EQ(NumberOf(3), 300);
}

// A store run inside a reading operation (as a restore's hook might) reads the object
// afresh under its lock, so it keeps what another process stored since the restore; and
// the restores after it in the same operation see the stored group, not the copy kept
// before the store.
TEST_F(RadosKeptGroupsTest, AStoreAfterARestoreInTheSameOperationReadsAfresh) {
  KIVP_SKIP_IF_RADOS_USED(manager_);
  std::string id = IdString("g", 5);
  ChildProcess other(
      [&](const ProcessChannel& channel) { return StorePartWhenTold(channel, id, 500); });
  ASSERT_TRUE(other.started());
  KIVP_REQUIRE_RADOS(*rados_);
  StoreChain();
  {
    KIVPOperationScope operation(psm(), kivpNameSpaceMgr);
    KIVPReadingScope outer(operation.get()->KeptCopies());
    TestRecord* zero = Restore(ev_, 0);
    ASSERT_NE(zero, nullptr);
    ASSERT_TRUE(other.channel().Send('s'));
    ASSERT_EQ(other.Wait(seconds(60)), 0);
    zero->number = 1000;
    zero->kivpSetDirty(ev_);
    uint64_t before = kivpGroupObjectReadsOfThisThread();
    psm()->kivpStoreObjectWithoutChildren(ev_, zero);
    ASSERT_TRUE(NothingRaised(ev_));
    EXPECT_GE(kivpGroupObjectReadsOfThisThread() - before, 1U);
    EXPECT_EQ(NumberOf(5), 500);
    EXPECT_EQ(NumberOf(0), 1000);
  }
  EXPECT_EQ(NumberOf(5), 500);
  EXPECT_EQ(NumberOf(0), 1000);
}

// A thread's kept objects are its own: another thread reads the cluster for itself, and a
// write made meanwhile is not seen by the operation that kept the older bytes (one version
// for all of it) but by the thread's next one.
TEST_F(RadosKeptGroupsTest, ThreadsShareNoKeptGroupObjects) {
  KIVP_REQUIRE_RADOS(*rados_);
  PutObject("k", "first");
  std::string group = GroupName("k");
  {
    ReadingOperation reading;
    EXPECT_EQ(kivpReadGroupForReader(&reading.operation, &Pool(), group).bytes, "first");
    std::string seen;
    uint64_t reads = 0;
    std::thread other([&] {
      KIVPRadosPool pool;
      KIVLocalEnvironment ev;
      if (!pool.kivpOpen(ev)) return;
      ReadingOperation itsOwn;
      seen = kivpReadGroupForReader(&itsOwn.operation, &pool, group).bytes;
      reads = kivpGroupObjectReadsOfThisThread();
    });
    other.join();
    EXPECT_EQ(seen, "first");
    EXPECT_EQ(reads, 1U);
    PutObject("k", "second");
    uint64_t before = kivpGroupObjectReadsOfThisThread();
    EXPECT_EQ(kivpReadGroupForReader(&reading.operation, &Pool(), group).bytes, "first");
    EXPECT_EQ(kivpGroupObjectReadsOfThisThread(), before);
  }
  ReadingOperation next;
  EXPECT_EQ(kivpReadGroupForReader(&next.operation, &Pool(), group).bytes, "second");
}

}  // namespace
