// New group names drawn from the database's counter: processes drawing at once never get
// the same name, a name already taken (in the database or as a file) is passed over, and
// a missing setting is a clear error.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "child_process.h"
#include "kiv/class.h"
#include "kiv/owned.h"
#include "kivp/errors.h"
#include "kivp/persistent_id.h"
#include "postgres_fixture.h"
#include "text_medium.h"

#ifdef KIVP_WITH_POSTGRES
#include "kivp/postgres_id_assigner.h"
#endif

namespace {

using std::chrono::seconds;

class PostgresIdAssignerTest : public PostgresTest {
#ifdef KIVP_WITH_POSTGRES
 protected:
  // The name of the group of a new identifier from a fresh assigner bound to the test's
  // directory, or "" with the failure in ev.
  std::string Draw(Environment* ev) {
    KIVOwned<KIVPPostgresIdAssigner> assigner(
        kivCreateInstanceOf<KIVPPostgresIdAssigner>(KIVPPostgresIdAssignerNewClass(2, 1)));
    assigner->kivpSetPersistenceDirectory(ev, dir_.path().c_str());
    KIVPPersistentId* drawn = nullptr;
    assigner->kivpGetSystemAssignedId(ev, &drawn);
    KIVOwned<KIVPPersistentId> id(drawn);
    if (id == nullptr) return std::string();
    char name[300];
    EXPECT_EQ(id->kivpGetGroupOffset(ev), 0);
    return id->kivpGetIOGroupName(ev, name);
  }
  std::string NameOf(uint32_t value) { return KIVPIdAssigner::kivpGroupNameOf(dir_.path(), value); }
#endif
};

#ifdef KIVP_WITH_POSTGRES

TEST_F(PostgresIdAssignerTest, ProcessesDrawingAtOnceNeverGetTheSameName) {
  constexpr int kProcesses = 6;
  constexpr int kDraws = 40;
  std::vector<std::unique_ptr<ChildProcess>> children;
  for (int p = 0; p < kProcesses; ++p) {
    children.push_back(std::make_unique<ChildProcess>([&, p](const ProcessChannel& channel) {
      if (channel.Receive(seconds(30)) != 'g') return 10;
      std::ofstream out(dir_.path() + "/drawn." + std::to_string(p));
      for (int i = 0; i < kDraws; ++i) {
        Environment ev;
        std::string name = Draw(&ev);
        if (kivEnvHasException(&ev) || name.empty()) return 11;
        out << name << '\n';
      }
      return out.flush() ? 0 : 12;
    }));
    ASSERT_TRUE(children.back()->started());
  }
  for (auto& child : children) ASSERT_TRUE(child->channel().Send('g'));
  std::set<std::string> names;
  for (int p = 0; p < kProcesses; ++p) {
    ASSERT_EQ(children[p]->Wait(seconds(120)), 0);
    std::ifstream in(dir_.path() + "/drawn." + std::to_string(p));
    int count = 0;
    for (std::string name; std::getline(in, name); ++count) {
      EXPECT_TRUE(names.insert(name).second) << name << " drawn twice";
      EXPECT_EQ(name.rfind(dir_.path() + "\\p", 0), 0u) << name;
    }
    EXPECT_EQ(count, kDraws);
  }
  EXPECT_EQ(names.size(), static_cast<size_t>(kProcesses * kDraws));
}

TEST_F(PostgresIdAssignerTest, NamesTakenInTheDatabaseOrAsFilesArePassedOver) {
  ASSERT_FALSE(Draw(ev_).empty());  // the first use makes the schema
  ASSERT_TRUE(postgres_->server()->Query("SELECT setval('kivp_group_name_counter', 41, false)"));
  // Value 41 names a database group, 42 a group file.
  ASSERT_TRUE(
      postgres_->server()->Query("INSERT INTO kivp_groups VALUES ('" + NameOf(41) + "', 0, 1)"));
  ASSERT_TRUE(WriteFileBytes(dir_.path() + "/p000002a", "x"));
  EXPECT_EQ(Draw(ev_), NameOf(43));
  EXPECT_TRUE(NothingRaised(ev_));
  EXPECT_EQ(Draw(ev_), NameOf(44));
}

TEST_F(PostgresIdAssignerTest, WithoutTheSettingTheDrawFailsClearly) {
  ScopedEnvironmentVariable unset("KIVP_PG", nullptr);
  EXPECT_EQ(Draw(ev_), "");
  EXPECT_TRUE(Raised(ev_, KIVP_FRAMEWORK_ERROR, KIVP_ERR_NO_TARGET_MEDIUM));
}

#endif

}  // namespace
