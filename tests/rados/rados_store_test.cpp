// What KIVPRados keeps in the pool and how a store meets other writers: a group's object is
// a binary group file's bytes, copies go both ways byte for byte, damaged objects are
// refused, a new object placed near another moves off an offset another process took, one
// put at an offset of its own choosing that another process took fails the store without
// writing anything, and a store waits for the writer lock.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "child_process.h"
#include "group_file_format.h"
#include "kivp/errors.h"
#include "kivp/framework_entry.h"
#include "kivp/rados_group_copy.h"
#include "kivp/storage_manager.h"
#include "rados/rados_connection.h"
#include "rados/rados_group_image.h"
#include "rados_fixture.h"

namespace {

using std::chrono::seconds;

class RadosStoreTest : public RadosTest {
 protected:
  KIVPPersistentStorageMgr* psm() { return kivpPersistentStorageMgr; }
  TestRecord* Restore(const std::string& idString) {
    return dynamic_cast<TestRecord*>(psm()->kivpRestoreObjectFromIdString(ev_, idString.c_str()));
  }
  // The pool the test's setting names, for reading and writing objects directly.
  KIVPRadosPool& Pool() {
    if (!pool_.kivpIsOpen()) {
      KIVLocalEnvironment ev;
      EXPECT_TRUE(pool_.kivpOpen(ev)) << kivpPendingMessage(ev);
    }
    return pool_;
  }
  // The bytes of the group's object ("" when it has none).
  std::string ObjectBytes(const std::string& group) {
    return kivpReadGroupObject(&Pool(), GroupName(group)).bytes;
  }
  void PutObject(const std::string& group, const std::string& bytes) {
    ceph::bufferlist data;
    data.append(bytes.data(), bytes.size());
    ASSERT_EQ(Pool().kivpIo().write_full(GroupName(group), data), 0);
  }
  void StoreGroupOf(const std::string& group, int32_t offset) {
    psm()->kivpStoreObject(ev_, FindInMemory(IdString(group, offset)));
  }

  KIVPRadosPool pool_;
};

// The same objects stored by KIVPBinary in a file and by KIVPRados in the pool give the same
// bytes. An appending store lays out differently (the file manager appends behind the end
// of its file, for a crash; the pool's store where the old table began, its write being
// atomic) and reads the same.
TEST_F(RadosStoreTest, AGroupsObjectHoldsWhatABinaryGroupFileHolds) {
  auto store = [&](bool change) {
    for (const char* manager : {kBinaryManager, kRadosManager}) {
      const std::string group = std::string("g") + manager;
      if (!change) {
        for (int32_t i = 0; i < 3; ++i) {
          Make(group, i, 10 + i, "thing " + std::to_string(i), 0.5, manager);
        }
      }
      auto* one = dynamic_cast<TestRecord*>(FindInMemory(IdString(group, 1, manager)));
      if (change) {
        one->number = 99;
        one->kivpSetDirty(ev_);
      }
      psm()->kivpStoreObject(ev_, one);
      ASSERT_TRUE(NothingRaised(ev_));
    }
  };
  store(false);
  const std::string object = ObjectBytes(std::string("g") + kRadosManager);
  EXPECT_EQ(object, Bytes(std::string("g") + kBinaryManager));
  std::optional<GroupFileContents> parsed = BinaryGroupFileFormat().Parse(object);
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->managerClass, "KIVPBinary");

  store(true);
  const std::map<int64_t, int64_t> expected = {{0, 10}, {1, 99}, {2, 12}};
  EXPECT_EQ(BinaryGroupFileFormat().NumbersByOffset(ObjectBytes(std::string("g") + kRadosManager)),
            expected);
  EXPECT_EQ(BinaryGroupFileFormat().NumbersByOffset(Bytes(std::string("g") + kBinaryManager)),
            expected);
}

TEST_F(RadosStoreTest, CopiesBetweenAFileAndThePoolAreByteEqualBothWays) {
  for (int32_t i = 0; i < 3; ++i) Make("file", i, i, "in a file", 0, kBinaryManager);
  psm()->kivpStoreObject(ev_, FindInMemory(IdString("file", 0, kBinaryManager)));
  ASSERT_TRUE(NothingRaised(ev_));
  const std::string original = Bytes("file");

  kivpCopyGroupFileToRados(ev_, GroupName("file").c_str(), GroupName("pooled").c_str());
  ASSERT_TRUE(NothingRaised(ev_));
  EXPECT_EQ(ObjectBytes("pooled"), original);
  kivpCopyRadosGroupToFile(ev_, GroupName("pooled").c_str(), GroupName("back").c_str());
  ASSERT_TRUE(NothingRaised(ev_));
  EXPECT_EQ(Bytes("back"), original);

  // The pool's copy is a group like any other: its objects restore through KIVPRados.
  TestRecord* two = Restore(IdString("pooled", 2));
  ASSERT_TRUE(NothingRaised(ev_));
  ASSERT_NE(two, nullptr);
  EXPECT_EQ(two->text, "in a file");

  struct Refusal {
    const char* what;
    void (*copy)(Environment*, const char*, const char*);
    std::string from, to;
    int32_t category, code;
  };
  Make("text", 0, 1, "", 0, kTextManager);
  psm()->kivpStoreObject(ev_, FindInMemory(IdString("text", 0, kTextManager)));
  ASSERT_TRUE(NothingRaised(ev_));
  const Refusal refusals[] = {
      {"into a group the pool has", kivpCopyGroupFileToRados, "file", "pooled", KIVP_SYSTEM_ERROR,
       EEXIST},
      {"a missing file", kivpCopyGroupFileToRados, "none", "new", KIVP_FRAMEWORK_ERROR,
       KIVP_ERR_GROUP_MISSING},
      {"a text group file", kivpCopyGroupFileToRados, "text", "new", KIVP_FRAMEWORK_ERROR,
       KIVP_ERR_WRONG_GROUP_FILE},
      {"onto a file that exists", kivpCopyRadosGroupToFile, "pooled", "file", KIVP_SYSTEM_ERROR,
       EEXIST},
      {"a group the pool lacks", kivpCopyRadosGroupToFile, "none", "new", KIVP_FRAMEWORK_ERROR,
       KIVP_ERR_GROUP_MISSING},
  };
  for (const Refusal& refusal : refusals) {
    SCOPED_TRACE(refusal.what);
    refusal.copy(ev_, GroupName(refusal.from).c_str(), GroupName(refusal.to).c_str());
    EXPECT_TRUE(Raised(ev_, refusal.category, refusal.code));
    kivEnvClearException(ev_);
  }
  EXPECT_EQ(ObjectBytes("pooled"), original);
  EXPECT_EQ(Bytes("file"), original);
  EXPECT_EQ(ObjectBytes("new"), "");
}

// Objects are input: what is no sound binary group is refused, and reading writes nothing.
TEST_F(RadosStoreTest, ObjectsThatAreNoSoundBinaryGroupAreRefused) {
  Make("text", 0, 1, "", 0, kTextManager);
  psm()->kivpStoreObject(ev_, FindInMemory(IdString("text", 0, kTextManager)));
  ASSERT_TRUE(NothingRaised(ev_));
  Make("sound", 0, 1);
  Make("sound", 1, 2);
  StoreGroupOf("sound", 0);
  ASSERT_TRUE(NothingRaised(ev_));
  const std::string sound = ObjectBytes("sound");
  std::string shortToc = sound;
  shortToc.resize(sound.size() - 3);
  std::string hugeCount = sound;
  int32_t tocOffset = 0;
  std::memcpy(&tocOffset, sound.data() + 14, sizeof(tocOffset));
  hugeCount[static_cast<size_t>(tocOffset) + 3] = '\x7f';
  struct Damage {
    const char* what;
    std::string bytes;
    int32_t category, code;
  };
  const Damage damages[] = {
      {"a text group file", Bytes("text"), KIVP_FRAMEWORK_ERROR, KIVP_ERR_WRONG_GROUP_FILE},
      {"a cut table of contents", shortToc, KIVP_FRAMEWORK_ERROR, KIVP_ERR_DAMAGED_GROUP_FILE},
      {"an entry count past the end", hugeCount, KIVP_FRAMEWORK_ERROR, KIVP_ERR_DAMAGED_GROUP_FILE},
      {"a header only", sound.substr(0, 10), KIVP_FRAMEWORK_ERROR, KIVP_ERR_WRONG_GROUP_FILE},
  };
  for (const Damage& damage : damages) {
    SCOPED_TRACE(damage.what);
    PutObject("bad", damage.bytes);
    EXPECT_EQ(Restore(IdString("bad", 0)), nullptr);
    EXPECT_TRUE(Raised(ev_, damage.category, damage.code));
    kivEnvClearException(ev_);
    EXPECT_EQ(ObjectBytes("bad"), damage.bytes);
    Forget("bad");
  }
  // An empty object is what a writer's lock leaves of a group that was never stored.
  PutObject("empty", "");
  ScopedId empty(IdString("empty", 0));
  EXPECT_FALSE(psm()->kivpObjectExists(ev_, empty.get()));
  EXPECT_TRUE(NothingRaised(ev_));
}

// Two processes place a new object near the same object of a group: the second store finds
// the offset taken and moves its object to the next free one, so both processes' objects
// are kept and the reference names the moved object.
TEST_F(RadosStoreTest, ANewObjectPlacedAtAnOffsetAnotherProcessTookMovesToAFreeOne) {
  KIVP_SKIP_IF_RADOS_USED(manager_);
  // The other process starts with nothing of the group in memory (and before this one used
  // the cluster, which a forked client cannot).
  ChildProcess other([&](const ProcessChannel& channel) {
    if (channel.Receive(seconds(30)) != 'g') return 9;
    Environment ev;
    auto* first = dynamic_cast<TestRecord*>(
        kivpPersistentStorageMgr->kivpRestoreObjectFromIdString(&ev, IdString("g", 0).c_str()));
    if (first == nullptr) return 10;
    auto* theirs = kivCreateInstanceOf<TestRecord>(TestRecordNewClass(1, 0));
    theirs->kivpInitNearObject(&ev, first);
    if (theirs->kivpGetPersistentId(&ev)->kivpGetGroupOffset(&ev) != 1) return 11;
    theirs->number = 200;
    kivpPersistentStorageMgr->kivpStoreObject(&ev, theirs);
    return kivEnvHasException(&ev) ? 12 : 0;
  });
  ASSERT_TRUE(other.started());
  Make("g", 0, 1);
  StoreGroupOf("g", 0);
  ASSERT_TRUE(NothingRaised(ev_));
  Forget("g");
  TestRecord* zero = Restore(IdString("g", 0));
  ASSERT_NE(zero, nullptr);
  auto* mine = kivCreateInstanceOf<TestRecord>(TestRecordNewClass(1, 0));
  mine->kivpInitNearObject(ev_, zero);
  ASSERT_TRUE(NothingRaised(ev_));
  ASSERT_EQ(mine->kivpGetPersistentId(ev_)->kivpGetGroupOffset(ev_), 1);
  mine->number = 100;
  zero->link = mine;
  zero->kivpSetDirty(ev_);
  ASSERT_TRUE(other.channel().Send('g'));
  ASSERT_EQ(other.Wait(seconds(60)), 0);

  psm()->kivpStoreObject(ev_, zero);
  ASSERT_TRUE(NothingRaised(ev_));
  EXPECT_EQ(mine->kivpGetPersistentId(ev_)->kivpGetGroupOffset(ev_), 2);
  EXPECT_EQ(BinaryGroupFileFormat().NumbersByOffset(ObjectBytes("g")),
            (std::map<int64_t, int64_t>{{0, 1}, {1, 200}, {2, 100}}));
  Forget("g");
  zero = Restore(IdString("g", 0));
  ASSERT_NE(zero, nullptr);
  auto* linked = dynamic_cast<TestRecord*>(zero->link);
  ASSERT_NE(linked, nullptr);
  EXPECT_EQ(linked->number, 100);
}

// One outermost store of two groups: when the second fails its check, the first is not
// written either, and both keep their marks for the next store.
TEST_F(RadosStoreTest, AStoreWhoseLaterGroupFailsItsCheckWritesNoGroup) {
  KIVP_SKIP_IF_RADOS_USED(manager_);
  ChildProcess other([&](const ProcessChannel& channel) {
    if (channel.Receive(seconds(30)) != 'g') return 9;
    Environment ev;
    auto* first = dynamic_cast<TestRecord*>(
        kivpPersistentStorageMgr->kivpRestoreObjectFromIdString(&ev, IdString("b", 0).c_str()));
    if (first == nullptr) return 10;
    auto* theirs = kivCreateInstanceOf<TestRecord>(TestRecordNewClass(1, 0));
    theirs->kivpInitNearObject(&ev, first);
    kivpPersistentStorageMgr->kivpStoreObject(&ev, theirs);
    return kivEnvHasException(&ev) ? 11 : 0;
  });
  ASSERT_TRUE(other.started());
  Make("b", 0, 5);
  StoreGroupOf("b", 0);
  ASSERT_TRUE(NothingRaised(ev_));
  Forget("b");
  ASSERT_TRUE(other.channel().Send('g'));
  ASSERT_EQ(other.Wait(seconds(60)), 0);
  const std::string b = ObjectBytes("b");

  TestRecord* a = Make("a", 0, 1);
  TestRecord* stale = Make("b", 1, 2);  // made in memory at the offset the other process took
  a->link = stale;
  psm()->kivpStoreObject(ev_, a);
  EXPECT_TRUE(Raised(ev_, KIVP_FRAMEWORK_ERROR, KIVP_ERR_OBJECT_CHANGED_ELSEWHERE));
  kivEnvClearException(ev_);
  EXPECT_EQ(ObjectBytes("a"), "");
  EXPECT_EQ(ObjectBytes("b"), b);
  ScopedId aId(IdString("a", 0));
  EXPECT_FALSE(psm()->kivpObjectExists(ev_, aId.get()));
}

// A writer that holds the group's lock keeps a store waiting: as long as KIVP_RETRY and
// KIVP_RETRYI allow, then the store fails naming the group; a lock whose holder died
// lapses after its lease, and the store goes through.
TEST_F(RadosStoreTest, AStoreWaitsForTheWriterLockAsLongAsTheSettingsAllow) {
  Make("g", 0, 1);
  StoreGroupOf("g", 0);
  ASSERT_TRUE(NothingRaised(ev_));
  auto holdLock = [&](int leaseSeconds) {
    struct timeval lease = {leaseSeconds, 0};
    return Pool().kivpIo().lock_exclusive(GroupName("g"), "kivp.writer", "someone else", "a test",
                                          &lease, 0);
  };
  auto* zero = dynamic_cast<TestRecord*>(FindInMemory(IdString("g", 0)));
  ASSERT_EQ(holdLock(60), 0);
  zero->number = 2;
  zero->kivpSetDirty(ev_);
  psm()->kivpStoreObject(ev_, zero);  // KIVP_RETRY 0: one attempt
  EXPECT_TRUE(Raised(ev_, KIVP_SYSTEM_ERROR, EACCES));
  EXPECT_NE(std::string(kivpPendingMessage(ev_)).find(GroupName("g")), std::string::npos);
  kivEnvClearException(ev_);
  EXPECT_TRUE(zero->kivpCheckState(ev_, KIVP_STATE_DIRTY));
  ASSERT_EQ(Pool().kivpIo().unlock(GroupName("g"), "kivp.writer", "someone else"), 0);

  // A holder that died: its lease of one second ends the hold.
  ScopedEnvironmentVariable retry("KIVP_RETRY", "10");
  ScopedEnvironmentVariable pause("KIVP_RETRYI", "0");
  ASSERT_EQ(holdLock(1), 0);
  const auto start = std::chrono::steady_clock::now();
  psm()->kivpStoreObject(ev_, zero);
  ASSERT_TRUE(NothingRaised(ev_));
  EXPECT_LT(std::chrono::steady_clock::now() - start, seconds(10));
  Forget("g");
  TestRecord* restored = Restore(IdString("g", 0));
  ASSERT_NE(restored, nullptr);
  EXPECT_EQ(restored->number, 2);
}

// The client library does not survive a fork: a process forked after its parent used the
// pool is refused, saying so, rather than left to hang on the parent's state.
TEST_F(RadosStoreTest, AProcessForkedAfterThePoolWasUsedIsRefused) {
  Make("g", 0, 1);
  StoreGroupOf("g", 0);
  ASSERT_TRUE(NothingRaised(ev_));
  Forget("g");
  ChildProcess child([&](const ProcessChannel&) {
    Environment ev;
    TestRecord* zero = dynamic_cast<TestRecord*>(
        kivpPersistentStorageMgr->kivpRestoreObjectFromIdString(&ev, IdString("g", 0).c_str()));
    if (zero != nullptr) return 10;
    if (!kivpExceptionPending(&ev, KIVP_SYSTEM_ERROR, ENOTSUP)) return 11;
    return std::string(kivpPendingMessage(&ev)).find("fork") != std::string::npos ? 0 : 12;
  });
  EXPECT_EQ(child.Wait(seconds(60)), 0);
  EXPECT_NE(Restore(IdString("g", 0)), nullptr);
}

}  // namespace
