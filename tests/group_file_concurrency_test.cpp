// Threads, and processes, working on one group file at the same time serialise on the
// file's share mode, in either format: every store and restore succeeds and the file keeps
// every object that any of them stored. So do the threads of one process storing into a
// group that has no file yet.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "forwarding_file_system.h"
#include "framework/file_open.h"
#include "framework/operation.h"
#include "group_format_fixture.h"
#include "kiv/memory.h"
#include "kivp/errors.h"
#include "kivp/framework_entry.h"
#include "kivp/persistent_class.h"
#include "kivp/storage_manager.h"
#include "kivp/system_services.h"

namespace {

using std::chrono::seconds;

class GroupFileConcurrencyTest : public GroupFormatTest {
 protected:
  // An open that finds the file held tries again at once, for as long as it takes.
  ScopedEnvironmentVariable retry_{"KIVP_RETRY", "1000000"};
  ScopedEnvironmentVariable pause_{"KIVP_RETRYI", "-1"};
};

// One thread stores its objects of the group over and over, rewriting and appending by
// turns; another restores the objects of the group that only the file held and tests
// their existence; a third stores a group of the other format that refers to another
// group of this one.
TEST_P(GroupFileConcurrencyTest, ThreadsStoringAndRestoringOneGroupAllSucceed) {
  constexpr int32_t kStored = 10;
  constexpr int kRounds = 40;
  const GroupFileFormat& other = OtherGroupFileFormat(format());
  for (int32_t i = 0; i < kStored; ++i) Make("g", 100 + i, 1000 + i, "kept");
  kivpPersistentStorageMgr->kivpStoreObject(ev_, FindInMemory(IdString("g", 100)));
  ASSERT_TRUE(NothingRaised(ev_));
  Forget("g");
  std::vector<TestRecord*> mine;
  for (int32_t i = 0; i < kStored; ++i) mine.push_back(Make("g", i, 0, "mine"));
  std::vector<std::string> keptIds;
  for (int32_t i = 0; i < kStored; ++i) keptIds.push_back(IdString("g", 100 + i));
  TestRecord* referring = Make("t", 0, 0, "other format", 0, other.managerClass());
  referring->link = Make("h", 0, 5, "referred to");

  std::atomic<int> storeFailures{0};
  std::atomic<int> restoreFailures{0};
  std::thread storer([&] {
    Environment ev;
    for (int round = 1; round <= kRounds; ++round) {
      for (TestRecord* thing : mine) {
        thing->number = round;
        if (round % 2 == 0) thing->kivpSetDirty(&ev);
      }
      kivpPersistentStorageMgr->kivpStoreObject(&ev, mine[round % kStored]);
      if (kivEnvHasException(&ev)) ++storeFailures;
      kivEnvClearException(&ev);
    }
  });
  std::thread restorer([&] {
    Environment ev;
    for (int round = 0; round < kRounds; ++round) {
      const std::string& idString = keptIds[round % kStored];
      auto* thing = dynamic_cast<TestRecord*>(
          kivpPersistentStorageMgr->kivpRestoreObjectFromIdString(&ev, idString.c_str()));
      if (kivEnvHasException(&ev) || thing == nullptr || thing->number != 1000 + round % kStored ||
          thing->text != "kept") {
        ++restoreFailures;
      }
      kivEnvClearException(&ev);
      ScopedId id(idString);
      if (!kivpPersistentStorageMgr->kivpObjectExists(&ev, id.get()) || kivEnvHasException(&ev)) {
        ++restoreFailures;
      }
      kivEnvClearException(&ev);
    }
  });
  std::thread otherStorer([&] {
    Environment ev;
    for (int round = 1; round <= kRounds; ++round) {
      referring->number = round;
      kivpPersistentStorageMgr->kivpStoreObject(&ev, referring);
      if (kivEnvHasException(&ev)) ++storeFailures;
      kivEnvClearException(&ev);
    }
  });
  storer.join();
  restorer.join();
  otherStorer.join();
  EXPECT_EQ(storeFailures.load(), 0);
  EXPECT_EQ(restoreFailures.load(), 0);

  std::map<int64_t, int64_t> expected;
  for (int32_t i = 0; i < kStored; ++i) {
    expected[i] = kRounds;
    expected[100 + i] = 1000 + i;
  }
  EXPECT_EQ(format().NumbersByOffset(Bytes("g")), expected);
  EXPECT_EQ(format().NumbersByOffset(Bytes("h")), (std::map<int64_t, int64_t>{{0, 5}}));
  EXPECT_EQ(other.NumbersByOffset(Bytes("t")), (std::map<int64_t, int64_t>{{0, kRounds}}));
}

// Two processes store their own objects of one group, over and over, at the same time.
TEST_P(GroupFileConcurrencyTest, ProcessesStoringOneGroupConcurrentlyBothSucceed) {
  constexpr int32_t kEach = 8;
  constexpr int kRounds = 25;
  auto body = [&](int32_t first) {
    return [&, first](const ProcessChannel& channel) {
      Environment ev;
      std::vector<TestRecord*> things;
      for (int32_t i = 0; i < kEach; ++i) {
        things.push_back(NewTestRecord(&ev, IdString("g", first + i)));
        if (things.back() == nullptr) return 10;
      }
      if (channel.Receive(seconds(30)) != 'g') return 11;
      for (int round = 1; round <= kRounds; ++round) {
        for (TestRecord* thing : things) {
          thing->number = first + round;
          if (round % 3 == 0) thing->kivpSetDirty(&ev);
        }
        kivpPersistentStorageMgr->kivpStoreObject(&ev, things[0]);
        if (kivEnvHasException(&ev)) return 12;
      }
      return 0;
    };
  };
  ChildProcess one(body(0));
  ChildProcess other(body(100));
  ASSERT_TRUE(one.started());
  ASSERT_TRUE(other.started());
  ASSERT_TRUE(one.channel().Send('g'));
  ASSERT_TRUE(other.channel().Send('g'));
  EXPECT_EQ(one.Wait(seconds(120)), 0);
  EXPECT_EQ(other.Wait(seconds(120)), 0);

  std::map<int64_t, int64_t> expected;
  for (int32_t i = 0; i < kEach; ++i) {
    expected[i] = kRounds;
    expected[100 + i] = 100 + kRounds;
  }
  EXPECT_EQ(format().NumbersByOffset(Bytes("g")), expected);
  for (int32_t offset : {0, 107}) {
    auto* thing = dynamic_cast<TestRecord*>(kivpPersistentStorageMgr->kivpRestoreObjectFromIdString(
        ev_, IdString("g", offset).c_str()));
    ASSERT_TRUE(NothingRaised(ev_));
    ASSERT_NE(thing, nullptr);
    EXPECT_EQ(thing->number, expected[offset]);
  }
}

// Processes each store their own object of one new group at the same moment, round after
// round: one makes the group's first version, the others find its name taken, wait for it
// and store into the file it put in place (or, when they come before it is made, make it
// themselves). Every store succeeds, every object reads back, and only the group files are
// left.
TEST_P(GroupFileConcurrencyTest, ConcurrentFirstStoresFromProcessesOfOneNewGroupAllSucceed) {
  constexpr int kProcesses = 4;
  constexpr int kRounds = 50;
  auto group = [](int round) { return "n" + std::to_string(round); };
  auto body = [&](int32_t offset) {
    return [&, offset](const ProcessChannel& channel) {
      Environment ev;
      std::vector<TestRecord*> things;
      for (int round = 0; round < kRounds; ++round) {
        things.push_back(NewTestRecord(&ev, IdString(group(round), offset)));
        if (things.back() == nullptr) return 10;
        things.back()->number = 100 * round + offset;
      }
      for (TestRecord* thing : things) {
        if (channel.Receive(seconds(60)) != 'g') return 11;
        kivpPersistentStorageMgr->kivpStoreObject(&ev, thing);
        if (kivEnvHasException(&ev)) {
          std::fprintf(stderr, "process %d: %s\n", offset, kivpPendingMessage(&ev));
          return 12;
        }
        if (!channel.Send('d')) return 13;
      }
      return 0;
    };
  };
  std::vector<std::unique_ptr<ChildProcess>> children;
  for (int32_t offset = 0; offset < kProcesses; ++offset) {
    children.push_back(std::make_unique<ChildProcess>(body(offset)));
    ASSERT_TRUE(children.back()->started());
  }
  for (int round = 0; round < kRounds; ++round) {
    for (auto& child : children) ASSERT_TRUE(child->channel().Send('g'));
    for (auto& child : children) ASSERT_EQ(child->channel().Receive(seconds(60)), 'd');
  }
  std::set<std::string> groups;
  for (auto& child : children) EXPECT_EQ(child->Wait(seconds(60)), 0);
  for (int round = 0; round < kRounds; ++round) {
    groups.insert(group(round));
    std::map<int64_t, int64_t> expected;
    for (int32_t offset = 0; offset < kProcesses; ++offset) expected[offset] = 100 * round + offset;
    EXPECT_EQ(format().NumbersByOffset(Bytes(group(round))), expected) << group(round);
  }
  EXPECT_EQ(DirectoryNames(), std::vector<std::string>(groups.begin(), groups.end()));
}

// The real file system, finding out right after each rename or link onto a group file's
// name what an open by another process would find there: the new file free, or locked.
class SwitchWatchingFileSystem : public ForwardingFileSystem {
 public:
  SwitchWatchingFileSystem() : ForwardingFileSystem(kivpPosixFileSystem()) {}

  int RenameAt(int directory, const char* from, const char* to) override {
    int error = ForwardingFileSystem::RenameAt(directory, from, to);
    if (error == 0) Probe(directory, to);
    return error;
  }
  int LinkAt(int directory, const char* from, const char* to) override {
    int error = ForwardingFileSystem::LinkAt(directory, from, to);
    if (error == 0) Probe(directory, to);
    return error;
  }

  int switches = 0;
  int free = 0;  // of them, how many left the new file for another opener to take

 private:
  void Probe(int directory, const char* name) {
    ++switches;
    KIVPOperation probe;
    KIVPOpenWithoutWaiting once(&probe);
    KIVPOpenOptions options;
    options.operation = &probe;
    int handle = -1;
    int error = target()->OpenAt(directory, name, KIVP_OPEN_READ, KIVP_SHARE_DENY_WRITE, 0, options,
                                 &handle);
    if (error == 0) {
      ++free;
      target()->Close(handle);
    }
  }
};

// From the moment a first store links its file into place, or a rewrite renames its
// replacement over the group file, until the store lets the group go, the new file stays
// locked: another process never takes it in between, which, while a store's batch holds
// other groups, could leave two stores waiting for each other.
TEST_P(GroupFileConcurrencyTest, NewFileOfASwitchIsNeverFreeBeforeTheStoreEnds) {
  for (const char* sync : {"0", "1"}) {
    SCOPED_TRACE(std::string("KIVP_SYNC=") + sync);
    ScopedEnvironmentVariable syncing("KIVP_SYNC", sync);
    const std::string group = std::string("g") + sync;
    Environment ev;
    TestRecord* thing = NewTestRecord(&ev, IdString(group, 0), 1);
    ASSERT_NE(thing, nullptr);
    SwitchWatchingFileSystem watching;
    {
      ScopedFileSystem inUse(&watching);
      kivpPersistentStorageMgr->kivpStoreObject(&ev, thing);  // linked into place
      ASSERT_TRUE(NothingRaised(&ev));
      thing->number = 2;
      thing->kivpMarkForCompaction(&ev);
      kivpPersistentStorageMgr->kivpStoreObject(&ev, thing);  // renamed over it
      ASSERT_TRUE(NothingRaised(&ev));
    }
    EXPECT_EQ(watching.switches, 2);
    EXPECT_EQ(watching.free, 0);
    EXPECT_EQ(format().NumbersByOffset(Bytes(group)), (std::map<int64_t, int64_t>{{0, 2}}));
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, GroupFileConcurrencyTest,
                         testing::ValuesIn(AllGroupFileFormats()), FormatName);

// An object written by the default encoder/decoder, whose per-record state a store of
// another thread must never share.
class FirstStoreItem : public KIVPPersistentObject {
 public:
  // Runs onPassivate, once, when a store begins to write the object.
  void kivpPassivate(Environment*) override {
    std::function<void()> once = std::move(onPassivate);
    onPassivate = nullptr;
    if (once) once();
  }
  int32_t getNumber(Environment*) { return number; }
  void setNumber(Environment*, int32_t value) { number = value; }
  char* getText(Environment*) { return text.data(); }
  void setText(Environment*, char* value) {
    text = value != nullptr ? value : "";
    kivMemFree(value);
  }

  int32_t number = 0;
  std::string text;
  std::function<void()> onPassivate;
};

KIVClass* FirstStoreItemClass() {
  static KIVClass* declared = [] {
    Environment ev;
    KIVClass* made =
        KIVPClassDeclaration<FirstStoreItem>("FirstStoreItem")
            .attribute<&FirstStoreItem::getNumber, &FirstStoreItem::setNumber>("number", TC_long)
            .attribute<&FirstStoreItem::getText, &FirstStoreItem::setText>("text", TC_string)
            .declare(&ev);
    return kivEnvHasException(&ev) ? nullptr : made;
  }();
  return declared;
}

// "(category, code) message" of the exception pending in ev.
std::string Described(Environment* ev) {
  const kivpException* pending = kivpPendingException(ev);
  const char* message = kivpPendingMessage(ev);
  return pending == nullptr
             ? std::string("another exception")
             : "(" + std::to_string(pending->category) + ", " + std::to_string(pending->code) +
                   ") " + (message != nullptr ? message : "");
}

std::string ItemText(int round, int thread) {
  return "round " + std::to_string(round) + ", thread " + std::to_string(thread);
}

struct FirstStoreCase {
  const char* name;
  int threads;
};

void PrintTo(const FirstStoreCase& testCase, std::ostream* out) { *out << testCase.name; }

const FirstStoreCase kFirstStoreCases[] = {{"TwoThreads", 2}, {"FourThreads", 4}};

// Rounds per case: KIVP_FIRST_STORE_ROUNDS when set (the long check runs 3,000), else 200.
int FirstStoreRounds() {
  const char* setting = std::getenv("KIVP_FIRST_STORE_ROUNDS");
  int rounds = setting != nullptr ? std::atoi(setting) : 0;
  return rounds > 0 ? rounds : 200;
}

// A new FirstStoreItem given the identifier idString, or null with an exception in ev.
FirstStoreItem* NewItem(Environment* ev, const std::string& idString, int32_t number,
                        const std::string& text) {
  auto* item = kivCreateInstanceOf<FirstStoreItem>(FirstStoreItemClass());
  ScopedId id(idString);
  item->kivpInitGivenId(ev, id.get());
  if (kivEnvHasException(ev)) {
    kivDestroyObject(item);
    return nullptr;
  }
  item->number = number;
  item->text = text;
  return item;
}

class FirstStoreConcurrencyTest : public GroupFormatCaseTest<FirstStoreCase> {
 protected:
  void SetUp() override {
    GroupFormatCaseTest<FirstStoreCase>::SetUp();
    ASSERT_NE(FirstStoreItemClass(), nullptr);
  }

  // The body of one round's process: each thread files its own object into the new group
  // and, once all have, every thread stores its object at once. 0 when every store
  // succeeded; what failed goes to the standard error.
  int StoreFromEveryThread(const std::string& group, int round) {
    const int threads = testCase().threads;
    std::vector<std::string> ids;
    for (int t = 0; t < threads; ++t) ids.push_back(IdString(group, t));
    std::atomic<int> filed{0};
    std::atomic<int> failed{0};
    std::vector<std::thread> running;
    for (int t = 0; t < threads; ++t) {
      running.emplace_back([&, t] {
        Environment ev;
        FirstStoreItem* item = NewItem(&ev, ids[t], t, ItemText(round, t));
        ++filed;
        while (filed.load() < threads) std::this_thread::yield();
        if (item != nullptr) kivpPersistentStorageMgr->kivpStoreObject(&ev, item);
        if (kivEnvHasException(&ev)) {
          ++failed;
          std::fprintf(stderr, "round %d, thread %d: %s\n", round, t, Described(&ev).c_str());
        }
      });
    }
    for (std::thread& each : running) each.join();
    return failed.load() == 0 ? 0 : 20;
  }

  // Whether the group that round stored reads back whole: its file lists exactly the
  // threads' offsets, and each object restores with its values in this process, which
  // made none of them. What differs goes to the standard error.
  bool ReadsBack(const std::string& group, int round) {
    const int threads = testCase().threads;
    std::optional<GroupFileContents> contents = format().Parse(Bytes(group));
    std::set<int64_t> live;
    if (contents) {
      for (const GroupFileEntry& entry : contents->entries) {
        if (!entry.deleted()) live.insert(entry.num);
      }
    }
    std::set<int64_t> expected;
    for (int t = 0; t < threads; ++t) expected.insert(t);
    bool whole = live == expected;
    for (int t = 0; t < threads && whole; ++t) {
      auto* item = dynamic_cast<FirstStoreItem*>(
          kivpPersistentStorageMgr->kivpRestoreObjectFromIdString(ev_, IdString(group, t).c_str()));
      whole = !kivEnvHasException(ev_) && item != nullptr && item->number == t &&
              item->text == ItemText(round, t);
    }
    if (!whole) {
      std::fprintf(stderr, "round %d: group %s does not read back (%s)\n", round, group.c_str(),
                   kivEnvHasException(ev_) ? Described(ev_).c_str() : "values differ");
    }
    kivEnvClearException(ev_);
    Forget(group);
    return whole;
  }

  // Waits as long as a store in another process or thread takes, without sleeping whole
  // seconds between attempts.
  ScopedEnvironmentVariable retry_{"KIVP_RETRY", "1000000"};
  ScopedEnvironmentVariable pause_{"KIVP_RETRYI", "-1"};
};

// Each round is a fresh process whose threads all store their own object of one new group
// at once; odd rounds force to the disk, so that the groups pass through the store's batch.
// No store fails, no process dies, and every object reads back.
TEST_P(FirstStoreConcurrencyTest, ThreadsStoringIntoOneNewGroupAllSucceed) {
  const int rounds = FirstStoreRounds();
  int failures = 0;
  std::set<std::string> groups;
  for (int round = 0; round < rounds; ++round) {
    const std::string group = "n" + std::to_string(round);
    groups.insert(group);
    ChildProcess child([&](const ProcessChannel&) {
      setenv("KIVP_SYNC", round % 2 == 1 ? "1" : "0", 1);
      return StoreFromEveryThread(group, round);
    });
    ASSERT_TRUE(child.started());
    int exitCode = child.Wait(seconds(120));
    if (exitCode != 0)
      std::fprintf(stderr, "round %d: the process ended with %d\n", round, exitCode);
    if (!ReadsBack(group, round) || exitCode != 0) ++failures;
  }
  std::cout << format().name() << ", " << testCase().threads << " threads: " << rounds
            << " rounds, " << failures << " failed\n";
  EXPECT_EQ(failures, 0);
  // A first store leaves nothing but the group file behind.
  std::vector<std::string> expected(groups.begin(), groups.end());
  EXPECT_EQ(DirectoryNames(), expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, FirstStoreConcurrencyTest,
                         testing::Combine(testing::ValuesIn(AllGroupFileFormats()),
                                          testing::ValuesIn(kFirstStoreCases)),
                         FormatAndCaseName<FirstStoreCase>);

// Where the other store runs: a thread of this process, or another process.
struct OtherStoreCase {
  const char* name;
  bool process;
};

void PrintTo(const OtherStoreCase& testCase, std::ostream* out) { *out << testCase.name; }

const OtherStoreCase kOtherStores[] = {{"Thread", false}, {"Process", true}};

class StoreExclusionTest : public GroupFormatCaseTest<OtherStoreCase> {
 protected:
  void SetUp() override {
    GroupFormatCaseTest<OtherStoreCase>::SetUp();
    ASSERT_NE(FirstStoreItemClass(), nullptr);
  }

  // The group offsets the group's file lists as live.
  std::set<int64_t> LiveOffsets(const std::string& group) {
    std::set<int64_t> live;
    if (std::optional<GroupFileContents> contents = format().Parse(Bytes(group))) {
      for (const GroupFileEntry& entry : contents->entries) {
        if (!entry.deleted()) live.insert(entry.num);
      }
    }
    return live;
  }

  ScopedEnvironmentVariable retry_{"KIVP_RETRY", "1000000"};
  ScopedEnvironmentVariable pause_{"KIVP_RETRYI", "-1"};
};

// A first store of a group, paused while it encodes its object, keeps another store of
// the group waiting, in its own process or another, until the group's file is in place;
// the store that waited then stores into that file.
TEST_P(StoreExclusionTest, ConcurrentStoreWaitsForTheFirstStoreOfItsGroup) {
  const std::string firstId = IdString("g", 0);
  const std::string laterId = IdString("g", 1);
  // The first store runs the body given the pause its object makes when it is written,
  // which answers once the store may go on.
  auto firstStore = [&](const std::function<void()>& pause) {
    Environment ev;
    FirstStoreItem* item = NewItem(&ev, firstId, 0, "first");
    if (item == nullptr) return 10;
    item->onPassivate = pause;
    kivpPersistentStorageMgr->kivpStoreObject(&ev, item);
    return kivEnvHasException(&ev) ? 11 : 0;
  };
  std::promise<void> paused;
  std::promise<void> resume;
  std::shared_future<void> resumed = resume.get_future().share();
  std::optional<ChildProcess> process;
  std::optional<std::thread> thread;
  std::atomic<int> firstResult{-1};
  if (testCase().process) {
    process.emplace([&](const ProcessChannel& channel) {
      return firstStore([&] {
        channel.Send('p');
        channel.Receive(seconds(60));
      });
    });
    ASSERT_TRUE(process->started());
    ASSERT_EQ(process->channel().Receive(seconds(60)), 'p');
  } else {
    thread.emplace([&] {
      firstResult = firstStore([&] {
        paused.set_value();
        resumed.wait_for(seconds(60));
      });
    });
    ASSERT_EQ(paused.get_future().wait_for(seconds(60)), std::future_status::ready);
  }

  std::atomic<bool> laterDone{false};
  std::atomic<bool> laterFailed{false};
  std::thread later([&] {
    Environment ev;
    FirstStoreItem* item = NewItem(&ev, laterId, 1, "later");
    if (item != nullptr) kivpPersistentStorageMgr->kivpStoreObject(&ev, item);
    laterFailed = kivEnvHasException(&ev);
    laterDone = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(laterDone.load());
  // Only the first version being written is there.
  EXPECT_EQ(DirectoryNames(), std::vector<std::string>{"g.kivp-tmp.0.0"});

  if (process) {
    process->channel().Send('g');
    EXPECT_EQ(process->Wait(seconds(60)), 0);
  } else {
    resume.set_value();
    thread->join();
    EXPECT_EQ(firstResult.load(), 0);
  }
  later.join();
  EXPECT_FALSE(laterFailed.load());
  EXPECT_EQ(LiveOffsets("g"), (std::set<int64_t>{0, 1}));
  EXPECT_EQ(DirectoryNames(), std::vector<std::string>{"g"});
  Forget("g");
  for (const auto& [idString, text] : {std::pair{firstId, "first"}, std::pair{laterId, "later"}}) {
    auto* item = dynamic_cast<FirstStoreItem*>(
        kivpPersistentStorageMgr->kivpRestoreObjectFromIdString(ev_, idString.c_str()));
    ASSERT_TRUE(NothingRaised(ev_));
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->text, text);
  }
}

// Two stores, with the disk waited for (so each keeps the groups it wrote until it ends),
// each write a new group and then, through a reference, the other's: neither waits for a
// group while it holds one the other needs, so both finish, as threads or as processes.
TEST_P(StoreExclusionTest, ConcurrentStoresOfTwoNewGroupsInOppositeOrdersBothSucceed) {
  constexpr int kRounds = 20;
  ScopedEnvironmentVariable sync("KIVP_SYNC", "1");
  for (int round = 0; round < kRounds; ++round) {
    const std::string a = "a" + std::to_string(round);
    const std::string b = "b" + std::to_string(round);
    // An object of group `first` linked to one of group `second`, both new.
    auto chain = [&](const std::string& first, const std::string& second, int32_t number) {
      Environment ev;
      TestRecord* head = NewTestRecord(&ev, IdString(first, 0), number);
      TestRecord* linked = NewTestRecord(&ev, IdString(second, 1), number);
      if (head != nullptr && linked != nullptr) head->link = linked;
      return linked != nullptr ? head : nullptr;
    };
    auto store = [](TestRecord* head) {
      if (head == nullptr) return 10;
      Environment ev;
      kivpPersistentStorageMgr->kivpStoreObject(&ev, head);
      return kivEnvHasException(&ev) ? 11 : 0;
    };
    if (testCase().process) {
      ChildProcess first([&](const ProcessChannel&) { return store(chain(a, b, 1)); });
      ChildProcess second([&](const ProcessChannel&) { return store(chain(b, a, 2)); });
      ASSERT_EQ(first.Wait(seconds(120)), 0) << "round " << round;
      ASSERT_EQ(second.Wait(seconds(120)), 0) << "round " << round;
    } else {
      ChildProcess both([&](const ProcessChannel&) {
        TestRecord* one = chain(a, b, 1);
        TestRecord* other = chain(b, a, 2);
        std::atomic<int> failed{0};
        std::thread first([&] { failed += store(one) != 0 ? 1 : 0; });
        std::thread second([&] { failed += store(other) != 0 ? 1 : 0; });
        first.join();
        second.join();
        return failed.load();
      });
      ASSERT_EQ(both.Wait(seconds(120)), 0) << "round " << round;
    }
    EXPECT_EQ(format().NumbersByOffset(Bytes(a)).size(), 2U) << "round " << round;
    EXPECT_EQ(format().NumbersByOffset(Bytes(b)).size(), 2U) << "round " << round;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, StoreExclusionTest,
                         testing::Combine(testing::ValuesIn(AllGroupFileFormats()),
                                          testing::ValuesIn(kOtherStores)),
                         FormatAndCaseName<OtherStoreCase>);

}  // namespace
