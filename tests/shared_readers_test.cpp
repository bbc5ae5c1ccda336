// Readers share a group file and a writer has it alone, between processes, in either
// format. While another process reads a group, a restore, an existence test and a listing
// of it go on at once and a store or a deletion is refused; while another process writes
// it, all of them are refused, with a message that names the group file. Reader processes
// of one directory never wait for one another. A directory of read-only files restores
// and lists; only a store or a deletion fails, saying that the group file is read-only.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "forwarding_file_system.h"
#include "group_format_fixture.h"
#include "kivp/errors.h"
#include "kivp/framework_entry.h"
#include "kivp/storage_manager.h"
#include "kivp/store.hpp"
#include "kivp/system_services.h"
#include "unprivileged_user.h"

namespace {

using std::chrono::seconds;
using std::chrono::steady_clock;
using testing::HasSubstr;

constexpr seconds kChildWait{60};

// What a test does to group "g", which holds the objects at offsets 0 to 2 (numbers 10 to
// 12) once StoreGroup has run.
enum class Operation { kRestore, kExists, kList, kStore, kDelete };

// Helpers over either fixture of group-file tests.
template <typename Fixture>
class HeldGroupFixture : public Fixture {
 protected:
  // Stores group g and takes its objects out of memory, so that every later operation (in
  // this process or a child) reads the file.
  void StoreGroup() {
    for (int32_t offset = 0; offset < 3; ++offset) this->Make("g", offset, 10 + offset);
    kivpPersistentStorageMgr->kivpStoreObject(this->ev_, FindInMemory(this->IdString("g", 0)));
    ASSERT_TRUE(NothingRaised(this->ev_));
    this->Forget("g");
  }

  // The file of group g as messages show it.
  std::string GroupFile() { return kivpSystemPath(this->GroupName("g").c_str()); }

  // Performs operation on group g; a failure is left in ev (the listing's kivp::Error as
  // the pair it carries). Whether the operation's answer was right, when it raised nothing.
  bool Perform(Environment* ev, Operation operation) {
    KIVPPersistentStorageMgr* psm = kivpPersistentStorageMgr;
    switch (operation) {
      case Operation::kRestore: {
        auto* thing = dynamic_cast<TestRecord*>(
            psm->kivpRestoreObjectFromIdString(ev, this->IdString("g", 1).c_str()));
        return thing != nullptr && thing->number == 11;
      }
      case Operation::kExists: {
        ScopedId id(this->IdString("g", 1));
        return psm->kivpObjectExists(ev, id.get());
      }
      case Operation::kList:
        try {
          kivp::Store store{this->dir_.path()};
          return store.ids_in(kivp::Group{this->manager_, this->GroupName("g")}).size() == 3;
        } catch (const kivp::Error& error) {
          kivpRaiseExceptionMessage(ev, error.category(), error.code(), error.what());
          return false;
        }
      case Operation::kStore: {
        KIVPPersistentObject* added = FindInMemory(this->IdString("g", 3));
        if (added == nullptr) added = this->Make("g", 3, 13);
        psm->kivpStoreObject(ev, added);
        return true;
      }
      case Operation::kDelete: {
        ScopedId id(this->IdString("g", 2));
        psm->kivpDeleteObject(ev, id.get());
        return true;
      }
    }
    return false;
  }

  // Another process opens group g's file for access (KIVP_OPEN_READ or
  // KIVP_OPEN_READWRITE) under the deny-write share mode, as the library's readers and
  // writers open it, and holds it until LetGo.
  void HoldGroup(int32_t access) {
    std::string path = this->GroupName("g");
    holder_.emplace([path, access](const ProcessChannel& parent) {
      int32_t fd = kivpFileOpen(path.c_str(), access, KIVP_SHARE_DENY_WRITE, 0);
      if (fd < 0) return 2;
      parent.Send('h');
      std::optional<char> order = parent.Receive(kChildWait);
      close(fd);
      parent.Send('d');
      return order == 'g' ? 0 : 3;
    });
    ASSERT_TRUE(holder_->started());
    ASSERT_EQ(holder_->channel().Receive(kChildWait), 'h');
  }

  void LetGo() {
    ASSERT_TRUE(holder_->channel().Send('g'));
    EXPECT_EQ(holder_->channel().Receive(kChildWait), 'd');
    EXPECT_EQ(holder_->Wait(kChildWait), 0);
  }

  // On a group file this process may read but not write: restores, existence tests and
  // listings work, and stores and deletions fail at once with (1, writeError) saying that
  // the file is read-only, however long the settings let an open wait for another opener.
  // 0 when all holds, otherwise the number of the check that failed.
  int ReadOnlyChecks(int writeError) {
    for (Operation reading : {Operation::kRestore, Operation::kExists, Operation::kList}) {
      KIVLocalEnvironment ev;
      if (!Perform(ev, reading) || kivEnvHasException(ev)) return 10 + static_cast<int>(reading);
    }
    auto* restored = dynamic_cast<TestRecord*>(FindInMemory(this->IdString("g", 1)));
    if (restored == nullptr) return 20;
    restored->number = 99;
    for (Operation writing : {Operation::kStore, Operation::kDelete}) {
      KIVLocalEnvironment ev;
      steady_clock::time_point start = steady_clock::now();
      if (writing == Operation::kStore) {
        kivpPersistentStorageMgr->kivpStoreObject(ev, restored);
      } else {
        Perform(ev, writing);
      }
      if (steady_clock::now() - start > seconds(10)) return 30 + static_cast<int>(writing);
      if (!kivpExceptionPending(ev, KIVP_SYSTEM_ERROR, writeError)) {
        return 40 + static_cast<int>(writing);
      }
      std::string message = kivpPendingMessage(ev);
      if (message.find("group file " + GroupFile() + " is read-only") == std::string::npos) {
        return 50 + static_cast<int>(writing);
      }
    }
    return 0;
  }

  std::optional<ChildProcess> holder_;
};

struct HoldCase {
  const char* name;
  int32_t holderAccess;  // how the other process holds the group
  Operation operation;
  bool admitted;  // goes on at once; otherwise refused
};

void PrintTo(const HoldCase& c, std::ostream* os) { *os << c.name; }

constexpr int32_t kReader = KIVP_OPEN_READ;
constexpr int32_t kWriter = KIVP_OPEN_READWRITE;

constexpr HoldCase kHoldCases[] = {
    {"RestoreWhileAReaderHolds", kReader, Operation::kRestore, true},
    {"ExistenceTestWhileAReaderHolds", kReader, Operation::kExists, true},
    {"ListingWhileAReaderHolds", kReader, Operation::kList, true},
    {"StoreWhileAReaderHolds", kReader, Operation::kStore, false},
    {"DeletionWhileAReaderHolds", kReader, Operation::kDelete, false},
    {"RestoreWhileAWriterHolds", kWriter, Operation::kRestore, false},
    {"ExistenceTestWhileAWriterHolds", kWriter, Operation::kExists, false},
    {"ListingWhileAWriterHolds", kWriter, Operation::kList, false},
    {"StoreWhileAWriterHolds", kWriter, Operation::kStore, false},
};

using HeldGroupTest = HeldGroupFixture<GroupFormatCaseTest<HoldCase>>;

// The fixture's KIVP_RETRY 0 gives every open one attempt: an operation admitted goes on
// without waiting, and one refused fails at once, then goes through once the other
// process lets go.
TEST_P(HeldGroupTest, AnotherProcessReadingAdmitsOnlyReadersAndWritingAdmitsNoOne) {
  const HoldCase& c = testCase();
  StoreGroup();
  HoldGroup(c.holderAccess);
  KIVLocalEnvironment ev;
  bool right = Perform(ev, c.operation);
  if (c.admitted) {
    EXPECT_TRUE(NothingRaised(ev));
    EXPECT_TRUE(right);
  } else {
    EXPECT_TRUE(Raised(ev, KIVP_SYSTEM_ERROR, EACCES));
    EXPECT_THAT(kivpPendingMessage(ev),
                HasSubstr("another process or thread holds group file " + GroupFile()));
  }
  kivEnvClearException(ev);
  LetGo();
  if (!c.admitted) {
    right = Perform(ev, c.operation);
    EXPECT_TRUE(NothingRaised(ev));
    EXPECT_TRUE(right);
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, HeldGroupTest,
                         testing::Combine(testing::ValuesIn(AllGroupFileFormats()),
                                          testing::ValuesIn(kHoldCases)),
                         FormatAndCaseName<HoldCase>);

using SharedReadersTest = HeldGroupFixture<GroupFormatTest>;

// Four processes restore every object of a directory over and over at the same time, each
// restore reading every group file, with one attempt per open (the fixture's KIVP_RETRY
// 0): had a reader to wait for another, its restore would fail.
TEST_P(SharedReadersTest, ConcurrentReaderProcessesOfOneDirectoryNeverWaitForOneAnother) {
  constexpr int kGroups = 6;
  constexpr int32_t kEach = 4;
  constexpr int kReaders = 4;
  constexpr int kRounds = 40;
  std::vector<std::string> groups;
  for (int k = 0; k < kGroups; ++k) groups.push_back("r" + std::to_string(k));
  // Object i of each group refers to object i of the next, so one restore reads them all.
  std::vector<TestRecord*> previous(kEach, nullptr);
  for (int k = kGroups; k-- > 0;) {
    for (int32_t i = 0; i < kEach; ++i) {
      TestRecord* thing = Make(groups[k], i, 100 * k + i);
      thing->link = previous[i];
      previous[i] = thing;
    }
  }
  for (const std::string& group : groups) {
    kivpPersistentStorageMgr->kivpStoreObject(ev_, FindInMemory(IdString(group, 0)));
    ASSERT_TRUE(NothingRaised(ev_));
  }
  for (const std::string& group : groups) Forget(group);

  auto reader = [&](const ProcessChannel& parent) {
    if (parent.Receive(kChildWait) != 'g') return 2;
    KIVLocalEnvironment ev;
    for (int round = 0; round < kRounds; ++round) {
      for (int32_t i = 0; i < kEach; ++i) {
        auto* thing =
            dynamic_cast<TestRecord*>(kivpPersistentStorageMgr->kivpRestoreObjectFromIdString(
                ev, IdString(groups[0], i).c_str()));
        for (int k = 0; k < kGroups; ++k) {
          if (kivEnvHasException(ev) || thing == nullptr || thing->number != 100 * k + i) return 3;
          thing = dynamic_cast<TestRecord*>(thing->link);
        }
        ScopedId last(IdString(groups[kGroups - 1], i));
        if (!kivpPersistentStorageMgr->kivpObjectExists(ev, last.get()) || kivEnvHasException(ev)) {
          return 4;
        }
      }
      for (const std::string& group : groups) ForgetGroup(GroupName(group));
    }
    return 0;
  };
  std::vector<std::unique_ptr<ChildProcess>> readers;
  for (int r = 0; r < kReaders; ++r) {
    readers.push_back(std::make_unique<ChildProcess>(reader));
    ASSERT_TRUE(readers.back()->started());
  }
  for (auto& child : readers) ASSERT_TRUE(child->channel().Send('g'));
  for (auto& child : readers) EXPECT_EQ(child->Wait(kChildWait), 0);
}

// Threads of one process share a group as processes do: restoring the objects of one
// group at the same moment, each thread gets every object, whole and once (the process
// holds one object per identifier), and each record is read into its object once. The
// group lists more objects than a read makes shells for under one hold of the framework
// mutex, so that threads take turns in the middle of making them.
TEST_P(SharedReadersTest, ConcurrentThreadsRestoringOneGroupGetEachObjectOnceAndWhole) {
  constexpr int32_t kEach = 150;
  constexpr int kThreads = 4;
  constexpr int kRounds = 30;
  TestRecord* next = nullptr;
  for (int32_t i = kEach; i-- > 0;) {
    TestRecord* thing = Make("t", i, 1000 + i);
    thing->link = next;
    next = thing;
  }
  kivpPersistentStorageMgr->kivpStoreObject(ev_, FindInMemory(IdString("t", 0)));
  ASSERT_TRUE(NothingRaised(ev_));
  Forget("t");

  ChildProcess child([&](const ProcessChannel&) {
    for (int round = 0; round < kRounds; ++round) {
      std::atomic<int> ready{0};
      std::atomic<int> failures{0};
      std::vector<std::vector<KIVPPersistentObject*>> seen(kThreads);
      std::vector<std::thread> threads;
      for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
          KIVLocalEnvironment ev;
          ++ready;
          while (ready.load() < kThreads) std::this_thread::yield();
          // Each thread starts at another object, so that their reads cross.
          for (int32_t k = 0; k < kEach; ++k) {
            int32_t i = (k + t * kEach / kThreads) % kEach;
            auto* thing =
                dynamic_cast<TestRecord*>(kivpPersistentStorageMgr->kivpRestoreObjectFromIdString(
                    ev, IdString("t", i).c_str()));
            bool whole = thing != nullptr && thing->number == 1000 + i &&
                         (i + 1 == kEach ? thing->link == nullptr : thing->link != nullptr);
            if (kivEnvHasException(ev) || !whole) ++failures;
            kivEnvClearException(ev);
            seen[t].push_back(thing);
          }
        });
      }
      for (std::thread& thread : threads) thread.join();
      if (failures.load() != 0) return 2;
      for (int t = 1; t < kThreads; ++t) {
        std::vector<KIVPPersistentObject*> first = seen[0];
        std::vector<KIVPPersistentObject*> other = seen[t];
        std::sort(first.begin(), first.end());
        std::sort(other.begin(), other.end());
        if (first != other) return 3;  // two objects for one identifier
      }
      ForgetGroup(GroupName("t"));
    }
    return 0;
  });
  ASSERT_TRUE(child.started());
  EXPECT_EQ(child.Wait(kChildWait), 0);
}

// An open that waited the whole time the settings allow says who holds the file and how
// long it waited.
TEST_P(SharedReadersTest, AnOpenThatWaitedInVainNamesTheGroupFileAndTheOtherHolder) {
  ScopedEnvironmentVariable retry("KIVP_RETRY", "1");
  ScopedEnvironmentVariable pause("KIVP_RETRYI", "0");
  StoreGroup();
  HoldGroup(kWriter);
  steady_clock::time_point start = steady_clock::now();
  KIVLocalEnvironment ev;
  Perform(ev, Operation::kRestore);
  steady_clock::duration waited = steady_clock::now() - start;
  EXPECT_TRUE(Raised(ev, KIVP_SYSTEM_ERROR, EACCES));
  EXPECT_THAT(kivpPendingMessage(ev),
              HasSubstr("another process or thread holds group file " + GroupFile()));
  EXPECT_THAT(kivpPendingMessage(ev),
              testing::MatchesRegex(".* \\(waited [1-9][0-9]*\\.[0-9] s\\)"));
  EXPECT_GE(waited, seconds(1));
  EXPECT_LT(waited, seconds(10));
  LetGo();
}

// Permission bits do not hold for root, so a child that runs as an unprivileged user
// works on the read-only directory. A wait for another opener would take 80 s here.
TEST_P(SharedReadersTest, ReadOnlyDirectoryRestoresAndListsAndOnlyWritesFail) {
  ScopedEnvironmentVariable retry("KIVP_RETRY", "20");
  ScopedEnvironmentVariable pause("KIVP_RETRYI", "3");
  StoreGroup();
  std::string before = Bytes("g");
  ASSERT_EQ(chmod(GroupFile().c_str(), 0444), 0);
  ASSERT_EQ(chmod(dir_.path().c_str(), 0555), 0);
  ChildProcess child([&](const ProcessChannel&) {
    if (!BecomeUnprivilegedIn(dir_.path())) return kNoUnprivilegedAccess;
    return ReadOnlyChecks(EACCES);
  });
  int result = child.started() ? child.Wait(kChildWait) : -2;
  ASSERT_EQ(chmod(dir_.path().c_str(), 0700), 0);
  if (result == kNoUnprivilegedAccess)
    GTEST_SKIP() << "no unprivileged user reaches " << dir_.path();
  EXPECT_EQ(result, 0);
  EXPECT_EQ(Bytes("g"), before);
}

// Writable group files in a directory the process may not change: a store appends, but
// a rewrite, which writes a replacement file beside the group file, fails saying why.
TEST_P(SharedReadersTest, ReadOnlyDirectoryOfWritableFilesTakesAppendsButNoRewrite) {
  StoreGroup();
  ASSERT_EQ(chmod(GroupFile().c_str(), 0666), 0);
  ASSERT_EQ(chmod(dir_.path().c_str(), 0555), 0);
  ChildProcess child([&](const ProcessChannel&) {
    if (!BecomeUnprivilegedIn(dir_.path())) return kNoUnprivilegedAccess;
    KIVLocalEnvironment ev;
    auto* thing = dynamic_cast<TestRecord*>(
        kivpPersistentStorageMgr->kivpRestoreObjectFromIdString(ev, IdString("g", 1).c_str()));
    if (thing == nullptr || kivEnvHasException(ev)) return 2;
    thing->number = 21;
    kivpPersistentStorageMgr->kivpStoreObject(ev, thing);
    if (kivEnvHasException(ev)) return 3;
    thing->number = 31;
    thing->kivpMarkForCompaction(ev);
    kivpPersistentStorageMgr->kivpStoreObject(ev, thing);
    if (!kivpExceptionPending(ev, KIVP_SYSTEM_ERROR, EACCES)) return 4;
    std::string message = kivpPendingMessage(ev);
    bool said = message.find("cannot create group file " + GroupFile()) != std::string::npos &&
                message.find("its directory is read-only") != std::string::npos;
    return said ? 0 : 5;
  });
  int result = child.started() ? child.Wait(kChildWait) : -2;
  ASSERT_EQ(chmod(dir_.path().c_str(), 0700), 0);
  if (result == kNoUnprivilegedAccess)
    GTEST_SKIP() << "no unprivileged user reaches " << dir_.path();
  EXPECT_EQ(result, 0);
  EXPECT_EQ(format().NumbersByOffset(Bytes("g")),
            (std::map<int64_t, int64_t>{{0, 10}, {1, 21}, {2, 12}}));
}

// A file system mounted read-only: every open for writing and every change refused.
class ReadOnlyFileSystem : public ForwardingFileSystem {
 public:
  ReadOnlyFileSystem() : ForwardingFileSystem(kivpPosixFileSystem()) {}

  int OpenAt(int directory, const char* path, int32_t openFlags, int32_t shareMode,
             int32_t permission, const KIVPOpenOptions& options, int* handle) override {
    constexpr int32_t kAccess = KIVP_OPEN_WRITE | KIVP_OPEN_READWRITE;
    if ((openFlags & (kAccess | KIVP_OPEN_CREATE | KIVP_OPEN_EXCLUSIVE | KIVP_OPEN_TRUNCATE)) !=
        0) {
      return EROFS;
    }
    return ForwardingFileSystem::OpenAt(directory, path, openFlags, shareMode, permission, options,
                                        handle);
  }
  int WriteAt(int, const void*, size_t, int64_t) override { return EROFS; }
  int RenameAt(int, const char*, const char*) override { return EROFS; }
  int LinkAt(int, const char*, const char*) override { return EROFS; }
  int RemoveAt(int, const char*) override { return EROFS; }
};

TEST_P(SharedReadersTest, ReadOnlyFileSystemRestoresAndListsAndOnlyWritesFail) {
  StoreGroup();
  std::string before = Bytes("g");
  ReadOnlyFileSystem readOnly;
  {
    ScopedFileSystem inUse(&readOnly);
    EXPECT_EQ(ReadOnlyChecks(EROFS), 0);
  }
  EXPECT_EQ(Bytes("g"), before);
}

INSTANTIATE_TEST_SUITE_P(Formats, SharedReadersTest, testing::ValuesIn(AllGroupFileFormats()),
                         FormatName);

}  // namespace
