// Bounded groups: where save puts the objects it reaches, with one thread, two threads and
// two processes saving at once.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "kivp/kivp.h"
#include "kivp/store.hpp"
#include "scoped_environment_variable.h"
#include "temporary_directory.h"

namespace {

struct LimitNode : kivp::Persistent {
  std::string label;
  std::vector<LimitNode*> next;
};

void Declare() {
  static bool done = false;
  if (done) return;
  done = true;
  kivp::Class<LimitNode>("LimitNode")
      .field("label", &LimitNode::label)
      .field("next", &LimitNode::next);
}

// A root with fanout children, each child holding a chain of depth objects.
struct Tree {
  LimitNode* root = nullptr;
  std::vector<LimitNode*> all;
};
Tree MakeTree(int fanout, int depth, const std::string& label) {
  Tree tree;
  tree.root = kivp::make<LimitNode>();
  tree.root->label = label;
  tree.all.push_back(tree.root);
  for (int f = 0; f < fanout; ++f) {
    LimitNode* at = tree.root;
    for (int d = 0; d < depth; ++d) {
      auto* node = kivp::make<LimitNode>();
      node->label = label + "/" + std::to_string(f) + "/" + std::to_string(d);
      at->next.push_back(node);
      tree.all.push_back(node);
      at = node;
    }
  }
  return tree;
}
void DestroyTree(const Tree& tree) {
  for (LimitNode* node : tree.all) kivp::destroy(node);
}

// How many of nodes each group holds, by group name.
std::map<std::string, size_t> GroupSizes(kivp::Store& store, const std::vector<LimitNode*>& nodes) {
  std::map<std::string, size_t> sizes;
  for (LimitNode* node : nodes) ++sizes[store.id(node).group_name()];
  return sizes;
}

class GroupLimitTest : public testing::Test {
 protected:
  void SetUp() override { Declare(); }

  ScopedEnvironmentVariable retry_{"KIVP_RETRY", "20"};
  ScopedEnvironmentVariable interval_{"KIVP_RETRYI", "50"};
  TemporaryDirectory dir_;
  kivp::Store store_{dir_.path()};
};

TEST_F(GroupLimitTest, SaveKeepsEveryGroupUnderTheLimitAndTheGraphComesBack) {
  struct Case {
    const char* name;
    kivp::GroupLimit limit;
    kivp::Format format;
    int fanout, depth;  // the root's children, each a chain of depth objects
    size_t most;        // the most objects a group may hold
    size_t groups;      // the fewest groups the objects take under most
  };
  const Case cases[] = {
      {"unbounded", kivp::GroupLimit::unbounded(), kivp::Format::text, 3, 10, 31, 1},
      {"default", kivp::GroupLimit{}, kivp::Format::binary, 3, 10, 31, 1},
      {"eight objects", {8, UINT64_MAX}, kivp::Format::text, 3, 10, 8, 4},
      {"eight objects, binary", {8, UINT64_MAX}, kivp::Format::binary, 3, 10, 8, 4},
      {"one object", {1, UINT64_MAX}, kivp::Format::text, 3, 10, 1, 31},
      // What the root reaches directly shares the overflow groups, not one group each.
      {"wide", {8, UINT64_MAX}, kivp::Format::text, 40, 1, 8, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    store_.set_group_limit(c.limit);
    Tree tree = MakeTree(c.fanout, c.depth, c.name);
    store_.place_new(tree.root, c.format);
    store_.save(tree.root);
    std::map<std::string, size_t> sizes = GroupSizes(store_, tree.all);
    EXPECT_GE(sizes.size(), c.groups);
    // A new group is started only for an object its group could not take.
    EXPECT_LE(sizes.size(), c.groups + 3);
    for (const auto& [group, size] : sizes) EXPECT_LE(size, c.most) << group;
    for (LimitNode* node : tree.all) {
      kivp::Group group = store_.id(node).group();
      EXPECT_LE(store_.ids_in(group).size(), c.most) << group.name;
      // Overflow keeps the format of the group it overflows.
      EXPECT_EQ(group.manager, c.format == kivp::Format::binary ? "KIVPBinary" : "KIVPAscii");
    }
    kivp::Id id = store_.id(tree.root);
    DestroyTree(tree);

    auto* back = store_.load<LimitNode>(id);
    ASSERT_EQ(back->next.size(), static_cast<size_t>(c.fanout));
    for (int f = 0; f < c.fanout; ++f) {
      const LimitNode* at = back->next[f];
      for (int d = 0; d < c.depth; ++d) {
        EXPECT_EQ(at->label,
                  std::string(c.name) + "/" + std::to_string(f) + "/" + std::to_string(d));
        ASSERT_EQ(at->next.size(), d + 1 < c.depth ? 1u : 0u);
        if (d + 1 < c.depth) at = at->next[0];
      }
    }
  }
  EXPECT_EQ(store_.group_limit().objects, 8u);
}

TEST_F(GroupLimitTest, AGroupWhoseFileReachedTheByteLimitTakesNoMoreObjects) {
  store_.set_group_limit({kivp::GroupLimit{}.objects, 1});
  auto* first = kivp::make<LimitNode>();
  first->label = "first";
  store_.save(first);  // its group was empty when the save began: the root has no file yet
  auto* second = kivp::make<LimitNode>();
  second->label = "second";
  first->next.push_back(second);
  store_.save(first);
  EXPECT_NE(store_.id(second).group(), store_.id(first).group());

  // Under a byte limit the file has not reached, the next object joins.
  store_.set_group_limit(kivp::GroupLimit{});
  auto* third = kivp::make<LimitNode>();
  second->next.push_back(third);
  store_.save(first);
  EXPECT_EQ(store_.id(third).group(), store_.id(second).group());
  for (LimitNode* node : {first, second, third}) kivp::destroy(node);
}

TEST_F(GroupLimitTest, PlaceNearStillFillsAGroupPastTheLimit) {
  store_.set_group_limit({2, UINT64_MAX});
  Tree tree = MakeTree(1, 4, "near");
  store_.save(tree.root);
  EXPECT_EQ(GroupSizes(store_, tree.all).size(), 3u);
  EXPECT_EQ(store_.ids_in(store_.id(tree.root).group()).size(), 2u);
  auto* extra = kivp::make<LimitNode>();
  store_.place_near(extra, tree.root);
  tree.root->next.push_back(extra);
  store_.save(tree.root);
  EXPECT_EQ(store_.id(extra).group(), store_.id(tree.root).group());
  EXPECT_EQ(store_.ids_in(store_.id(tree.root).group()).size(), 3u);
  DestroyTree(tree);
  kivp::destroy(extra);
}

// Two threads saving graphs into one store at once: every object lands once, every group
// stays under the limit (each thread's objects join only groups of its own graph).
TEST_F(GroupLimitTest, ConcurrentSavesOfTwoThreadsKeepTheLimit) {
  store_.set_group_limit({8, UINT64_MAX});
  Tree trees[2] = {MakeTree(4, 25, "a"), MakeTree(4, 25, "b")};
  std::vector<std::thread> threads;
  for (Tree& tree : trees) {
    threads.emplace_back([this, &tree] { store_.save(tree.root); });
  }
  for (std::thread& thread : threads) thread.join();
  std::vector<LimitNode*> all = trees[0].all;
  all.insert(all.end(), trees[1].all.begin(), trees[1].all.end());
  for (const auto& [group, size] : GroupSizes(store_, all)) EXPECT_LE(size, 8u) << group;
  for (LimitNode* node : all) EXPECT_LE(store_.ids_in(store_.id(node).group()).size(), 8u);
  for (const Tree& tree : trees) DestroyTree(tree);
}

// Two processes saving at once name their new groups through the id file, so neither adds
// to a group of the other; a third reads both graphs whole.
TEST_F(GroupLimitTest, TwoProcessesSavingAtOnceKeepTheLimitAndEveryObject) {
  const std::string directory = dir_.path();
  auto saver = [directory](const std::string& label) {
    return [directory, label](const ProcessChannel&) {
      kivp::Store store{directory};
      store.set_group_limit({16, UINT64_MAX});
      Tree tree = MakeTree(5, 40, label);
      store.save(tree.root);
      store.set_root(label, tree.root);
      for (const auto& [group, size] : GroupSizes(store, tree.all)) {
        if (size > 16) return 2;
      }
      return 0;
    };
  };
  ChildProcess first(saver("first"));
  ChildProcess second(saver("second"));
  ASSERT_TRUE(first.started());
  ASSERT_TRUE(second.started());
  EXPECT_EQ(first.Wait(std::chrono::seconds(120)), 0);
  EXPECT_EQ(second.Wait(std::chrono::seconds(120)), 0);

  for (const char* label : {"first", "second"}) {
    auto* root = store_.root<LimitNode>(label);
    ASSERT_NE(root, nullptr) << label;
    ASSERT_EQ(root->next.size(), 5u);
    for (size_t f = 0; f < root->next.size(); ++f) {
      const LimitNode* at = root->next[f];
      int length = 1;
      while (!at->next.empty()) {
        at = at->next[0];
        ++length;
      }
      EXPECT_EQ(length, 40);
      EXPECT_EQ(at->label, std::string(label) + "/" + std::to_string(f) + "/39");
    }
    EXPECT_LE(store_.ids_in(store_.id(root).group()).size(), 16u);
  }
}

}  // namespace
