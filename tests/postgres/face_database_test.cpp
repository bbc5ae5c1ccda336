// The C++ face on the database: kivp::Store{kivp::Postgres{...}} saves, loads, tests,
// erases and lists as a store on a directory does, names new groups from the database, and
// keeps named roots there, which processes setting roots at once all keep; failures to have
// the database throw at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "child_process.h"
#include "face/root_table.h"
#include "kivp/errors.h"
#include "kivp/store.hpp"
#include "postgres_fixture.h"

namespace {

using std::chrono::seconds;

struct DbPart : kivp::Persistent {
  std::string name;
  DbPart* next = nullptr;
};

void Declare() {
  static bool done = false;
  if (done) return;
  done = true;
  kivp::Class<DbPart>("DbPart").field("name", &DbPart::name).field("next", &DbPart::next);
}

int Reporting(const std::function<int()>& body) {
  try {
    return body();
  } catch (const kivp::Error& error) {
    std::fprintf(stderr, "child: %s\n", error.what());
    return 99;
  }
}

// count names beginning with prefix that all fall in bucket.
std::vector<std::string> NamesInBucket(const std::string& prefix, uint32_t bucket, int count) {
  std::vector<std::string> names;
  for (int i = 0; static_cast<int>(names.size()) < count; ++i) {
    std::string name = prefix + std::to_string(i);
    if (kivp::detail::root_bucket(name) == bucket) names.push_back(name);
  }
  return names;
}

class FaceDatabaseTest : public PostgresTest {
 protected:
  void SetUp() override {
    PostgresTest::SetUp();
    Declare();
  }
  kivp::Postgres Database() const { return {postgres_->server()->ConnectionString()}; }
};

TEST_F(FaceDatabaseTest, AStoreOnTheDatabaseSavesLoadsErasesAndListsAsOnFiles) {
  if (!PostgresManagerBuilt()) GTEST_SKIP();
  kivp::Id firstId;
  kivp::Id secondId;
  {
    kivp::Store store{Database()};
    EXPECT_EQ(store.format(), kivp::Format::database);
    EXPECT_TRUE(store.directory().empty());
    auto* first = kivp::make<DbPart>();
    auto* second = kivp::make<DbPart>();
    first->name = "first";
    second->name = "second";
    first->next = second;
    second->next = first;
    store.save(first);
    firstId = store.id(first);
    secondId = store.id(second);
    EXPECT_EQ(firstId.manager(), "KIVPPostgres");
    EXPECT_EQ(secondId.group(), firstId.group());  // reached, so placed near
    EXPECT_EQ(store.ids_in(firstId.group()), (std::vector<kivp::Id>{firstId, secondId}));
  }
  ChildProcess reader([&](const ProcessChannel&) {
    return Reporting([&] {
      kivp::Store store{Database()};
      ForgetGroup(firstId.group_name());
      auto* first = store.load<DbPart>(firstId);
      if (first->name != "first" || first->next == nullptr || first->next->name != "second") {
        return 10;
      }
      if (first->next->next != first) return 11;
      store.erase(secondId);
      return store.exists(secondId) ? 12 : 0;
    });
  });
  ASSERT_EQ(reader.Wait(seconds(60)), 0);
  kivp::Store store{Database()};
  EXPECT_FALSE(store.exists(secondId));
  EXPECT_TRUE(store.exists(firstId));
  EXPECT_EQ(store.ids_in(firstId.group()), std::vector<kivp::Id>{firstId});
}

TEST_F(FaceDatabaseTest, RootsSetFromTwoProcessesAtOnceAreAllKeptAndEachSeesTheOthers) {
  if (!PostgresManagerBuilt()) GTEST_SKIP();
  // Every name of both falls in one bucket: each set_root merges into what the other wrote.
  const std::vector<std::string> names[2] = {NamesInBucket("first-", 7, 20),
                                             NamesInBucket("second-", 7, 20)};
  std::vector<std::string> all = names[0];
  all.insert(all.end(), names[1].begin(), names[1].end());
  std::sort(all.begin(), all.end());
  const std::string labels[2] = {"first", "second"};
  auto body = [&](int which) {
    return [&, which](const ProcessChannel& channel) {
      return Reporting([&] {
        kivp::Store store{Database()};
        auto* part = kivp::make<DbPart>();
        part->name = labels[which];
        store.save(part);
        if (channel.Receive(seconds(30)) != 'g') return 1;
        for (const std::string& name : names[which]) store.set_root(name, part);
        channel.Send('d');
        if (channel.Receive(seconds(120)) != 'c') return 2;
        if (store.root_names() != all) return 3;
        auto* other = store.root<DbPart>(names[1 - which].back());
        return other != nullptr && other->name == labels[1 - which] ? 0 : 4;
      });
    };
  };
  ChildProcess first(body(0));
  ChildProcess second(body(1));
  ASSERT_TRUE(first.started() && second.started());
  ASSERT_TRUE(first.channel().Send('g') && second.channel().Send('g'));
  EXPECT_EQ(first.channel().Receive(seconds(120)), 'd');
  EXPECT_EQ(second.channel().Receive(seconds(120)), 'd');
  ASSERT_TRUE(first.channel().Send('c') && second.channel().Send('c'));
  EXPECT_EQ(first.Wait(seconds(60)), 0);
  EXPECT_EQ(second.Wait(seconds(60)), 0);
  kivp::Store store{Database()};
  EXPECT_EQ(store.root_names(), all);
  EXPECT_EQ(store.root<DbPart>("none such"), nullptr);
}

TEST_F(FaceDatabaseTest, ADatabaseThatCannotBeHadThrowsWhenTheStoreOpens) {
  if (!PostgresManagerBuilt()) GTEST_SKIP();
  struct Case {
    const char* name;
    std::string connection;
    int32_t code;
  };
  const Case cases[] = {
      {"NothingListening", "host=" + dir_.path() + " dbname=postgres user=kivp",
       KIVP_ERR_SERVER_UNREACHABLE},
      {"Malformed", "host=/tmp password=Hidden pw", KIVP_ERR_MALFORMED_SETTING},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      kivp::Store store{kivp::Postgres{c.connection}};
      ADD_FAILURE() << "opened";
    } catch (const kivp::Error& error) {
      EXPECT_EQ(error.category(), KIVP_FRAMEWORK_ERROR);
      EXPECT_EQ(error.code(), c.code) << error.what();
      EXPECT_EQ(std::string(error.what()).find("Hidden"), std::string::npos) << error.what();
    }
  }
  // One database per process at a time; and a store places only where it keeps groups.
  kivp::Store store{Database()};
  try {
    kivp::Store other{kivp::Postgres{"dbname=kivp_elsewhere"}};
    ADD_FAILURE() << "opened";
  } catch (const kivp::Error& error) {
    EXPECT_EQ(error.code(), KIVP_ERR_MALFORMED_SETTING) << error.what();
    EXPECT_EQ(std::string(error.what()).find("kivp_elsewhere"), std::string::npos) << error.what();
  }
  auto* part = kivp::make<DbPart>();
  EXPECT_THROW(store.place_new(part, kivp::Format::text), kivp::Error);
  store.place_new(part);
  EXPECT_EQ(store.id(part).manager(), "KIVPPostgres");
  kivp::destroy(part);
}

}  // namespace
