// What loading the shared library does by itself, and what the first uses of the
// framework do. Every check that brings the framework up runs in a forked child, so that
// this process stays as the load left it and each child starts from that state.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "kiv/class.h"
#include "kiv/object.h"
#include "kivp/errors.h"
#include "kivp/framework_entry.h"
#include "kivp/name_space_mgr.h"
#include "kivp/persistent_class.h"
#include "kivp/persistent_id.h"
#include "kivp/persistent_object.h"
#include "kivp/storage_manager.h"
#include "kivp/system_services.h"
#include "temporary_directory.h"

namespace {

using std::chrono::milliseconds;

constexpr const char* kLibraryClasses[] = {
    "M_KIVPPersistentObject",
    "KIVPPersistentId",
    "dictKeyCharPjw",
    "KIVPKeyedSet",
    "KIVPPersistentObject",
    "KIVPIdAssignerAbstract",
    "KIVPIdAssigner",
    "KIVPIOGroup",
    "KIVPObjectSet",
    "KIVPIOGroupMgrAbstract",
    "KIVPAscii",
    "KIVPBinary",
    "KIVPPersistentStorageMgr",
    "KIVPNameSpaceMgr",
    "KIVPEncoderDecoderAbstract",
    "KIVPAttrEncoderDecoder",
    "KIVPMediaInterfaceAbstract",
    "KIVPFileMediaAbstract",
    "KIVPAsciiMediaInterface",
    "KIVPBinaryFileMedia",
};

// Runs body in a child and expects it to end with 0; a non-zero result names the check
// that failed (the child prints what it saw).
void ExpectChildSucceeds(int (*body)()) {
  ChildProcess child([body](const ProcessChannel&) { return body(); });
  ASSERT_TRUE(child.started());
  EXPECT_EQ(child.Wait(milliseconds(60000)), 0);
}

int Fail(int code, const char* what) {
  std::fprintf(stderr, "child check %d failed: %s\n", code, what);
  return code;
}

TEST(ModuleLoadTest, LoadingRegistersEveryClassAndMakesNoManager) {
  for (const char* name : kLibraryClasses) {
    EXPECT_NE(kivLookupClassByName(name), nullptr) << name;
  }
  EXPECT_EQ(kivpPersistentStorageMgr, nullptr);
  EXPECT_EQ(kivpNameSpaceMgr, nullptr);
  // The back ends' classes come with their own libraries, which this program does not link.
  EXPECT_EQ(kivLookupClassByName("KIVPPostgres"), nullptr);
}

int FirstPersistentObjectBringsUpTheManagers() {
  if (kivpPersistentStorageMgr != nullptr || kivpNameSpaceMgr != nullptr) {
    return Fail(1, "managers made before the first persistent object");
  }
  KIVObject* object = kivCreateInstance(KIVPPersistentObjectNewClass(2, 1));
  if (object == nullptr) return Fail(2, "no persistent object");
  if (kivpPersistentStorageMgr == nullptr || kivpNameSpaceMgr == nullptr) {
    return Fail(3, "managers missing after the first persistent object");
  }
  KIVPPersistentStorageMgr* psm[2] = {nullptr, nullptr};
  KIVPNameSpaceMgr* nsm[2] = {nullptr, nullptr};
  for (int i = 0; i < 2; ++i) {
    if (kivpInitPersistenceFW(&psm[i], &nsm[i]) != 0) return Fail(4, "framework entry failed");
  }
  if (psm[0] != kivpPersistentStorageMgr || psm[1] != psm[0])
    return Fail(5, "two storage managers");
  if (nsm[0] != kivpNameSpaceMgr || nsm[1] != nsm[0]) return Fail(6, "two name space managers");
  if (kivCreateInstance(KIVPPersistentStorageMgrNewClass(2, 1)) != psm[0]) {
    return Fail(7, "a second storage manager instance");
  }
  kivDestroyObject(object);
  return 0;
}

TEST(ModuleLoadTest, FirstPersistentObjectBringsUpTheManagers) {
  ExpectChildSucceeds(FirstPersistentObjectBringsUpTheManagers);
}

// The first calls of the framework entry come from many threads at once.
int ConcurrentFirstCallsMakeOnePair() {
  constexpr int kThreads = 16;
  std::vector<KIVPPersistentStorageMgr*> psm(kThreads, nullptr);
  std::vector<KIVPNameSpaceMgr*> nsm(kThreads, nullptr);
  std::vector<short> results(kThreads, -1);
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      ready.fetch_add(1);
      while (!go.load()) std::this_thread::yield();
      results[t] = kivpInitPersistenceFW(&psm[t], &nsm[t]);
    });
  }
  while (ready.load() < kThreads) std::this_thread::yield();
  go = true;
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) {
    if (results[t] != 0) return Fail(1, "a call failed");
    if (psm[t] == nullptr || psm[t] != psm[0]) return Fail(2, "storage managers differ");
    if (nsm[t] == nullptr || nsm[t] != nsm[0]) return Fail(3, "name space managers differ");
  }
  if (psm[0] != kivpPersistentStorageMgr || nsm[0] != kivpNameSpaceMgr) {
    return Fail(4, "exported references differ");
  }
  return 0;
}

TEST(ModuleLoadTest, ConcurrentFirstCallsMakeOneManagerPair) {
  ExpectChildSucceeds(ConcurrentFirstCallsMakeOnePair);
}

// The first persistent objects are made on many threads at once, one of them while it
// holds the framework mutex (kivpStartCriticalSection), which the making of the managers
// needs too.
int ConcurrentFirstObjects() {
  constexpr int kThreads = 8;
  std::vector<KIVObject*> objects(kThreads, nullptr);
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      if (t == 0) kivpStartCriticalSection();
      objects[t] = kivCreateInstance(KIVPPersistentObjectNewClass(2, 1));
      if (t == 0) kivpEndCriticalSection();
    });
  }
  go = true;
  for (std::thread& thread : threads) thread.join();
  for (KIVObject* object : objects) {
    if (object == nullptr) return Fail(1, "no object");
    kivDestroyObject(object);
  }
  if (kivpPersistentStorageMgr == nullptr || kivpNameSpaceMgr == nullptr) {
    return Fail(2, "managers missing");
  }
  return 0;
}

TEST(ModuleLoadTest, FirstObjectsMadeOnManyThreadsAtOnceShareTheManagers) {
  ExpectChildSucceeds(ConcurrentFirstObjects);
}

// Ending the storage manager ends the name space manager with it; the exported references
// do not keep pointing at them, and the next use of the framework makes new ones.
int EndedManagersAreMadeAgain() {
  KIVPPersistentStorageMgr* psm = nullptr;
  KIVPNameSpaceMgr* nsm = nullptr;
  if (kivpInitPersistenceFW(&psm, &nsm) != 0 || psm == nullptr) return Fail(1, "no managers");
  kivDestroyObject(psm);
  if (kivpPersistentStorageMgr != nullptr || kivpNameSpaceMgr != nullptr) {
    return Fail(2, "exported references left pointing at ended managers");
  }
  KIVObject* object = kivCreateInstance(KIVPPersistentObjectNewClass(2, 1));
  if (object == nullptr) return Fail(3, "no object");
  if (kivpPersistentStorageMgr == nullptr || kivpNameSpaceMgr == nullptr) {
    return Fail(4, "managers not made again");
  }
  if (kivCreateInstance(KIVPPersistentStorageMgrNewClass(2, 1)) != kivpPersistentStorageMgr) {
    return Fail(5, "the new storage manager is not the single instance");
  }
  kivDestroyObject(object);
  return 0;
}

TEST(ModuleLoadTest, EndedManagersAreMadeAgainOnNextUse) {
  ExpectChildSucceeds(EndedManagersAreMadeAgain);
}

// A class with one stored number, declared the way an application declares its own.
class Note : public KIVPPersistentObject {
 public:
  int32_t number(Environment*) { return number_; }
  void setNumber(Environment*, int32_t number) { number_ = number; }

 private:
  int32_t number_ = 0;
};

KIVClass* DeclareNote(Environment* ev) {
  return KIVPClassDeclaration<Note>("Note")
      .attribute<&Note::number, &Note::setNumber>("number", TC_long)
      .declare(ev);
}

// Runs body in a fresh child of this process, where nothing has brought the framework up.
int RunInFreshChild(const std::function<int()>& body) {
  ChildProcess child([&body](const ProcessChannel&) {
    if (kivpPersistentStorageMgr != nullptr) return Fail(100, "framework up before the body");
    return body();
  });
  if (!child.started()) return -1;
  return child.Wait(milliseconds(60000));
}

// A process whose first call of the framework is a restore reaches the storage manager
// through kivpStorageManager and gets the object, or a clean error for a missing group.
TEST(ModuleLoadTest, FirstCallRestoringThroughTheEntryPointWorks) {
  TemporaryDirectory directory;
  const std::string id = "KIVPAscii:" + directory.File("notes") + ":0";
  const std::string missing = "KIVPAscii:" + directory.File("absent") + ":0";

  ASSERT_EQ(RunInFreshChild([&] {
              Environment ev;
              KIVClass* noteClass = DeclareNote(&ev);
              if (noteClass == nullptr) return Fail(1, "class not declared");
              auto* note = kivCreateInstanceOf<Note>(noteClass);
              auto* given = kivCreateInstanceOf<KIVPPersistentId>(KIVPPersistentIdNewClass(2, 1));
              given->kivutSetIdString(&ev, id.c_str());
              note->kivpInitGivenId(&ev, given);
              kivDestroyObject(given);
              note->setNumber(&ev, 42);
              kivpStorageManager(&ev)->kivpStoreObject(&ev, note);
              return kivEnvHasException(&ev) ? Fail(2, "store failed") : 0;
            }),
            0);

  EXPECT_EQ(RunInFreshChild([&] {
              Environment ev;
              if (DeclareNote(&ev) == nullptr) return Fail(1, "class not declared");
              if (kivpPersistentStorageMgr != nullptr) return Fail(2, "declaring made managers");
              auto* note = dynamic_cast<Note*>(
                  kivpStorageManager(&ev)->kivpRestoreObjectFromIdString(&ev, id.c_str()));
              if (kivEnvHasException(&ev) || note == nullptr) return Fail(3, "restore failed");
              return note->number(&ev) == 42 ? 0 : Fail(4, "wrong number restored");
            }),
            0);

  EXPECT_EQ(RunInFreshChild([&] {
              Environment ev;
              KIVPPersistentStorageMgr* storageMgr = kivpStorageManager(&ev);
              if (storageMgr == nullptr || storageMgr != kivpPersistentStorageMgr) {
                return Fail(1, "entry point did not hand out the storage manager");
              }
              storageMgr->kivpRestoreObjectFromIdString(&ev, missing.c_str());
              return kivpExceptionPending(&ev, KIVP_FRAMEWORK_ERROR, KIVP_ERR_GROUP_MISSING)
                         ? 0
                         : Fail(2, "no group-missing error");
            }),
            0);
}

}  // namespace
