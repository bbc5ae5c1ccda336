// Store directories that are copied or moved: a change through a copy stays in the copy,
// a moved directory opens with its roots, references and index, the bytes of references
// within and across groups, a copy open beside its original, and a store made before
// group names were relative to the store.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "kiv/owned.h"
#include "kivp/face/index.hpp"
#include "kivp/kivp.h"
#include "kivp/store.hpp"
#include "scoped_environment_variable.h"
#include "temporary_directory.h"

namespace {

struct MovedPart : kivp::Persistent {
  std::string name;
  MovedPart* near = nullptr;  // in the referrer's group
  MovedPart* far = nullptr;   // in another group
  int32_t version = 0;
};

void Declare() {
  static bool done = false;
  if (done) return;
  done = true;
  kivp::Class<MovedPart>("MovedPart")
      .field("name", &MovedPart::name)
      .field("near", &MovedPart::near)
      .field("far", &MovedPart::far)
      .field("version", &MovedPart::version);
}

MovedPart* Part(const char* name) {
  auto* part = kivp::make<MovedPart>();
  part->name = name;
  return part;
}

// Runs body in a fresh process (objects in memory belong to the process), 0 when it held.
int InChild(const std::function<bool()>& body) {
  ChildProcess child([&body](const ProcessChannel&) {
    try {
      return body() ? 0 : 1;
    } catch (const kivp::Error&) {
      return 2;
    }
  });
  return child.started() ? child.Wait(std::chrono::seconds(60)) : -1;
}

// The root "top", a part in its group and a part in a group of its own, each referring to
// the others; the index "parts" files the far part.
bool WriteGraph(const std::string& directory, kivp::Format format) {
  kivp::Store store{directory, format};
  MovedPart* top = Part("top");
  MovedPart* near = Part("near");
  MovedPart* far = Part("far");
  store.place_new(top);
  store.place_near(near, top);
  store.place_new(far);
  top->near = near;
  top->far = far;
  near->far = far;
  far->near = near;
  store.set_root("top", top);
  kivp::Index<std::string, MovedPart> parts{store, "parts"};
  parts.insert("far", far);
  return true;
}

// Whether the graph of WriteGraph reads back whole from directory, every part at version,
// and the index finds the far part (where there is one).
bool GraphReads(const std::string& directory, int32_t version, bool indexed = true) {
  kivp::Store store{directory};
  auto* top = store.root<MovedPart>("top");
  if (top == nullptr || top->far == nullptr) return false;
  if (indexed && kivp::Index<std::string, MovedPart>{store, "parts"}.find("far") != top->far) {
    return false;
  }
  return top->near != nullptr && top->near != nullptr && top->far != nullptr &&
         top->near->name == "near" && top->far->name == "far" && top->far->near == top->near &&
         top->near->far == top->far && top->version == version && top->near->version == version &&
         top->far->version == version;
}

bool ChangeGraph(const std::string& directory, int32_t version) {
  kivp::Store store{directory};
  auto* top = store.root<MovedPart>("top");
  top->version = top->near->version = top->far->version = version;
  store.save(top);
  return true;
}

std::string Contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class StoreMovesTest : public testing::Test {
 protected:
  void SetUp() override { Declare(); }

  std::string Original() const { return dir_.File("orig"); }
  std::string Other() const { return dir_.File("other"); }

  ScopedEnvironmentVariable retry_{"KIVP_RETRY", "400"};
  ScopedEnvironmentVariable interval_{"KIVP_RETRYI", "25"};
  ScopedEnvironmentVariable sync_{"KIVP_SYNC", "0"};
  TemporaryDirectory dir_;
};

class StoreMovesFormatTest : public StoreMovesTest,
                             public testing::WithParamInterface<kivp::Format> {};

INSTANTIATE_TEST_SUITE_P(Formats, StoreMovesFormatTest,
                         testing::Values(kivp::Format::text, kivp::Format::binary));

TEST_P(StoreMovesFormatTest, ChangeThroughACopyStaysInTheCopy) {
  ASSERT_EQ(InChild([&] { return WriteGraph(Original(), GetParam()); }), 0);
  std::filesystem::copy(Original(), Other(), std::filesystem::copy_options::recursive);
  ASSERT_EQ(InChild([&] { return ChangeGraph(Other(), 2); }), 0);
  EXPECT_EQ(InChild([&] { return GraphReads(Original(), 0); }), 0);
  EXPECT_EQ(InChild([&] { return GraphReads(Other(), 2); }), 0);
  // And the other way round.
  ASSERT_EQ(InChild([&] { return ChangeGraph(Original(), 5); }), 0);
  EXPECT_EQ(InChild([&] { return GraphReads(Other(), 2); }), 0);
}

TEST_P(StoreMovesFormatTest, MovedStoreOpensAndChangesInItsNewPlace) {
  ASSERT_EQ(InChild([&] { return WriteGraph(Original(), GetParam()); }), 0);
  std::filesystem::rename(Original(), Other());
  EXPECT_EQ(InChild([&] { return GraphReads(Other(), 0); }), 0);
  ASSERT_EQ(InChild([&] { return ChangeGraph(Other(), 3); }), 0);
  EXPECT_EQ(InChild([&] { return GraphReads(Other(), 3); }), 0);
  // Moved back, it still holds the change.
  std::filesystem::rename(Other(), Original());
  EXPECT_EQ(InChild([&] { return GraphReads(Original(), 3); }), 0);
}

// A reference to an object of the referrer's group holds no group name; one to another
// group names it through the store's variable; no record holds the directory.
TEST_P(StoreMovesFormatTest, ReferencesHoldNoDirectory) {
  const bool binary = GetParam() == kivp::Format::binary;
  const std::string manager = binary ? "KIVPBinary" : "KIVPAscii";
  auto framed = [binary](const std::string& text) {
    if (!binary) return std::to_string(text.size()) + " " + text;
    std::string length(4, '\0');
    for (int i = 0; i < 4; ++i) length[i] = static_cast<char>((text.size() >> (8 * i)) & 0xff);
    return length + text;
  };
  kivp::Store store{Original(), GetParam()};
  MovedPart* top = Part("top");
  MovedPart* near = Part("near");
  MovedPart* far = Part("far");
  store.place_new(top);
  store.place_near(near, top);
  store.place_new(far);
  top->near = near;
  top->far = far;
  store.save(top);
  const kivp::Id farId = store.id(far);
  const std::string group = Contents(Original() + "/p0000000");
  EXPECT_NE(group.find("P" + framed(manager + ":$RELATIVE:1")), std::string::npos);
  EXPECT_NE(group.find("P" + framed(farId.str())), std::string::npos) << farId.str();
  EXPECT_EQ(farId.str().rfind(manager + ":\"KIVPSTORE_", 0), 0u) << farId.str();
  EXPECT_EQ(group.find(Original()), std::string::npos);
  for (KIVObject* each : {static_cast<KIVObject*>(top), static_cast<KIVObject*>(near),
                          static_cast<KIVObject*>(far)}) {
    kivp::destroy(each);
  }
}

TEST_F(StoreMovesTest, CopyBesideItsOriginalInOneProcessIsRefused) {
  kivp::Store store{Original()};
  std::filesystem::copy(Original(), Other(), std::filesystem::copy_options::recursive);
  try {
    kivp::Store copy{Other()};
    ADD_FAILURE() << "a copy opened beside its original";
  } catch (const kivp::Error& error) {
    EXPECT_EQ(error.category(), 2);
    EXPECT_EQ(error.code(), KIVP_ERR_BAD_ID_STRING);
    EXPECT_NE(std::string(error.what()).find("is a copy of"), std::string::npos) << error.what();
  }
  // The same directory under another name is the same store.
  const std::string link = dir_.File("link");
  std::filesystem::create_directory_symlink(Original(), link);
  kivp::Store again{link};
  MovedPart* part = Part("shared");
  again.save(part);
  EXPECT_EQ(store.load<MovedPart>(again.id(part)), part);
  EXPECT_TRUE(std::filesystem::exists(Original() + "/p0000000"));
  kivp::destroy(part);
}

// A name file that is no name is refused with a clear error, never read through a link,
// never waited on.
TEST_F(StoreMovesTest, DamagedNameFileIsRefused) {
  struct Damage {
    const char* what;
    std::function<void(const std::string& file)> make;
    int32_t category;
    int32_t code;
  } cases[] = {
      {"garbage", [](const std::string& file) { std::ofstream(file) << "not a name\n"; },
       KIVP_FRAMEWORK_ERROR, KIVP_ERR_BAD_ID_STRING},
      {"empty", [](const std::string& file) { std::ofstream{file}; }, KIVP_FRAMEWORK_ERROR,
       KIVP_ERR_BAD_ID_STRING},
      {"cut short", [](const std::string& file) { std::ofstream(file) << "KIVPSTORE_0123"; },
       KIVP_FRAMEWORK_ERROR, KIVP_ERR_BAD_ID_STRING},
      {"a FIFO", [](const std::string& file) { ::mkfifo(file.c_str(), 0644); },
       KIVP_FRAMEWORK_ERROR, KIVP_ERR_BAD_ID_STRING},
      {"a symbolic link to a good name",
       [this](const std::string& file) {
         std::ofstream(dir_.File("elsewhere")) << "KIVPSTORE_0123456789abcdef\n";
         std::filesystem::create_symlink(dir_.File("elsewhere"), file);
       },
       KIVP_SYSTEM_ERROR, ELOOP},
  };
  for (const Damage& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(Original());
    std::filesystem::create_directories(Original());
    c.make(Original() + "/kivpstore.name");
    try {
      kivp::Store store{Original()};
      ADD_FAILURE() << "opened";
    } catch (const kivp::Error& error) {
      EXPECT_EQ(error.category(), c.category) << error.what();
      EXPECT_EQ(error.code(), c.code) << error.what();
      EXPECT_NE(std::string(error.what()).find("kivpstore.name"), std::string::npos);
    }
  }
}

// Threads opening, using and ending stores of two directories at once (two threads on
// each): every object lands in its own directory's files, under its store's variable.
TEST_F(StoreMovesTest, ConcurrentStoresOfTwoDirectoriesKeepToTheirOwnFiles) {
  const std::string directories[] = {Original(), Other()};
  std::vector<std::string> failures(4);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      const std::string& directory = directories[t % 2];
      for (int round = 0; round < 5; ++round) {
        kivp::Store store{directory};
        MovedPart* top = Part("top");
        MovedPart* far = Part("far");
        store.place_new(far);
        top->far = far;
        store.save(top);
        for (MovedPart* part : {top, far}) {
          const std::string group = store.id(part).group_name();
          const std::string file = directory + "/" + group.substr(group.rfind('\\') + 1);
          if (group.rfind("\"KIVPSTORE_", 0) != 0 || !std::filesystem::exists(file)) {
            failures[t] = group + " is not in " + directory;
          }
        }
        kivp::destroy(top);
        kivp::destroy(far);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (const std::string& failure : failures) EXPECT_EQ(failure, "");
  EXPECT_NE(kivp::store_variable(Original())->first, kivp::store_variable(Other())->first);
}

// Groups named by the directory itself, and roots holding such ids, as stores made them
// before: they keep opening in place.
TEST_F(StoreMovesTest, StoreWithAbsoluteIdsStillOpens) {
  const std::string directory = Original();
  ASSERT_EQ(InChild([&] {
              std::filesystem::create_directories(directory);
              Environment ev;
              KIVOwned<KIVPIdAssigner> assigner(
                  kivCreateInstanceOf<KIVPIdAssigner>(KIVPIdAssignerNewClass(2, 1)));
              assigner->kivpSetPersistenceDirectory(&ev, directory.c_str());
              MovedPart* top = Part("top");
              MovedPart* near = Part("near");
              MovedPart* far = Part("far");
              top->kivpInitNextAvail(&ev, assigner.get());
              near->kivpInitNearObject(&ev, top);
              far->kivpInitNextAvail(&ev, assigner.get());
              top->near = near;
              top->far = far;
              near->far = far;
              far->near = near;
              kivp::Store store{directory};
              store.set_root("top", top);
              return !kivEnvHasException(&ev) &&
                     store.root_id("top")->group_name() == directory + "\\p0000000";
            }),
            0);
  // As a directory that no store of this version opened.
  std::filesystem::remove(directory + "/kivpstore.name");
  EXPECT_EQ(InChild([&] { return GraphReads(directory, 0, false); }), 0);
  ASSERT_EQ(InChild([&] { return ChangeGraph(directory, 4); }), 0);
  EXPECT_EQ(InChild([&] { return GraphReads(directory, 4, false); }), 0);
}

}  // namespace
