// Group names drawn from the pool's counter object: in order, passing over names the pool
// has a group of, refusing a damaged counter, and never the same name twice when processes
// draw at once.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "child_process.h"
#include "kiv/owned.h"
#include "kivp/errors.h"
#include "kivp/persistent_id.h"
#include "kivp/rados_id_assigner.h"
#include "rados/rados_connection.h"
#include "rados_fixture.h"

namespace {

using std::chrono::seconds;

class RadosIdAssignerTest : public RadosTest {
 protected:
  // The group name the next draw hands out, or "" with an exception pending in ev.
  static std::string Draw(Environment* ev) {
    KIVOwned<KIVPRadosIdAssigner> assigner(
        kivCreateInstanceOf<KIVPRadosIdAssigner>(KIV_CLASS_OF(KIVPRadosIdAssigner)));
    KIVPPersistentId* id = nullptr;
    assigner->kivpGetSystemAssignedId(ev, &id);
    if (id == nullptr) return "";
    char name[KIVP_ID_BUFFER_SIZE];
    std::string drawn = id->kivpGetIOGroupName(ev, name);
    kivDestroyObject(id);
    return drawn;
  }
  void Put(const std::string& object, const std::string& bytes) {
    KIVLocalEnvironment ev;
    KIVPRadosPool pool;
    ASSERT_TRUE(pool.kivpOpen(ev));
    ceph::bufferlist data;
    data.append(bytes.data(), bytes.size());
    ASSERT_EQ(pool.kivpIo().write_full(object, data), 0);
  }
  ScopedEnvironmentVariable persist_{"KIVP_PERSIST", nullptr};
};

TEST_F(RadosIdAssignerTest, NamesComeInOrderPassingOverGroupsThePoolHas) {
  EXPECT_EQ(Draw(ev_), ".\\p0000000");
  EXPECT_EQ(Draw(ev_), ".\\p0000001");
  Put(".\\p0000002", "a group");
  EXPECT_EQ(Draw(ev_), ".\\p0000003");
  ASSERT_TRUE(NothingRaised(ev_));
}

TEST_F(RadosIdAssignerTest, ACounterThatHoldsNoNumberIsRefused) {
  Put("kivp:group-counter", "seven");
  KIVPPersistentId* id = nullptr;
  KIVOwned<KIVPRadosIdAssigner> assigner(
      kivCreateInstanceOf<KIVPRadosIdAssigner>(KIV_CLASS_OF(KIVPRadosIdAssigner)));
  assigner->kivpGetSystemAssignedId(ev_, &id);
  EXPECT_TRUE(Raised(ev_, KIVP_FRAMEWORK_ERROR, KIVP_ERR_DAMAGED_GROUP_FILE));
  EXPECT_EQ(id, nullptr);
  kivEnvClearException(ev_);
}

TEST_F(RadosIdAssignerTest, ProcessesDrawingAtOnceNeverDrawTheSameName) {
  KIVP_SKIP_IF_RADOS_USED(manager_);
  constexpr int kProcesses = 4;
  constexpr int kDraws = 25;
  ScopedEnvironmentVariable retry("KIVP_RETRY", "30");
  std::vector<std::unique_ptr<ChildProcess>> children;
  for (int p = 0; p < kProcesses; ++p) {
    children.push_back(std::make_unique<ChildProcess>([&, p](const ProcessChannel& channel) {
      if (channel.Receive(seconds(30)) != 'g') return 10;
      std::ofstream out(GroupName("names." + std::to_string(p)));
      Environment ev;
      for (int i = 0; i < kDraws; ++i) {
        std::string name = Draw(&ev);
        if (name.empty()) return 11;
        out << name << "\n";
      }
      return out.good() ? 0 : 12;
    }));
    ASSERT_TRUE(children.back()->started());
  }
  for (auto& child : children) ASSERT_TRUE(child->channel().Send('g'));
  for (auto& child : children) EXPECT_EQ(child->Wait(seconds(120)), 0);
  std::set<std::string> names;
  for (int p = 0; p < kProcesses; ++p) {
    std::ifstream in(GroupName("names." + std::to_string(p)));
    for (std::string name; std::getline(in, name);) EXPECT_TRUE(names.insert(name).second) << name;
  }
  ASSERT_EQ(names.size(), static_cast<size_t>(kProcesses * kDraws));
  // A draw whose swap the cluster ran but reported lost (a resent operation) leaves a
  // gap, never a name drawn twice: the next name is past every name drawn.
  EXPECT_GT(Draw(ev_), *names.rbegin());
}

}  // namespace
