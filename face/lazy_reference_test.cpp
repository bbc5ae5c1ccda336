// kivp::Ref: loading a record reads none of its lazy targets, a target is read on first
// use, a damaged or missing group fails only the dereference that needs it, the record is
// that of a plain reference, and saves keep references not loaded.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "kivp/store.hpp"
#include "scoped_environment_variable.h"
#include "temporary_directory.h"

namespace {

struct LazyNode : kivp::Persistent {
  std::string name;
  kivp::Ref<LazyNode> next;
  std::vector<kivp::Ref<LazyNode>> more;
};
// The same field as a plain reference.
struct EagerNode : kivp::Persistent {
  LazyNode* next = nullptr;
};
struct LazyOnly : kivp::Persistent {
  kivp::Ref<LazyNode> next;
};

void Declare() {
  if (kivp::declared<LazyNode>()) return;
  kivp::Class<LazyNode>("LazyNode")
      .field("name", &LazyNode::name)
      .field("next", &LazyNode::next)
      .field("more", &LazyNode::more);
  kivp::Class<EagerNode>("EagerNode").field("next", &EagerNode::next);
  kivp::Class<LazyOnly>("LazyOnly").field("next", &LazyOnly::next);
}

std::string FileOf(kivp::Store& store, const kivp::Id& id) {
  const std::string group = id.group_name();
  return store.directory() + "/" + group.substr(group.rfind('\\') + 1);
}

std::string Bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class LazyReferenceTest : public testing::TestWithParam<kivp::Format> {
 protected:
  void SetUp() override { Declare(); }

  // root -> a, root.more = {b, null}; each in a group of its own. Returns root's id and
  // fills the others'; every object is ended.
  kivp::Id StoreChain(kivp::Store& store, kivp::Id* a, kivp::Id* b) {
    auto* root = kivp::make<LazyNode>();
    auto* first = kivp::make<LazyNode>();
    auto* second = kivp::make<LazyNode>();
    root->name = "root";
    first->name = "a";
    second->name = "b";
    root->next = first;
    root->more = {second, nullptr};
    store.place_new(first);
    store.place_new(second);
    store.save(root);
    kivp::Id id = store.id(root);
    *a = store.id(first);
    *b = store.id(second);
    for (LazyNode* node : {root, first, second}) kivp::destroy(node);
    return id;
  }

  ScopedEnvironmentVariable retry_{"KIVP_RETRY", "0"};
  ScopedEnvironmentVariable interval_{"KIVP_RETRYI", "-1"};
  TemporaryDirectory dir_;
};

TEST_P(LazyReferenceTest, TargetsAreReadOnFirstUseOnly) {
  kivp::Store store(dir_.path(), GetParam());
  kivp::Id a;
  kivp::Id b;
  kivp::Id rootId = StoreChain(store, &a, &b);
  // a's group is gone: loading root does not need it.
  std::filesystem::remove(FileOf(store, a));
  auto* root = store.load<LazyNode>(rootId);
  EXPECT_EQ(root->name, "root");
  EXPECT_FALSE(root->next.loaded());
  EXPECT_TRUE(static_cast<bool>(root->next));
  ASSERT_EQ(root->more.size(), 2u);
  EXPECT_FALSE(root->more[0].loaded());
  EXPECT_TRUE(root->more[1].loaded());  // null
  EXPECT_EQ(root->more[1].get(), nullptr);

  // Only the dereference that needs the missing group fails, and again when retried.
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      root->next.get();
      ADD_FAILURE() << "no exception";
    } catch (const kivp::Error& error) {
      EXPECT_EQ(error.code(), KIVP_ERR_GROUP_MISSING) << error.what();
      EXPECT_NE(std::string(error.what()).find("load " + a.str()), std::string::npos)
          << error.what();
    }
  }
  EXPECT_EQ(root->more[0]->name, "b");
  EXPECT_TRUE(root->more[0].loaded());
  EXPECT_EQ(store.id(root->more[0].get()), b);
  kivp::destroy(root->more[0].get());
  kivp::destroy(root);
}

TEST_P(LazyReferenceTest, DamagedTargetGroupFailsItsDereferenceAsError) {
  kivp::Store store(dir_.path(), GetParam());
  kivp::Id a;
  kivp::Id b;
  kivp::Id rootId = StoreChain(store, &a, &b);
  std::ofstream(FileOf(store, b), std::ios::binary | std::ios::trunc) << "garbage\n";
  auto* root = store.load<LazyNode>(rootId);
  EXPECT_THROW(root->more[0].get(), kivp::Error);
  EXPECT_EQ(root->next->name, "a");
  kivp::destroy(root->next.get());
  kivp::destroy(root);
}

// A save of an object whose lazy references were never used writes them unchanged.
TEST_P(LazyReferenceTest, SaveKeepsReferencesNotLoaded) {
  kivp::Store store(dir_.path(), GetParam());
  kivp::Id a;
  kivp::Id b;
  kivp::Id rootId = StoreChain(store, &a, &b);
  const std::string before = Bytes(FileOf(store, a));
  auto* root = store.load<LazyNode>(rootId);
  root->name = "renamed";
  store.save(root);
  kivp::destroy(root);
  // The targets' own records were not written again.
  EXPECT_EQ(Bytes(FileOf(store, a)), before);
  for (LazyNode* each : {store.load<LazyNode>(a), store.load<LazyNode>(b)}) kivp::destroy(each);
  root = store.load<LazyNode>(rootId);
  EXPECT_EQ(root->name, "renamed");
  EXPECT_EQ(store.id(root->next.get()), a);
  EXPECT_EQ(store.id(root->more[0].get()), b);
  store.save_only(root);
  kivp::destroy(root->next.get());
  kivp::destroy(root->more[0].get());
  kivp::destroy(root);
}

// The record of a Ref field is that of a plain reference to the same object.
TEST_P(LazyReferenceTest, RefFieldWritesWhatAPointerFieldWrites) {
  kivp::Store store(dir_.path(), GetParam());
  auto* target = kivp::make<LazyNode>();
  store.save(target);
  auto* lazy = kivp::make<LazyOnly>();
  auto* eager = kivp::make<EagerNode>();
  lazy->next = target;
  eager->next = target;
  store.place_new(lazy);
  store.place_new(eager);
  store.save(lazy);
  store.save(eager);
  auto record = [&](KIVPPersistentObject* object) {
    std::string bytes = Bytes(FileOf(store, store.id(object)));
    std::size_t start = bytes.find("next");
    return bytes.substr(start, bytes.find("$_EOA_$", start) - start);
  };
  EXPECT_EQ(record(lazy), record(eager));
  EXPECT_NE(record(lazy).find(store.id(target).group_name().substr(dir_.path().size())),
            std::string::npos);
  for (KIVObject* each : std::vector<KIVObject*>{lazy, eager, target}) kivp::destroy(each);
}

TEST_P(LazyReferenceTest, ThreadsLoadingOneRefAtOnceGetTheOneObject) {
  kivp::Store store(dir_.path(), GetParam());
  kivp::Id a;
  kivp::Id b;
  kivp::Id rootId = StoreChain(store, &a, &b);
  auto* root = store.load<LazyNode>(rootId);
  LazyNode* seen[2] = {};
  std::thread first([&] { seen[0] = root->next.get(); });
  std::thread second([&] { seen[1] = root->next.get(); });
  first.join();
  second.join();
  ASSERT_NE(seen[0], nullptr);
  EXPECT_EQ(seen[0], seen[1]);
  EXPECT_EQ(root->next.get(), seen[0]);
  kivp::destroy(seen[0]);
  kivp::destroy(root);
}

INSTANTIATE_TEST_SUITE_P(Formats, LazyReferenceTest,
                         testing::Values(kivp::Format::text, kivp::Format::binary),
                         [](const auto& info) {
                           return info.param == kivp::Format::text ? "Text" : "Binary";
                         });

}  // namespace
