// New group names drawn from the database's counter: processes drawing at once never get
// the same name, the identifiers name KIVPPostgres and nothing of the local machine, a name
// the database has a group of already is passed over, and a missing setting is a clear
// error.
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
#include "kivp/framework_entry.h"
#include "kivp/persistent_id.h"
#include "kivp/storage_manager.h"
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
  // The id string of a new identifier from a fresh assigner (bound to the test's directory,
  // which plays no part), or "" with the failure in ev.
  std::string Draw(Environment* ev) {
    KIVOwned<KIVPPostgresIdAssigner> assigner(
        kivCreateInstanceOf<KIVPPostgresIdAssigner>(KIVPPostgresIdAssignerNewClass(2, 1)));
    assigner->kivpSetPersistenceDirectory(ev, dir_.path().c_str());
    KIVPPersistentId* drawn = nullptr;
    assigner->kivpGetSystemAssignedId(ev, &drawn);
    KIVOwned<KIVPPersistentId> id(drawn);
    if (id == nullptr) return std::string();
    return id->kivpBuildIdString(ev);
  }
  static std::string IdOf(const char* name) { return std::string("KIVPPostgres:") + name + ":0"; }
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
        std::string id = Draw(&ev);
        if (kivEnvHasException(&ev) || id.empty()) return 11;
        out << id << '\n';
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
    for (std::string id; std::getline(in, id); ++count) {
      EXPECT_TRUE(names.insert(id).second) << id << " drawn twice";
      // "KIVPPostgres:p%07x:0": the database's group, named after the counter alone.
      EXPECT_EQ(id.rfind("KIVPPostgres:p", 0), 0u) << id;
      EXPECT_EQ(id.size(), IdOf("p0000000").size()) << id;
    }
    EXPECT_EQ(count, kDraws);
  }
  EXPECT_EQ(names.size(), static_cast<size_t>(kProcesses * kDraws));
}

TEST_F(PostgresIdAssignerTest, NamesTakenInTheDatabaseArePassedOver) {
  ASSERT_FALSE(Draw(ev_).empty());  // the first use makes the schema
  ASSERT_TRUE(postgres_->server()->Query("SELECT setval('kivp_group_name_counter', 41, false)"));
  // Values 41 and 42 name database groups (copied in, say); a file of 43's name is no group
  // of the database.
  ASSERT_TRUE(postgres_->server()->Query(
      "INSERT INTO kivp_groups VALUES ('p0000029', 0, 1), ('p000002a', 0, 1)"));
  ASSERT_TRUE(WriteFileBytes(dir_.path() + "/p000002b", "x"));
  EXPECT_EQ(Draw(ev_), IdOf("p000002b"));
  EXPECT_TRUE(NothingRaised(ev_));
  EXPECT_EQ(Draw(ev_), IdOf("p000002c"));
}

// An object given a drawn identifier is kept in the database, without naming the manager.
TEST_F(PostgresIdAssignerTest, AnObjectNamedByTheAssignerIsStoredInTheDatabase) {
  std::string id = Draw(ev_);
  ASSERT_TRUE(NothingRaised(ev_));
  TestRecord* thing = NewTestRecord(ev_, id, 17);
  ASSERT_NE(thing, nullptr);
  kivpPersistentStorageMgr->kivpStoreObject(ev_, thing);
  ASSERT_TRUE(NothingRaised(ev_));
  EXPECT_EQ(postgres_->server()->Query("SELECT count(*) FROM kivp_entries WHERE group_name = '" +
                                       id.substr(13, 8) + "'"),
            "1");
  EXPECT_TRUE(DirectoryNames().empty());
  kivDestroyObject(thing);
}

TEST_F(PostgresIdAssignerTest, WithoutTheSettingTheDrawFailsClearly) {
  ScopedEnvironmentVariable unset("KIVP_PG", nullptr);
  EXPECT_EQ(Draw(ev_), "");
  EXPECT_TRUE(Raised(ev_, KIVP_FRAMEWORK_ERROR, KIVP_ERR_NO_TARGET_MEDIUM));
}

#endif

}  // namespace
