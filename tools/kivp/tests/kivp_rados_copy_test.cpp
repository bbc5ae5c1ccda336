// kivp copy against the private Ceph cluster: a binary group file copied into the pool is
// the pool's object byte for byte, and an object copied out is the file byte for byte
// (dead bytes and deleted entries included, as the copy moves the group's bytes whole);
// bad targets, missing or damaged sources and existing destinations exit 2 with a message
// and change nothing. The pool's side is read and written with the cluster's own rados
// command, not through the library.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "kivp_copy_fixture.h"
#include "private_cluster.h"

namespace {

namespace fs = std::filesystem;

class KivpRadosCopyTest : public KivpCopyFixture {
 protected:
  void SetUp() override {
    KivpCopyFixture::SetUp();
    std::string why;
    cluster_ = PrivateCluster::Shared(&why);
    if (cluster_ == nullptr) GTEST_SKIP() << "no private Ceph cluster: " << why;
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    nameSpace_ = std::string("copy-") + test->name() + "-" + std::to_string(getpid());
    SetSetting("KIVP_RADOS", cluster_->Setting(nameSpace_));
  }
  // The rados command on the test's namespace of the pool.
  ToolRun Rados(const std::vector<std::string>& arguments) {
    std::vector<std::string> all = {"-c",
                                    cluster_->directory() + "/ceph.conf",
                                    "-p",
                                    "kivp",
                                    "-N",
                                    nameSpace_,
                                    "--rados-osd-op-timeout",
                                    "20"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    return RunProgram("/usr/bin/rados", all, directory_);
  }
  // The bytes of the pool's object, or none when it cannot be read (it does not exist).
  std::optional<std::string> PoolObject(const std::string& object) {
    fs::remove(Path("pool-object"));
    if (Rados({"get", object, Path("pool-object")}).exitCode != 0) return std::nullopt;
    return Read("pool-object");
  }
  void PutObject(const std::string& object, const std::string& bytes) {
    Write("pool-object", bytes);
    ToolRun put = Rados({"put", object, Path("pool-object")});
    ASSERT_EQ(put.exitCode, 0) << put.err;
  }

  PrivateCluster* cluster_ = nullptr;
  std::string nameSpace_;
};

// A group with dead bytes between its records and a deleted entry: a record-by-record
// copy would not keep them, a byte copy does.
std::string GroupWithDeadBytes() {
  GroupFileBuilder binary(true);
  std::string kept = binary.Record({{"x", binary.LongValue(11)}});
  std::string gone = binary.Record({{"label", binary.StringValue("old")}});
  binary.List(0, binary.Add(kept), static_cast<int64_t>(kept.size()));
  binary.Add(std::string("\x01\x02\x03", 3));
  binary.List(1, binary.Add(gone), static_cast<int64_t>(gone.size()), 32768);
  return binary.File(1);
}

TEST_F(KivpRadosCopyTest, CopiesAreByteEqualBothWays) {
  for (const std::string& original : {BinaryFixture(), GroupWithDeadBytes()}) {
    SCOPED_TRACE(original.size());
    fs::remove_all(Path("source"));
    fs::remove_all(Path("back"));
    Write("source", original);
    const std::string object = "copied-" + std::to_string(original.size());
    const std::string group = "rados:" + object;
    ToolRun in = Kivp({"copy", Path("source"), group});
    ASSERT_EQ(in.exitCode, 0) << in.err;
    EXPECT_EQ(in.out, "copied " + Path("source") + " to " + group + "\n");
    EXPECT_EQ(PoolObject(object), original);

    // Out of an object the tool did not write.
    const std::string placed = "placed-" + std::to_string(original.size());
    PutObject(placed, original);
    ToolRun out = Kivp({"copy", "rados:" + placed, Path("back"), "--json"});
    ASSERT_EQ(out.exitCode, 0) << out.err;
    nlohmann::json report = nlohmann::json::parse(out.out, nullptr, false);
    ASSERT_TRUE(report.is_object()) << out.out;
    EXPECT_EQ(report.at("command"), "copy");
    EXPECT_EQ(report.at("from"), "rados:" + placed);
    EXPECT_EQ(report.at("to"), Path("back"));
    EXPECT_EQ(Read("back"), original);
  }
}

TEST_F(KivpRadosCopyTest, BadTargetsSourcesAndDestinationsExitTwoChangingNothing) {
  const std::string original = BinaryFixture();
  Write("source", original);
  ASSERT_EQ(Kivp({"copy", Path("source"), "rados:taken"}).exitCode, 0);
  Write("present", "keep");
  GroupFileBuilder text(false);
  std::string record = text.Record({{"x", text.LongValue(1)}});
  text.List(0, text.Add(record), static_cast<int64_t>(record.size()));
  Write("text", text.File(0));
  Write("truncated", original.substr(0, original.size() - 5));
  PutObject("garbage", "this is no group of objects");

  const std::string conf = cluster_->directory() + "/ceph.conf";
  struct Case {
    std::vector<std::string> arguments;
    std::string says;
    std::optional<std::string> setting;  // KIVP_RADOS for this case; none: the test's
  };
  const std::vector<Case> cases = {
      {{"copy", Path("source"), Path("other")}, "one side must be", {}},
      {{"copy", "rados:a", "rados:b"}, "one side must be", {}},
      {{"copy", Path("source"), "rados:"}, "must not be empty", {}},
      {{"copy", Path("source"), "rados:taken"}, "(1, 17)", {}},
      {{"copy", "rados:taken", Path("present")}, "(1, 17)", {}},
      {{"copy", "rados:missing", Path("new")}, "(2, 23)", {}},
      {{"copy", Path("absent"), "rados:new"}, "(2, 23)", {}},
      {{"copy", Path("text"), "rados:new"}, "(2, 28)", {}},
      {{"copy", Path("truncated"), "rados:new"}, "(2, 45)", {}},
      {{"copy", "rados:garbage", Path("new")}, "(2, 28)", {}},
      {{"copy", Path("source"), "rados:new"}, "(2, 25)", "conf=" + conf},
      {{"copy", Path("source"), "rados:new"}, "opening the pool", "pool=nosuchpool conf=" + conf},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments[1] + " " + c.arguments[2]);
    if (c.setting) SetSetting("KIVP_RADOS", *c.setting);
    ToolRun run = Kivp(c.arguments);
    if (c.setting) SetSetting("KIVP_RADOS", cluster_->Setting(nameSpace_));
    EXPECT_EQ(run.exitCode, 2);
    // Said once: the library's message is not repeated.
    size_t at = run.err.find(c.says);
    EXPECT_NE(at, std::string::npos) << run.err;
    EXPECT_EQ(run.err.find(c.says, at + 1), std::string::npos) << run.err;
  }
  EXPECT_EQ(PoolObject("taken"), original);
  EXPECT_EQ(PoolObject("new"), std::nullopt);
  EXPECT_EQ(Read("present"), "keep");
  EXPECT_FALSE(fs::exists(Path("new")));
  EXPECT_FALSE(fs::exists(Path("other")));
}

}  // namespace
