/*
 * Checks what loading the library leaves behind and what its start-up calls hand out. One table of
 * class names and parents drives the registration tests, which look classes up by name and so
 * depend on the load-time registration having run. The later tests call the module entry and the
 * framework start directly and compare the results with the exported manager pointers. The
 * managers belong to the whole process, so tests run in one process share the pair that the first
 * caller made.
 */
#include "kivp/framework_entry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "kiv/class.h"
#include "kiv/single_instance.h"
#include "kivp/m_persistent_object.h"
#include "kivp/name_space_mgr.h"
#include "kivp/storage_manager.h"

namespace {

struct LibraryClass {
  const char* name;
  const char* parent;
};

// Every class the library registers on load, with its parent.
constexpr LibraryClass kLibraryClasses[] = {
    {"M_KIVPPersistentObject", "KIVClass"},
    {"KIVPPersistentId", "KIVUTStringId"},
    {"dictKeyCharPjw", "dictKeyChar"},
    {"KIVPKeyedSet", "Dictionary"},
    {"KIVPPersistentObject", "KIVObject"},
    {"KIVPIdAssignerAbstract", "KIVObject"},
    {"KIVPIdAssigner", "KIVPIdAssignerAbstract"},
    {"KIVPIOGroup", "KIVPKeyedSet"},
    {"KIVPObjectSet", "KIVObject"},
    {"KIVPIOGroupMgrAbstract", "KIVObject"},
    {"KIVPAscii", "KIVPIOGroupMgrAbstract"},
    {"KIVPBinary", "KIVPAscii"},
    {"KIVPPersistentStorageMgr", "KIVObject"},
    {"KIVPNameSpaceMgr", "KIVObject"},
    {"KIVPEncoderDecoderAbstract", "KIVObject"},
    {"KIVPAttrEncoderDecoder", "KIVPEncoderDecoderAbstract"},
    {"KIVPMediaInterfaceAbstract", "KIVObject"},
    {"KIVPFileMediaAbstract", "KIVPMediaInterfaceAbstract"},
    {"KIVPAsciiMediaInterface", "KIVPFileMediaAbstract"},
    {"KIVPBinaryFileMedia", "KIVPAsciiMediaInterface"},
};

// Runs before any test body: what the module entry made on load is all there is.
TEST(FrameworkEntryTest, EveryLibraryClassExistsAtVersionTwoOne) {
  for (const LibraryClass& expected : kLibraryClasses) {
    SCOPED_TRACE(expected.name);
    // The lookup goes by name, not through the class's creation routine, so the test does not
    // itself ask for the class to be made. A missing class ends the test here, since the lines
    // below dereference the result.
    KIVClass* cls = kivLookupClassByName(expected.name);
    ASSERT_NE(cls, nullptr);
    long major = 0;
    long minor = 0;
    kivClassVersion(cls, &major, &minor);
    EXPECT_EQ(major, 2);
    EXPECT_EQ(minor, 1);
    ASSERT_NE(cls->kivParentClass(), nullptr);
    EXPECT_STREQ(cls->kivParentClass()->kivClassName(), expected.parent);
  }
}

TEST(FrameworkEntryTest, ClassesHaveTheirMetaclasses) {
  EXPECT_EQ(kivClassOf(kivLookupClassByName("KIVPPersistentObject")),
            kivLookupClassByName("M_KIVPPersistentObject"));
  // The single-instance metaclass is what EveryCallHandsOutTheSameTwoManagers relies on when it
  // creates a name space manager and expects the existing one back.
  for (const char* single : {"KIVPPersistentStorageMgr", "KIVPNameSpaceMgr"}) {
    EXPECT_EQ(kivClassOf(kivLookupClassByName(single)), kivLookupClassByName("KIVMSingleInstance"))
        << single;
  }
}

TEST(FrameworkEntryTest, InitKivpAfterLoadChangesNothing) {
  std::vector<KIVClass*> before;
  for (const LibraryClass& c : kLibraryClasses) before.push_back(kivLookupClassByName(c.name));
  KIVInitkivp();
  // KIVInitkivp drops the outcome of its creation pass, while flag 0 runs the same pass and
  // answers 1 only when every creator returned a class.
  EXPECT_EQ(kivpModuleEntry(nullptr, 0), 1);
  for (size_t i = 0; i < before.size(); ++i) {
    EXPECT_EQ(kivLookupClassByName(kLibraryClasses[i].name), before[i]) << kLibraryClasses[i].name;
  }
}

TEST(FrameworkEntryTest, ModuleEntryAnswersItsTwoFlagsOnly) {
  // Flag 1 just flushes the output streams, so calling it in mid-run leaves classes and managers
  // in place for the tests that follow.
  EXPECT_EQ(kivpModuleEntry(nullptr, 1), 1);
  for (long flag : {2L, -1L, 100L}) EXPECT_EQ(kivpModuleEntry(nullptr, flag), 0) << flag;
}

TEST(FrameworkEntryTest, ExportedDataHoldsItsValues) {
  EXPECT_EQ(kivpTblSize, 517);
  EXPECT_STREQ(kivpPersistentObjIdString, "KIVPPersistentObject");
  EXPECT_STREQ(kivpPersistentStgMgrIdString, "KIVPPersistentStorageMgr");
  EXPECT_STREQ(kivpNameSpaceMgrIdString, "KIVPNameSpaceMgr");
  // These three compare pointers, not text: each id must lead back to the exported string itself,
  // and an equal copy would fail.
  EXPECT_EQ(kivIdString(kivpPersistentObjId), kivpPersistentObjIdString);
  EXPECT_EQ(kivIdString(kivpPersistentStgMgrId), kivpPersistentStgMgrIdString);
  EXPECT_EQ(kivIdString(kivpNameSpaceMgrId), kivpNameSpaceMgrIdString);
  EXPECT_EQ(kivLookupClass(kivClassMgr(), kivpPersistentObjId, 0, 0),
            kivLookupClassByName("KIVPPersistentObject"));
}

TEST(FrameworkEntryTest, EveryCallHandsOutTheSameTwoManagers) {
  KIVPPersistentStorageMgr* psm[2] = {nullptr, nullptr};
  KIVPNameSpaceMgr* nsm[2] = {nullptr, nullptr};
  for (int i = 0; i < 2; ++i) EXPECT_EQ(kivpInitPersistenceFW(&psm[i], &nsm[i]), 0);
  ASSERT_NE(psm[0], nullptr);
  ASSERT_NE(nsm[0], nullptr);
  EXPECT_EQ(psm[1], psm[0]);
  EXPECT_EQ(nsm[1], nsm[0]);
  EXPECT_EQ(psm[0], kivpPersistentStorageMgr);
  EXPECT_EQ(nsm[0], kivpNameSpaceMgr);
  EXPECT_EQ(kivCreateInstance(KIVPNameSpaceMgrNewClass(2, 1)), nsm[0]);
  // Out-parameters may be left out.
  EXPECT_EQ(kivpInitPersistenceFW(nullptr, nullptr), 0);
}

TEST(FrameworkEntryTest, CallsFromManyThreadsAtOnceHandOutOnePair) {
  constexpr int kThreads = 16;
  std::vector<KIVPPersistentStorageMgr*> psm(kThreads, nullptr);
  std::vector<KIVPNameSpaceMgr*> nsm(kThreads, nullptr);
  // Starting at -1 keeps a slot that was never written apart from the 0 of a successful call.
  std::vector<short> results(kThreads, -1);
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The index is captured by value because the loop goes on changing t; each thread then writes
    // only its own elements, which are read after the joins.
    threads.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      results[t] = kivpInitPersistenceFW(&psm[t], &nsm[t]);
    });
  }
  // The threads spin until this point so that their calls overlap. If an earlier test in the
  // process already made the managers, they meet only the ready path; run alone, the sixteen
  // compete for the making.
  go = true;
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(results[t], 0);
    EXPECT_EQ(psm[t], kivpPersistentStorageMgr);
    EXPECT_EQ(nsm[t], kivpNameSpaceMgr);
  }
  EXPECT_NE(kivpPersistentStorageMgr, nullptr);
}

}  // namespace
