// The OSD stopped (a hung or partitioned server: it stays "up" in the cluster's map for a
// long time): a store fails with a clear time-out after the setting's timeout instead of
// hanging, leaves memory as it was, and loses nothing a store that returned had written;
// once the OSD is back, the next store goes through. The test runs a cluster of its own,
// whose OSD it stops with SIGSTOP and resumes with SIGCONT.
#include <gtest/gtest.h>
#include <signal.h>

#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>

#include "kivp/errors.h"
#include "kivp/framework_entry.h"
#include "kivp/storage_manager.h"
#include "rados_fixture.h"

namespace {

using std::chrono::seconds;

// Resumes the stopped OSD whatever happens in the test.
struct Resume {
  pid_t pid;
  ~Resume() {
    if (pid > 0) kill(pid, SIGCONT);
  }
};

class RadosOutageTest : public GroupFileTest {
 protected:
  RadosOutageTest() : GroupFileTest(kRadosManager) {}
  TestRecord* Restore(const std::string& group, int32_t offset) {
    return dynamic_cast<TestRecord*>(kivpPersistentStorageMgr->kivpRestoreObjectFromIdString(
        ev_, IdString(group, offset).c_str()));
  }
};

TEST_F(RadosOutageTest, AStoppedOsdMakesAStoreTimeOutAndLosesNothingThatReturned) {
  if (!RadosManagerBuilt()) GTEST_SKIP() << "built without KIVPRados";
  std::string why;
  std::unique_ptr<PrivateCluster> cluster = PrivateCluster::StartOwn(&why);
  if (cluster == nullptr) GTEST_SKIP() << why;
  ScopedEnvironmentVariable setting("KIVP_RADOS",
                                    cluster->Setting(TestNamespace(), "timeout=3 lease=3").c_str());
  ScopedEnvironmentVariable retry("KIVP_RETRY", "20");
  ScopedEnvironmentVariable pause("KIVP_RETRYI", "0");
  for (int32_t i = 0; i < 3; ++i) Make("g", i, 1);
  kivpPersistentStorageMgr->kivpStoreObject(ev_, FindInMemory(IdString("g", 0)));
  ASSERT_TRUE(NothingRaised(ev_));

  const pid_t osd = cluster->OsdPid();
  ASSERT_GT(osd, 0);
  ASSERT_EQ(kill(osd, SIGSTOP), 0);
  Resume resume{osd};
  for (int wait = 0; wait < 1000 && !PrivateCluster::AllThreadsStopped(osd); ++wait) usleep(10000);
  ASSERT_TRUE(PrivateCluster::AllThreadsStopped(osd));
  for (int32_t i = 0; i < 3; ++i) {
    auto* thing = dynamic_cast<TestRecord*>(FindInMemory(IdString("g", i)));
    thing->number = 2;
    thing->kivpSetDirty(ev_);
  }
  const auto start = std::chrono::steady_clock::now();
  kivpPersistentStorageMgr->kivpStoreObject(ev_, FindInMemory(IdString("g", 0)));
  EXPECT_TRUE(Raised(ev_, KIVP_SYSTEM_ERROR, ETIMEDOUT));
  EXPECT_NE(std::string(kivpPendingMessage(ev_)).find("did not answer within 3 s"),
            std::string::npos)
      << kivpPendingMessage(ev_);
  kivEnvClearException(ev_);
  EXPECT_LT(std::chrono::steady_clock::now() - start, seconds(60));
  EXPECT_TRUE(FindInMemory(IdString("g", 1))->kivpCheckState(ev_, KIVP_STATE_DIRTY));

  ASSERT_EQ(kill(osd, SIGCONT), 0);
  resume.pid = 0;
  // What returned is there; the store that timed out is there whole or not at all.
  Forget("g");
  int32_t seen = 0;
  for (int32_t i = 0; i < 3; ++i) {
    TestRecord* thing = Restore("g", i);
    ASSERT_TRUE(NothingRaised(ev_));
    ASSERT_NE(thing, nullptr);
    if (i == 0) seen = thing->number;
    EXPECT_TRUE(thing->number == 1 || thing->number == 2) << thing->number;
    EXPECT_EQ(thing->number, seen) << "a mix of stores";
  }
  // And the next store goes through, once the lock of the store given up lapses.
  auto* one = dynamic_cast<TestRecord*>(FindInMemory(IdString("g", 1)));
  one->number = 3;
  one->kivpSetDirty(ev_);
  kivpPersistentStorageMgr->kivpStoreObject(ev_, one);
  ASSERT_TRUE(NothingRaised(ev_));
  Forget("g");
  TestRecord* restored = Restore("g", 1);
  ASSERT_NE(restored, nullptr);
  EXPECT_EQ(restored->number, 3);
}

}  // namespace
