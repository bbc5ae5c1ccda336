// The interface cache: slots taken round robin, a class looked up again after its slot
// was reused, and records on several threads that keep their entries while other
// threads churn through more classes than the cache holds.
#include "codecs/interface_cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "codec_harness.h"
#include "kiv/owned.h"
#include "kiv/repository.h"
#include "kivp/persistent_class.h"
#include "memory_file_media.h"
#include "text_medium.h"

namespace {

using P = Primitive;

constexpr int kClasses = 60;  // more than the cache's 51 slots

class CacheProbe : public KIVPPersistentObject {
 public:
  // Yields so that other threads run while a record is half written.
  int32_t value(Environment*) {
    std::this_thread::yield();
    return value_;
  }
  void setValue(Environment*, int32_t value) {
    std::this_thread::yield();
    value_ = value;
  }
  int32_t value_ = 0;
};

std::string ProbeName(int i) { return "CodecCacheProbe" + std::to_string(i); }

// The probe classes, each with one persistent attribute "value"; made once.
const std::vector<KIVClass*>& ProbeClasses() {
  static const std::vector<KIVClass*> classes = [] {
    std::vector<KIVClass*> made;
    for (int i = 0; i < kClasses; ++i) {
      KIVLocalEnvironment ev;
      std::string name = ProbeName(i);
      KIVPClassDeclaration<CacheProbe> declaration(name.c_str());
      declaration.persistent("value").attribute<&CacheProbe::value, &CacheProbe::setValue>("value",
                                                                                           TC_long);
      made.push_back(declaration.declare(ev));
      EXPECT_NE(made.back(), nullptr) << declaration.failure();
    }
    return made;
  }();
  return classes;
}

class CountingRepository : public Repository {
 public:
  InterfaceDef* kivLookupId(Environment* ev, const char* className) override {
    ++lookups;
    return Repository::kivLookupId(ev, className);
  }
  int lookups = 0;
};

class InterfaceCacheTest : public testing::Test {
 protected:
  void SetUp() override {
    ProbeClasses();
    kivpResetInterfaceCacheForTesting();
  }
  void TearDown() override { kivpResetInterfaceCacheForTesting(); }

  KIVPInterfaceEntryRef LookUp(int i, int32_t* slot) {
    return kivpLookupInterface(&repository_, ev_, ProbeName(i).c_str(), slot);
  }

  KIVLocalEnvironment ev_;
  CountingRepository repository_;
};

TEST_F(InterfaceCacheTest, FiftySecondClassTakesSlotZeroAndThePushedOutClassIsLookedUpAgain) {
  int32_t slot = -1;
  KIVPInterfaceEntryRef first = LookUp(0, &slot);
  ASSERT_TRUE(first);
  EXPECT_EQ(slot, 0);
  for (int i = 1; i < kKIVPInterfaceCacheSlots - 1; ++i) {
    ASSERT_TRUE(LookUp(i, &slot));
    EXPECT_EQ(slot, i);
  }
  ASSERT_TRUE(LookUp(0, &slot));  // still cached
  EXPECT_EQ(slot, 0);
  EXPECT_EQ(repository_.lookups, kKIVPInterfaceCacheSlots - 1);
  ASSERT_TRUE(LookUp(kKIVPInterfaceCacheSlots - 1, &slot));  // the last slot: the index wraps
  EXPECT_EQ(slot, kKIVPInterfaceCacheSlots - 1);

  ASSERT_TRUE(LookUp(kKIVPInterfaceCacheSlots, &slot));
  EXPECT_EQ(slot, 0);
  KIVPInterfaceEntryRef again = LookUp(0, &slot);
  ASSERT_TRUE(again);
  EXPECT_EQ(slot, 1);
  EXPECT_EQ(repository_.lookups, kKIVPInterfaceCacheSlots + 2);
  EXPECT_EQ(again->definition, first->definition);
  EXPECT_EQ(again->className, ProbeName(0));
  EXPECT_EQ(again->attributes._length, 1u);
  EXPECT_EQ(again->descriptions._length, 1u);
  // The entry handed out before the reuse is still whole.
  EXPECT_EQ(first->descriptions._length, 1u);

  // And an object of that class is stored correctly.
  CodecHarness harness;
  KIVOwned<CacheProbe> probe(kivCreateInstanceOf<CacheProbe>(ProbeClasses()[0]));
  probe->value_ = 41;
  harness.Write(ev_, probe.get());
  EXPECT_TRUE(NothingRaised(ev_));
  EXPECT_EQ(harness.written(),
            (std::vector<P>{P::String("value"), P::Long(4), P::Long(41), P::String("$_EOA_$")}));
}

TEST_F(InterfaceCacheTest, UnknownClassLeavesItsSlotForTheNextClass) {
  int32_t slot = -1;
  EXPECT_FALSE(kivpLookupInterface(&repository_, ev_, "CodecNoSuchInterface", &slot));
  EXPECT_TRUE(NothingRaised(ev_));
  EXPECT_EQ(slot, 0);
  ASSERT_TRUE(LookUp(3, &slot));
  EXPECT_EQ(slot, 0);
}

// Threads write and read records of more classes than the cache holds, so that slots
// are reused while records still work from their entries.
TEST(InterfaceCacheThreadTest, ConcurrentRecordsOfManyClassesKeepTheirEntries) {
  const std::vector<KIVClass*>& classes = ProbeClasses();
  constexpr int kThreads = 4;
  constexpr int kRounds = 3;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      KIVLocalEnvironment ev;
      CodecHarness harness;
      for (int round = 0; round < kRounds; ++round) {
        for (int k = 0; k < kClasses; ++k) {
          int i = (k * (t + 1) + t) % kClasses;
          KIVOwned<CacheProbe> probe(kivCreateInstanceOf<CacheProbe>(classes[i]));
          KIVOwned<CacheProbe> copy(kivCreateInstanceOf<CacheProbe>(classes[i]));
          probe->value_ = i * 100 + t;
          harness.Write(ev, probe.get());
          harness.Read(ev, copy.get());
          bool fine = !kivEnvHasException(ev) && copy->value_ == probe->value_ &&
                      harness.written().size() == 4;
          if (!fine) ++failures;
          kivEnvClearException(ev);
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace
