/*
 * Checks the metaclass that gives a class one live instance at a time. SiLone names that metaclass
 * directly and SiLoneChild gets it by inheritance, but each has its own class object and so its
 * own instance. kivCreateInstance returns the live instance or builds one, and kivDestroyObject
 * makes the class forget it. Class objects outlive a test, so the tests destroy what they create
 * before they end.
 */
#include "kiv/single_instance.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// How often the single-instance classes' kivInit and kivUninit ran; atomic because the
// concurrency test requests instances from several threads.
std::atomic<int> inits{0};
std::atomic<int> uninits{0};

class SiLone : public KIVObject {
 public:
  void kivInit() override { ++inits; }
  void kivUninit() override { ++uninits; }
};

// Inherits the counting hooks, so its instances add to the same two counters.
class SiLoneChild : public SiLone {};

}  // namespace

KIV_DECLARE_CLASS(SiLone)
KIV_DECLARE_CLASS(SiLoneChild)
KIV_DEFINE_CLASS(SiLone, KIVObjectNewClass(1, 4), KIVMSingleInstanceNewClass(2, 1))
KIV_DEFINE_CLASS(SiLoneChild, SiLoneNewClass(2, 1), nullptr)

namespace {

class SingleInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The counters are shared by all tests in the process and must start from zero each time.
    inits = 0;
    uninits = 0;
  }
};

TEST_F(SingleInstanceTest, ClassObjectIsAnInstanceOfTheMetaclass) {
  for (KIVClass* cls : {SiLoneNewClass(2, 1), SiLoneChildNewClass(2, 1)}) {
    ASSERT_NE(cls, nullptr);
    // Asking for the metaclass with version 0, 0 must give the same class object as the 2, 1 used
    // in the definition.
    EXPECT_EQ(kivClassOf(cls), KIVMSingleInstanceNewClass(0, 0)) << cls->kivClassName();
    EXPECT_NE(dynamic_cast<KIVMSingleInstance*>(cls), nullptr);
  }
}

TEST_F(SingleInstanceTest, EveryRequestGetsTheOneInstanceInitialisedOnce) {
  KIVClass* cls = SiLoneNewClass(2, 1);
  KIVObject* first = kivCreateInstance(cls);
  ASSERT_NE(first, nullptr);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(kivCreateInstance(cls), first);
  EXPECT_EQ(inits, 1);
  EXPECT_EQ(kivClassOf(first), cls);
  kivDestroyObject(first);
  EXPECT_EQ(uninits, 1);
}

TEST_F(SingleInstanceTest, RequestAfterDestroyMakesANewInstance) {
  KIVClass* cls = SiLoneNewClass(2, 1);
  // Destroying the instance clears the class's pointer to it, so the next request cannot return
  // the deleted object.
  kivDestroyObject(kivCreateInstance(cls));
  ASSERT_EQ(inits, 1);
  ASSERT_EQ(uninits, 1);

  KIVObject* second = kivCreateInstance(cls);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(inits, 2);
  EXPECT_EQ(kivCreateInstance(cls), second);
  EXPECT_EQ(inits, 2);
  kivDestroyObject(second);
  EXPECT_EQ(uninits, 2);
}

TEST_F(SingleInstanceTest, SubclassHasItsOwnSingleInstance) {
  KIVObject* parent = kivCreateInstance(SiLoneNewClass(2, 1));
  KIVObject* child = kivCreateInstance(SiLoneChildNewClass(2, 1));
  ASSERT_NE(parent, nullptr);
  ASSERT_NE(child, nullptr);
  EXPECT_NE(parent, child);
  EXPECT_EQ(kivClassOf(child), SiLoneChildClassData.classObject);
  EXPECT_EQ(kivCreateInstance(SiLoneChildNewClass(2, 1)), child);
  EXPECT_EQ(kivCreateInstance(SiLoneNewClass(2, 1)), parent);
  // One initialisation for the parent and one for the child; the repeated requests added none.
  EXPECT_EQ(inits, 2);

  // Ending the child's instance leaves the parent's in place.
  kivDestroyObject(child);
  EXPECT_EQ(kivCreateInstance(SiLoneNewClass(2, 1)), parent);
  EXPECT_EQ(inits, 2);
  kivDestroyObject(parent);
}

TEST_F(SingleInstanceTest, ConcurrentRequestsAllGetTheOneInstance) {
  KIVClass* cls = SiLoneNewClass(2, 1);
  constexpr int kThreads = 8;
  // Sized in advance, so that each thread can write its own element without a lock.
  std::vector<KIVObject*> seen(kThreads, nullptr);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&seen, cls, i] { seen[i] = kivCreateInstance(cls); });
  }
  for (auto& t : threads) t.join();
  ASSERT_NE(seen[0], nullptr);
  for (KIVObject* object : seen) EXPECT_EQ(object, seen[0]);
  EXPECT_EQ(inits, 1);
  // All elements hold the same pointer, so it is destroyed once, not once per thread.
  kivDestroyObject(seen[0]);
}

}  // namespace
