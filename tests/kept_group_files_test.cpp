// One restore opens each group file it reads once and keeps its bytes for the rest of the
// restore, in either format: a file changed in place, replaced or stored into by another
// process between two reads of the restore leaves the restore reading the version it kept,
// and the next restore reads the change; no lock is held between the reads, and a damaged
// record is refused from the kept bytes as from the file.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "child_process.h"
#include "forwarding_file_system.h"
#include "group_format_fixture.h"
#include "kivp/errors.h"
#include "kivp/framework_entry.h"
#include "kivp/storage_manager.h"

namespace {

using std::chrono::seconds;

// Counts the opens of each path over the real file system, and runs an action once, just
// before the first open of a path it is given.
class WatchingFileSystem : public ForwardingFileSystem {
 public:
  WatchingFileSystem() : ForwardingFileSystem(kivpPosixFileSystem()) {}

  int OpenAt(int directory, const char* path, int32_t openFlags, int32_t shareMode,
             int32_t permission, const KIVPOpenOptions& options, int* handle) override {
    std::function<void()> action;
    std::string opened = PathAt(directory, path);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++opens_[opened];
      if (opened == actionPath_) {
        action.swap(action_);
        actionPath_.clear();
      }
    }
    if (action) action();
    return ForwardingFileSystem::OpenAt(directory, path, openFlags, shareMode, permission, options,
                                        handle);
  }

  int Opens(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    return opens_[path];
  }

  void BeforeFirstOpen(const std::string& path, std::function<void()> action) {
    std::lock_guard<std::mutex> lock(mutex_);
    actionPath_ = path;
    action_ = std::move(action);
  }

 private:
  std::mutex mutex_;  // guards everything below
  std::map<std::string, int> opens_;
  std::string actionPath_;
  std::function<void()> action_;
};

class KeptGroupFilesTest : public GroupFormatTest {
 protected:
  // The graph a0 -> b0 -> a1 written by hand, a1 holding numberOfA1 (or the record given).
  // A restore of a0 reads group a, then b, then a again.
  void WriteGraph(int32_t numberOfA1, const std::string& recordOfA1 = std::string()) {
    ASSERT_TRUE(WriteFileBytes(GroupName("a"), GroupA(numberOfA1, recordOfA1)));
    ASSERT_TRUE(WriteFileBytes(
        GroupName("b"),
        format().Build({format().ThingRecord(2, "second", 0, IdString("a", 1))}, {0}, 0)));
  }
  std::string GroupA(int32_t numberOfA1, const std::string& recordOfA1 = std::string()) {
    return format().Build(
        {format().ThingRecord(1, "first", 0, IdString("b", 0)),
         recordOfA1.empty() ? format().ThingRecord(numberOfA1, "third", 0) : recordOfA1},
        {0, 1}, 1);
  }
  // a1, as a restore of a0 in one operation reaches it; null with the exception in ev_.
  TestRecord* RestoreA1() {
    auto* first = dynamic_cast<TestRecord*>(
        kivpPersistentStorageMgr->kivpRestoreObjectFromIdString(ev_, IdString("a", 0).c_str()));
    if (first == nullptr) return nullptr;
    auto* second = dynamic_cast<TestRecord*>(first->link);
    return second != nullptr ? dynamic_cast<TestRecord*>(second->link) : nullptr;
  }
  // a1 as the next restore reads it, the objects of the last one forgotten first.
  TestRecord* RestoreA1Again() {
    Forget("a");
    Forget("b");
    return RestoreA1();
  }
  int Opens(const std::string& group) {
    return watching_.Opens(kivpSystemPath(GroupName(group).c_str()));
  }
  void BeforeFirstOpenOfB(std::function<void()> action) {
    watching_.BeforeFirstOpen(kivpSystemPath(GroupName("b").c_str()), std::move(action));
  }

  WatchingFileSystem watching_;
  ScopedFileSystem watchingInUse_{&watching_};
};

TEST_P(KeptGroupFilesTest, ARestoreOpensEachGroupFileOnceAndTheNextRestoreAgain) {
  WriteGraph(3);
  TestRecord* third = RestoreA1();
  ASSERT_TRUE(NothingRaised(ev_));
  ASSERT_NE(third, nullptr);
  EXPECT_EQ(third->number, 3);
  // Three objects read, group a twice: each file opened once.
  EXPECT_EQ(Opens("a"), 1);
  EXPECT_EQ(Opens("b"), 1);

  // Nothing is kept from one restore to the next.
  Forget("a");
  Forget("b");
  ASSERT_NE(RestoreA1(), nullptr);
  EXPECT_EQ(Opens("a"), 2);
  EXPECT_EQ(Opens("b"), 2);
}

// Rewritten in place with the same length in the binary format (a number of 4 bytes),
// so that only the file's times tell the change.
TEST_P(KeptGroupFilesTest, AFileRewrittenBetweenTwoReadsOfARestoreIsSeenByTheNextRestore) {
  WriteGraph(3);
  BeforeFirstOpenOfB([&] { ASSERT_TRUE(WriteFileBytes(GroupName("a"), GroupA(7))); });
  TestRecord* third = RestoreA1();
  ASSERT_TRUE(NothingRaised(ev_));
  ASSERT_NE(third, nullptr);
  EXPECT_EQ(third->number, 3);
  EXPECT_EQ(Opens("a"), 1);
  third = RestoreA1Again();
  ASSERT_TRUE(NothingRaised(ev_));
  ASSERT_NE(third, nullptr);
  EXPECT_EQ(third->number, 7);
  EXPECT_EQ(Opens("a"), 2);
}

TEST_P(KeptGroupFilesTest, AFileReplacedBetweenTwoReadsOfARestoreIsSeenByTheNextRestore) {
  WriteGraph(3);
  BeforeFirstOpenOfB([&] {
    std::string replacement = GroupName("a") + ".new";
    ASSERT_TRUE(WriteFileBytes(replacement, GroupA(88)));
    ASSERT_EQ(std::rename(replacement.c_str(), GroupName("a").c_str()), 0);
  });
  TestRecord* third = RestoreA1();
  ASSERT_TRUE(NothingRaised(ev_));
  ASSERT_NE(third, nullptr);
  EXPECT_EQ(third->number, 3);
  EXPECT_EQ(Opens("a"), 1);
  third = RestoreA1Again();
  ASSERT_TRUE(NothingRaised(ev_));
  ASSERT_NE(third, nullptr);
  EXPECT_EQ(third->number, 88);
  EXPECT_EQ(Opens("a"), 2);
}

// Another process stores a1 while the restore reads b: its opens are refused at once when
// the file is held (KIVP_RETRY 0), so it succeeds only because the restore holds no lock
// between its reads of group a; the restore keeps reading a1 as it was, and the next
// restore reads it as that process stored it.
TEST_P(KeptGroupFilesTest, AnotherProcessStoresIntoAGroupBetweenTwoReadsOfARestore) {
  WriteGraph(3);
  ChildProcess storer([&](const ProcessChannel& channel) {
    kivpUseFileSystem(nullptr);
    Environment ev;
    TestRecord* changed = NewTestRecord(&ev, IdString("a", 1), 99);
    if (changed == nullptr) return 10;
    if (channel.Receive(seconds(30)) != 'g') return 11;
    kivpPersistentStorageMgr->kivpStoreObjectWithoutChildren(&ev, changed);
    if (kivEnvHasException(&ev)) return 12;
    return channel.Send('d') ? 0 : 13;
  });
  ASSERT_TRUE(storer.started());
  BeforeFirstOpenOfB([&] {
    ASSERT_TRUE(storer.channel().Send('g'));
    EXPECT_EQ(storer.channel().Receive(seconds(30)), 'd');
  });
  TestRecord* third = RestoreA1();
  EXPECT_EQ(storer.Wait(seconds(30)), 0);
  ASSERT_TRUE(NothingRaised(ev_));
  ASSERT_NE(third, nullptr);
  EXPECT_EQ(third->number, 3);
  third = RestoreA1Again();
  ASSERT_TRUE(NothingRaised(ev_));
  ASSERT_NE(third, nullptr);
  EXPECT_EQ(third->number, 99);
}

// a1's record (read from the bytes kept since a0 was read) is cut short: its data runs on
// past its end. The restore is refused with what reading a1 from the file raises.
TEST_P(KeptGroupFilesTest, ADamagedRecordReadFromTheKeptBytesIsRefusedAsFromTheFile) {
  std::string record = format().ThingRecord(3, "third", 0);
  WriteGraph(0, record.substr(0, record.size() - 4));
  RestoreA1();
  EXPECT_FALSE(NothingRaised(ev_));
  EXPECT_EQ(Opens("a"), 1);
  const kivpException* kept = kivpPendingException(ev_);
  ASSERT_NE(kept, nullptr);
  kivpException fromKept = *kept;
  kivEnvClearException(ev_);
  Forget("a");
  Forget("b");

  auto* third = dynamic_cast<TestRecord*>(ReadGroup("a", 1, false));
  ASSERT_NE(third, nullptr);
  ASSERT_TRUE(NothingRaised(ev_));
  ReadData(third);
  EXPECT_TRUE(Raised(ev_, fromKept.category, fromKept.code));
  kivEnvClearException(ev_);
}

INSTANTIATE_TEST_SUITE_P(Formats, KeptGroupFilesTest, testing::ValuesIn(AllGroupFileFormats()),
                         FormatName);

}  // namespace
