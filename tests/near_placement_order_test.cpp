// The order a store writes groups in when a record of one refers to a new object of
// another whose offset another process (a real second one) used meanwhile: the referring
// group waits, so that nothing of it is written before the object has its final offset;
// and when two groups' new objects refer to each other and one moves after the other group
// was written, that group is written again before the store returns.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>

#include "child_process.h"
#include "fault_injecting_file_system.h"
#include "group_format_fixture.h"
#include "kivp/errors.h"
#include "kivp/framework_entry.h"
#include "kivp/storage_manager.h"

namespace {

using std::chrono::seconds;

class NearPlacementOrderTest : public GroupFormatTest {
 protected:
  // Every store appends, so each write of a group opens its file once.
  ScopedEnvironmentVariable compact_{"KIVP_COMPACT", "0"};

  TestRecord* Restore(Environment* ev, const std::string& group, int32_t offset) {
    return dynamic_cast<TestRecord*>(kivpPersistentStorageMgr->kivpRestoreObjectFromIdString(
        ev, IdString(group, offset).c_str()));
  }

  static TestRecord* NewNear(Environment* ev, KIVPPersistentObject* near, int32_t number) {
    auto* made = kivCreateInstanceOf<TestRecord>(TestRecordNewClass(1, 0));
    made->number = number;
    made->kivpInitNearObject(ev, near);
    return made;
  }

  // The other process: reads the objects at 0 of g and h and says 'r'; then, told 'a',
  // places an object near each (numbers 500 and 600) and stores them; told 'g' or 'h',
  // places one more near that group's (501 or 601) and stores it. Says 'd' after each.
  int OtherWriter(const ProcessChannel& channel) {
    Environment ev;
    TestRecord* nearG = Restore(&ev, "g", 0);
    TestRecord* nearH = Restore(&ev, "h", 0);
    if (kivEnvHasException(&ev) || nearG == nullptr || nearH == nullptr) return 20;
    if (!channel.Send('r')) return 21;
    for (;;) {
      std::optional<char> told = channel.Receive(seconds(60));
      if (!told || *told == 'q') return told ? 0 : 22;
      if (*told == 'a' || *told == 'g') {
        kivpPersistentStorageMgr->kivpStoreObject(&ev,
                                                  NewNear(&ev, nearG, *told == 'a' ? 500 : 501));
      }
      if (*told == 'a' || *told == 'h') {
        kivpPersistentStorageMgr->kivpStoreObject(&ev,
                                                  NewNear(&ev, nearH, *told == 'a' ? 600 : 601));
      }
      if (kivEnvHasException(&ev)) return 23;
      if (!channel.Send('d')) return 24;
    }
  }

  // Makes and stores the objects at 0 of g and h, then starts the other process.
  void StartOtherWriter() {
    Make("g", 0, 10, "near");
    Make("h", 0, 20, "near");
    for (const char* group : {"g", "h"}) {
      kivpPersistentStorageMgr->kivpStoreObject(ev_, FindInMemory(IdString(group, 0)));
    }
    ASSERT_TRUE(NothingRaised(ev_));
    Forget("g");
    Forget("h");
    other_.emplace([this](const ProcessChannel& channel) { return OtherWriter(channel); });
    ASSERT_TRUE(other_->started());
    ASSERT_EQ(other_->channel().Receive(seconds(30)), 'r');
  }

  void Tell(char what) {
    ASSERT_TRUE(other_->channel().Send(what));
    ASSERT_EQ(other_->channel().Receive(seconds(60)), 'd');
  }

  void StopOtherWriter() {
    ASSERT_TRUE(other_->channel().Send('q'));
    EXPECT_EQ(other_->Wait(seconds(30)), 0);
  }

  // The number of the object that the object at offset of group refers to, read by a
  // fresh restore: the objects of g and h in memory are destroyed first.
  int32_t StoredLink(const std::string& group, int32_t offset) {
    Forget("g");
    Forget("h");
    TestRecord* object = Restore(ev_, group, offset);
    EXPECT_TRUE(NothingRaised(ev_));
    auto* linked = object != nullptr ? dynamic_cast<TestRecord*>(object->link) : nullptr;
    return linked != nullptr ? linked->number : -1;
  }

  std::optional<ChildProcess> other_;
};

TEST_P(NearPlacementOrderTest, AReferringGroupIsNotWrittenBeforeTheObjectItNamesIsPlaced) {
  StartOtherWriter();
  TestRecord* nearG = Restore(ev_, "g", 0);
  TestRecord* referrer = Restore(ev_, "h", 0);
  ASSERT_TRUE(NothingRaised(ev_));
  TestRecord* placed = NewNear(ev_, nearG, 11);
  referrer->link = placed;
  referrer->number = 21;
  ASSERT_EQ(placed->kivpGetGroupOffset(ev_), 1);
  Tell('a');  // the other process's object takes g's offset 1

  const std::string before = Bytes("h");
  std::optional<std::string> atFirstOpenOfG;
  FaultInjectingFileSystem probing;
  ScopedFileSystem inUse(&probing);
  probing.SetOpenProbe([&](const std::string& path) {
    if (path == GroupName("g") && !atFirstOpenOfG) atFirstOpenOfG = Bytes("h");
  });
  kivpPersistentStorageMgr->kivpStoreObject(ev_, referrer);
  ASSERT_TRUE(NothingRaised(ev_));
  probing.SetOpenProbe({});
  StopOtherWriter();

  EXPECT_EQ(atFirstOpenOfG, before);  // nothing of h was written before g
  EXPECT_EQ(placed->kivpGetGroupOffset(ev_), 2);
  EXPECT_EQ(format().NumbersByOffset(Bytes("g")),
            (std::map<int64_t, int64_t>{{0, 10}, {1, 500}, {2, 11}}));
  EXPECT_EQ(StoredLink("h", 0), 11);
}

TEST_P(NearPlacementOrderTest, AGroupThatReferredToAnObjectThatMovedSinceIsWrittenAgain) {
  StartOtherWriter();
  TestRecord* nearG = Restore(ev_, "g", 0);
  TestRecord* nearH = Restore(ev_, "h", 0);
  ASSERT_TRUE(NothingRaised(ev_));
  TestRecord* inG = NewNear(ev_, nearG, 11);
  TestRecord* inH = NewNear(ev_, nearH, 21);
  inG->link = inH;
  inH->link = inG;
  Tell('a');  // offset 1 of both groups is taken

  // Each group waits for the other once; then both are written, one after the other. When
  // the first of them is opened, the other process takes the next offset of the second,
  // where the first's record now names this store's object.
  std::map<std::string, int> opens;
  int groupOpens = 0;
  std::string second;
  FaultInjectingFileSystem probing;
  ScopedFileSystem inUse(&probing);
  probing.SetOpenProbe([&](const std::string& path) {
    if (path != GroupName("g") && path != GroupName("h")) return;
    ++opens[path];
    if (++groupOpens != 3) return;
    second = path == GroupName("g") ? "h" : "g";
    Tell(second[0]);
  });
  kivpPersistentStorageMgr->kivpStoreObject(ev_, inG);
  ASSERT_TRUE(NothingRaised(ev_));
  probing.SetOpenProbe({});
  StopOtherWriter();
  ASSERT_FALSE(second.empty());

  // The group written first was written again, after the second's object moved.
  const std::string first = second == "g" ? "h" : "g";
  EXPECT_EQ(opens[GroupName(first)], 3);
  EXPECT_EQ(opens[GroupName(second)], 2);
  TestRecord* moved = second == "g" ? inG : inH;
  EXPECT_EQ(moved->kivpGetGroupOffset(ev_), 3);
  EXPECT_EQ((first == "g" ? inG : inH)->kivpGetGroupOffset(ev_), 2);
  EXPECT_EQ(format().NumbersByOffset(Bytes("g")),
            (second == "g" ? std::map<int64_t, int64_t>{{0, 10}, {1, 500}, {2, 501}, {3, 11}}
                           : std::map<int64_t, int64_t>{{0, 10}, {1, 500}, {2, 11}}));
  EXPECT_EQ(format().NumbersByOffset(Bytes("h")),
            (second == "h" ? std::map<int64_t, int64_t>{{0, 20}, {1, 600}, {2, 601}, {3, 21}}
                           : std::map<int64_t, int64_t>{{0, 20}, {1, 600}, {2, 21}}));
  const int32_t offsetInG = inG->kivpGetGroupOffset(ev_);
  const int32_t offsetInH = inH->kivpGetGroupOffset(ev_);
  EXPECT_EQ(StoredLink("g", offsetInG), 21);  // forgets the objects in memory
  EXPECT_EQ(StoredLink("h", offsetInH), 11);
}

INSTANTIATE_TEST_SUITE_P(Formats, NearPlacementOrderTest, testing::ValuesIn(AllGroupFileFormats()),
                         FormatName);

}  // namespace
