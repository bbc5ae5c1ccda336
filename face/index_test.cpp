// kivp::Index: agreement with an ordered map over inserts, replacements, erasures and
// scans deep enough to split the root twice; integer keys; errors; threads and processes
// changing one index at once.
#include "kivp/face/index.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "face/index_node.h"
#include "kivp/kivp.h"
#include "scoped_environment_variable.h"
#include "temporary_directory.h"

namespace {

struct IndexedItem : kivp::Persistent {
  std::string name;
};

void Declare() {
  static bool done = false;
  if (done) return;
  done = true;
  kivp::Class<IndexedItem>("IndexedItem").field("name", &IndexedItem::name);
}

// Ids standing for objects; the index files them without loading them.
kivp::Id FakeId(int n) { return kivp::Id::of({"KIVPAscii", "/nowhere\\p0000001"}, n); }

std::string Key(int n) {
  char text[16];
  std::snprintf(text, sizeof text, "k%07d", n);
  return text;
}

class IndexTest : public testing::Test {
 protected:
  void SetUp() override { Declare(); }

  ScopedEnvironmentVariable retry_{"KIVP_RETRY", "400"};
  ScopedEnvironmentVariable interval_{"KIVP_RETRYI", "25"};
  ScopedEnvironmentVariable sync_{"KIVP_SYNC", "0"};
  TemporaryDirectory dir_;
  kivp::Store store_{dir_.path(), kivp::Format::binary};
};

template <typename Key>
void ExpectSame(kivp::Index<Key, IndexedItem>& index, const std::map<Key, kivp::Id>& model) {
  std::vector<std::pair<Key, kivp::Id>> all = index.from(std::numeric_limits<Key>::lowest());
  ASSERT_EQ(all.size(), model.size());
  auto expected = model.begin();
  for (const auto& [key, id] : all) {
    EXPECT_EQ(key, expected->first);
    EXPECT_EQ(id, expected->second);
    ++expected;
  }
}

TEST_F(IndexTest, InsertEraseFindAndScanAgreeWithAnOrderedMap) {
  kivp::Index<std::string, IndexedItem> index{store_, "names"};
  std::map<std::string, kivp::Id> model;
  std::mt19937 random(27);
  // Batches, one at a time, replacements and erasures, in an order that splits leaves in
  // their middles and at their ends, and the root twice (past 128 * 64 entries).
  std::vector<std::pair<std::string, kivp::Id>> batch;
  for (int n = 0; n < 30000; ++n) {
    int key = static_cast<int>(random() % 40000);
    batch.emplace_back(Key(key), FakeId(n));
    model[Key(key)] = FakeId(n);
    if (batch.size() == 1000) {
      index.insert(batch);
      batch.clear();
    }
  }
  for (int n = 0; n < 300; ++n) {
    int key = static_cast<int>(random() % 40000);
    if (n % 3 == 0) {
      EXPECT_EQ(index.erase(Key(key)), model.erase(Key(key)) == 1) << Key(key);
    } else {
      index.insert({{Key(key), FakeId(-n)}});
      model[Key(key)] = FakeId(-n);
    }
  }
  // Three levels: the root's first child leads to leaves.
  auto* root = store_.load<kivp::detail::IndexNode>(*store_.root_id("names"));
  ASSERT_FALSE(root->leaf);
  EXPECT_FALSE(store_.load<kivp::detail::IndexNode>(kivp::Id::parse(root->ids[0]))->leaf);
  for (int key = 0; key < 40000; key += 7) {
    auto expected = model.find(Key(key));
    std::optional<kivp::Id> found = index.find_id(Key(key));
    ASSERT_EQ(found.has_value(), expected != model.end()) << Key(key);
    if (found) {
      EXPECT_EQ(*found, expected->second);
    }
  }
  struct Scan {
    std::string from, to;
    size_t limit;
  };
  const Scan scans[] = {
      {Key(0), Key(40000), SIZE_MAX}, {Key(5000), Key(5300), SIZE_MAX},
      {Key(123), Key(124), SIZE_MAX}, {"", "k", SIZE_MAX},
      {Key(7000), "z", 250},          {Key(39999), "z", SIZE_MAX},
  };
  for (const Scan& scan : scans) {
    SCOPED_TRACE(scan.from + ".." + scan.to);
    std::vector<std::pair<std::string, kivp::Id>> expected;
    for (auto at = model.lower_bound(scan.from);
         at != model.end() && at->first < scan.to && expected.size() < scan.limit; ++at) {
      expected.emplace_back(*at);
    }
    EXPECT_EQ(index.range(scan.from, scan.to, scan.limit), expected);
  }
  EXPECT_FALSE(index.erase("absent"));
  EXPECT_EQ(store_.root_names(), std::vector<std::string>{"names"});
}

TEST_F(IndexTest, IntegerKeysKeepTheirOrderAndComeBack) {
  const int64_t keys[] = {
      std::numeric_limits<int64_t>::min(), -1000000000000, -256, -1, 0, 1, 255, 256, 4294967296,
      std::numeric_limits<int64_t>::max()};
  kivp::Index<int64_t, IndexedItem> index{store_, "numbers"};
  std::map<int64_t, kivp::Id> model;
  // Inserted from the middle outwards, so that order comes from the keys alone.
  for (int i = 0; i < 10; ++i) {
    int at = i % 2 == 0 ? 5 + i / 2 : 4 - i / 2;
    index.insert({{keys[at], FakeId(at)}});
    model[keys[at]] = FakeId(at);
  }
  ExpectSame(index, model);
  EXPECT_EQ(index.range(-256, 256).size(), 5u);
  for (int64_t key : keys) {
    EXPECT_EQ(kivp::detail::IndexCore::decode(kivp::detail::IndexCore::encode(key)), key);
  }
}

TEST_F(IndexTest, FindLoadsTheObjectAndAFreshIndexFindsWhatWasFiled) {
  auto* tea = kivp::make<IndexedItem>();
  tea->name = "tea";
  {
    kivp::Index<std::string, IndexedItem> index{store_, "items"};
    index.insert("tea", tea);
    EXPECT_EQ(index.find("tea"), tea);
    EXPECT_EQ(index.find("coffee"), nullptr);
  }
  kivp::Id id = store_.id(tea);
  kivp::destroy(tea);
  const std::string directory = dir_.path();
  // Another process reads the index and the object from the files.
  ChildProcess child([directory, id](const ProcessChannel&) {
    kivp::Store store{directory};
    kivp::Index<std::string, IndexedItem> index{store, "items"};
    IndexedItem* found = index.find("tea");
    return found != nullptr && found->name == "tea" && store.id(found) == id ? 0 : 1;
  });
  ASSERT_TRUE(child.started());
  EXPECT_EQ(child.Wait(std::chrono::seconds(60)), 0);
}

TEST_F(IndexTest, RefusalsLeaveTheIndexAsItWas) {
  kivp::Index<std::string, IndexedItem> index{store_, "refusals"};
  index.insert({{"kept", FakeId(1)}});
  try {
    index.insert({{"fine", FakeId(2)}, {std::string("bad\0key", 7), FakeId(3)}});
    ADD_FAILURE() << "a key holding a zero byte was filed";
  } catch (const kivp::Error& error) {
    EXPECT_EQ(error.category(), 2);
    EXPECT_EQ(error.code(), KIVP_ERR_TYPE_NOT_STORABLE);
  }
  EXPECT_EQ(index.from(""), (std::vector<std::pair<std::string, kivp::Id>>{{"kept", FakeId(1)}}));

  // A root name that names something else is no index.
  auto* item = kivp::make<IndexedItem>();
  store_.set_root("plain", item);
  kivp::Index<std::string, IndexedItem> plain{store_, "plain"};
  try {
    plain.find("x");
    ADD_FAILURE() << "an object that is no index node was read as one";
  } catch (const kivp::Error& error) {
    EXPECT_EQ(error.code(), KIVP_ERR_BAD_OBJECT_REFERENCE);
  }
  kivp::destroy(item);
}

// What a crash leaves between writing a node that split and writing its parent: the
// parent does not know the new node. Look-ups, scans and changes follow the split node's
// next all the same.
TEST_F(IndexTest, ANodeItsParentDoesNotKnowIsReachedThroughItsNeighbour) {
  using kivp::detail::IndexNode;
  auto placed = [this](IndexNode* node) {
    store_.place_new(node);
    return store_.id(node).str();
  };
  auto* upper = kivp::make<IndexNode>();
  upper->keys = {"m", "n"};
  upper->ids = {FakeId(12).str(), FakeId(13).str()};
  const std::string upperId = placed(upper);
  auto* lower = kivp::make<IndexNode>();
  lower->keys = {"a", "b"};
  lower->ids = {FakeId(0).str(), FakeId(1).str()};
  lower->high = "m";
  lower->next = upperId;
  const std::string lowerId = placed(lower);
  auto* root = kivp::make<IndexNode>();
  root->leaf = false;
  root->keys = {""};
  root->ids = {lowerId};
  placed(root);
  for (IndexNode* node : {upper, lower, root}) store_.save_only(node);
  store_.set_root("crafted", root);

  kivp::Index<std::string, IndexedItem> index{store_, "crafted"};
  EXPECT_EQ(index.find_id("n"), FakeId(13));
  EXPECT_EQ(index.find_id("b"), FakeId(1));
  EXPECT_FALSE(index.find_id("c").has_value());
  index.insert({{"o", FakeId(14)}, {"c", FakeId(2)}});
  EXPECT_EQ(upper->keys, (std::vector<std::string>{"m", "n", "o"}));
  EXPECT_EQ(lower->keys, (std::vector<std::string>{"a", "b", "c"}));
  std::vector<std::string> keys;
  for (const auto& [key, id] : index.range("b", "o")) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"b", "c", "m", "n"}));
}

// Damaged trees fail with KIVP_ERR_DAMAGED_GROUP_FILE rather than loop or read past their entries.
TEST_F(IndexTest, ADamagedTreeIsRefusedNotFollowedForever) {
  using kivp::detail::IndexNode;
  struct Case {
    const char* name;
    std::function<void(IndexNode* root, const std::string& rootId)> damage;
  };
  const Case cases[] = {
      {"a leaf whose next is itself",
       [](IndexNode* root, const std::string& rootId) {
         root->keys = {"a"};
         root->ids = {FakeId(0).str()};
         root->next = rootId;
         root->high = "a";
       }},
      {"an inner node that is its own child",
       [](IndexNode* root, const std::string& rootId) {
         root->leaf = false;
         root->keys = {""};
         root->ids = {rootId};
       }},
      {"more keys than ids",
       [](IndexNode* root, const std::string&) {
         root->keys = {"a", "b"};
         root->ids = {"x"};
       }},
      {"an inner node without entries",
       [](IndexNode* root, const std::string&) { root->leaf = false; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto* root = kivp::make<IndexNode>();
    store_.place_new(root);
    c.damage(root, store_.id(root).str());
    store_.save_only(root);
    store_.set_root(c.name, root);
    kivp::destroy(root);
    kivp::Index<std::string, IndexedItem> index{store_, c.name};
    for (const std::function<void()>& use :
         std::vector<std::function<void()>>{[&] { index.find_id("b"); }, [&] { index.from(""); }}) {
      try {
        use();
        ADD_FAILURE() << "a damaged tree was read";
      } catch (const kivp::Error& error) {
        EXPECT_EQ(error.code(), KIVP_ERR_DAMAGED_GROUP_FILE) << error.what();
      }
    }
  }
}

// Threads of one process changing one index through indexes of their own, and another
// index of the directory, at once: every entry is kept.
TEST_F(IndexTest, ConcurrentChangesOfThreadsKeepEveryEntry) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([this, t] {
      kivp::Index<std::string, IndexedItem> index{store_, t < 2 ? "shared" : "other"};
      for (int n = 0; n < 400; ++n) {
        index.insert({{Key(n * 3 + t), FakeId(n)}});
        if (n % 50 == 0) {
          EXPECT_TRUE(index.find_id(Key(n * 3 + t)).has_value());
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  kivp::Index<std::string, IndexedItem> shared{store_, "shared"};
  EXPECT_EQ(shared.from("").size(), 800u);
  kivp::Index<std::string, IndexedItem> other{store_, "other"};
  EXPECT_EQ(other.from("").size(), 400u);
}

// Two processes filing entries in one index at once, each in many changes that split its
// nodes: each sees the other's entries without a new index, since it reads again the nodes
// the other wrote.
TEST_F(IndexTest, TwoProcessesChangingOneIndexAtOnceKeepEveryEntry) {
  kivp::Index<std::string, IndexedItem> index{store_, "processes"};
  index.insert({{Key(0), FakeId(0)}});
  auto filer = [this](int parity) {
    kivp::Index<std::string, IndexedItem> index{store_, "processes"};
    for (int n = 1; n < 1500; ++n) {
      if (n % 2 != parity) continue;
      std::vector<std::pair<std::string, kivp::Id>> entries;
      entries.emplace_back(Key(n), FakeId(n));
      index.insert(entries);
    }
  };
  ChildProcess child([&filer](const ProcessChannel&) {
    filer(1);
    return 0;
  });
  ASSERT_TRUE(child.started());
  filer(0);
  EXPECT_EQ(child.Wait(std::chrono::seconds(120)), 0);
  std::vector<std::pair<std::string, kivp::Id>> all = index.from("");
  ASSERT_EQ(all.size(), 1500u);
  for (int n = 0; n < 1500; ++n) EXPECT_EQ(all[n].first, Key(n));
}

}  // namespace
