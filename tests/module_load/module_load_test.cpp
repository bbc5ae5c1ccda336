// What loading the shared library does by itself, and what the first uses of the
// framework do. Every check that brings the framework up runs in a forked child, so that
// this process stays as the load left it and each child starts from that state.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "child_process.h"
#include "kiv/class.h"
#include "kiv/object.h"
#include "kivp/framework_entry.h"
#include "kivp/name_space_mgr.h"
#include "kivp/persistent_object.h"
#include "kivp/storage_manager.h"
#include "kivp/system_services.h"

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

}  // namespace
