// The tool stays bounded on hostile input: it reads regular files only and never waits on
// a FIFO or a device, follows references only when asked and only where KIVP_CONFINE
// allows, holds no more than the file's size calls for, refuses class descriptions
// nested too deep, and ends every failure with an exit code docs/cli.md names.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "group_file_builder.h"
#include "kivp_tool_fixture.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;  // the sanitizers reserve more address space than any limit
#else
constexpr bool kSanitized = false;
#endif

// Sets an environment variable that the tool's runs inherit, and restores it.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;
  ~ScopedVariable() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// A binary file of count live entries that all point at one record, which refers to
// reference: 16 bytes a entry, 16 MB for a million.
std::string EntriesOnOneRecord(int32_t count, const std::string& reference) {
  GroupFileBuilder b(true);
  std::string record = b.Record({{"x", b.LongValue(1)}, {"o", b.ReferenceValue(reference)}});
  int64_t at = b.Add(record);
  for (int32_t i = 0; i < count; ++i) b.List(i, at, static_cast<int64_t>(record.size()));
  return b.File(count - 1);
}

// A binary file of one record holding a sequence of count characters, 5 bytes each.
std::string LongSequence(int32_t count) {
  GroupFileBuilder b(true);
  std::string elements;
  elements.reserve(static_cast<size_t>(count) * 5);
  for (int32_t i = 0; i < count; ++i) elements += b.Long(10) + "c";
  std::string record =
      b.Record({{"s", b.Long(20) + b.Long(10) + b.Long(count) + b.Long(count) + elements}});
  b.List(0, b.Add(record), static_cast<int64_t>(record.size()));
  return b.File(0);
}

// A class description whose one attribute is a sequence nested depth deep.
std::string NestedDescription(int depth) {
  std::string type = "\"long\"";
  for (int i = 0; i < depth; ++i) type = "{\"sequence\": " + type + "}";
  return R"({"classes": {"Point": {"x": )" + type + "}}}";
}

class KivpToolBoundsTest : public KivpToolTest {
 protected:
  std::string Path(const std::string& name) const { return directory_ + "/" + name; }
  void MakeFifo(const std::string& name) { ASSERT_EQ(mkfifo(Path(name).c_str(), 0600), 0); }
  ToolRun KivpLimited(const std::vector<std::string>& arguments, unsigned long long bytes) {
    return RunProgram(KIVP_TOOL_PATH, arguments, directory_, false, bytes);
  }
};

// Given by name, what is no regular file is refused at once (a run that waited would be
// killed at the harness's time limit and report -1).
TEST_F(KivpToolBoundsTest, WhatIsNoRegularFileIsRefusedWithoutWaiting) {
  MakeFifo("fifo");
  fs::create_directory(Path("dir"));
  struct Case {
    std::vector<std::string> command;
    const char* says;
  } cases[] = {
      {{"show", "fifo"}, "not a regular file"},
      {{"verify", "fifo"}, "not a regular file"},
      {{"compact", "fifo"}, "not a regular file"},
      {{"get", "KIVPAscii:fifo:0", "--classes", "classes.json"}, "not a regular file"},
      {{"show", "/dev/zero"}, "not a regular file"},
      {{"verify", "/dev/zero"}, "not a regular file"},
      {{"show", "/proc/self/fd/0"}, "not a regular file"},
      {{"show", "dir"}, "a directory"},
  };
  Write("classes.json", R"({"classes": {}})");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command[0] + " " + c.command[1]);
    ToolRun run = Kivp(c.command);
    EXPECT_EQ(run.exitCode, 2) << run.err;
    EXPECT_NE((run.err + run.out).find(c.says), std::string::npos) << run.err << run.out;
  }
  // In a directory, such files are not group files to list at all.
  Write("g", OneRecord(false, {{"x", "4 1 "}}));
  ToolRun list = Kivp({"ls"});
  EXPECT_EQ(list.exitCode, 0) << list.err;
}

// References into other groups are followed only with --references, and then only to
// regular files inside the directories KIVP_CONFINE lists; each is read without waiting.
TEST_F(KivpToolBoundsTest, VerifyFollowsReferencesOnlyOnRequestAndOnlyWhereConfined) {
  MakeFifo("fifo");
  fs::create_directories(Path("inside"));
  fs::create_directories(Path("outside"));
  GroupFileBuilder other(false);
  std::string record = other.Record({{"x", other.LongValue(1)}});
  other.List(3, other.Add(record), static_cast<int64_t>(record.size()));
  Write("inside/near", other.File(3));
  Write("outside/far", other.File(3));
  fs::create_symlink(Path("outside/far"), Path("inside/link"));
  GroupFileBuilder b(false);
  std::vector<std::pair<std::string, std::string>> references;
  for (const std::string& group :
       {Path("fifo"), std::string("/dev/zero"), std::string("/proc/self/fd/0"), Path("missing"),
        Path("inside/near"), Path("outside/far"), Path("inside/link")}) {
    references.emplace_back("r" + std::to_string(references.size()),
                            b.ReferenceValue("KIVPAscii:" + group + ":3"));
  }
  Write("inside/g", OneRecord(false, references));

  ToolRun unasked = Kivp({"verify", "inside/g"});
  EXPECT_EQ(unasked.exitCode, 0) << unasked.out;

  auto problems = [&](const json& output) {
    std::map<std::string, std::string> byGroup;
    for (const json& finding : output.at("files")[0].at("findings")) {
      std::string message = finding.at("message");
      for (const char* group :
           {"fifo", "/dev/zero", "/proc/self/fd/0", "missing", "near", "far", "link"}) {
        if (message.find(std::string(group) + ":3 ") != std::string::npos) {
          byGroup[group] = message;
        }
      }
    }
    return byGroup;
  };
  std::map<std::string, std::string> unconfined =
      problems(KivpJson({"verify", "--references", "inside/g"}, 1));
  for (const char* group : {"fifo", "/dev/zero", "/proc/self/fd/0"}) {
    EXPECT_NE(unconfined[group].find("not a regular file"), std::string::npos) << group;
  }
  EXPECT_NE(unconfined["missing"].find("does not exist"), std::string::npos);
  for (const char* group : {"near", "far", "link"}) EXPECT_EQ(unconfined.count(group), 0u) << group;

  ScopedVariable confine("KIVP_CONFINE", Path("inside"));
  std::map<std::string, std::string> confined =
      problems(KivpJson({"verify", "--references", "inside/g"}, 1));
  EXPECT_EQ(confined.count("near"), 0u);
  for (const char* group : {"far", "link"}) {
    EXPECT_NE(confined[group].find("outside the directories that KIVP_CONFINE lists"),
              std::string::npos)
        << group << ": " << confined[group];
  }
}

// A million entries on one record of 16 MB, and one record of a sequence of two million
// characters: what ran the tool out of gigabytes fits in a fixed address space, every
// command answering as for any damaged (or sound) file.
TEST_F(KivpToolBoundsTest, AmplifyingFilesStayWithinAFixedAddressSpace) {
  if (kSanitized) GTEST_SKIP() << "no address-space limit under a sanitizer";
  constexpr unsigned long long kLimit = 512ull << 20;
  Write("other", OneRecord(true, {{"x", GroupFileBuilder(true).LongValue(1)}}));
  Write("amplifier", EntriesOnOneRecord(1'000'000, "KIVPBinary:other:0"));
  Write("sequence", LongSequence(2'000'000));
  const std::vector<std::string> commands[] = {
      {"ls"},
      {"show", "amplifier"},
      {"show", "--json", "amplifier"},
      {"verify", "amplifier"},
      {"verify", "--references", "--json", "amplifier"},
      {"compact", "amplifier"},
      {"show", "sequence"},
      {"show", "--json", "sequence"},
      {"verify", "sequence"},
  };
  for (const std::vector<std::string>& command : commands) {
    SCOPED_TRACE(command[0] + " " + command.back());
    ToolRun run = KivpLimited(command, kLimit);
    int expected = command.back() == "sequence" ? 0 : 1;
    EXPECT_EQ(run.exitCode, expected) << run.err.substr(0, 500);
  }
  // The findings of a file are counted past the first thousand, not kept.
  json verify = KivpJson({"verify", "amplifier"}, 1);
  const json& file = verify.at("files")[0];
  EXPECT_EQ(file.at("findings").size(), 1000u);
  EXPECT_EQ(file.at("omittedFindings").get<size_t>() + 1000u, 999'999u);
  json shown = KivpJson({"show", "amplifier"}, 1);
  EXPECT_EQ(shown.at("entries").size(), 1'000'000u);
  EXPECT_EQ(shown.at("records").size(), 1u);  // the bytes the entries share, decoded once
}

// Too little memory for a file ends the command as one that could not run, with a
// message, not with an abort.
TEST_F(KivpToolBoundsTest, RunningOutOfMemoryEndsWithTheCannotRunCode) {
  if (kSanitized) GTEST_SKIP() << "no address-space limit under a sanitizer";
  Write("sequence", LongSequence(4'000'000));
  ToolRun run = KivpLimited({"show", "sequence"}, 96ull << 20);
  EXPECT_EQ(run.exitCode, 2) << run.err.substr(0, 500);
  EXPECT_NE(run.err.find("kivp: out of memory"), std::string::npos) << run.err.substr(0, 500);
}

TEST_F(KivpToolBoundsTest, ClassDescriptionsNestedTooDeepAreRefused) {
  GroupFileBuilder b(false);
  Write("g", OneRecord(false, {{"x", b.LongValue(1)}}));
  Write("deep.json", NestedDescription(30'000));
  Write("fair.json", NestedDescription(60));
  for (const std::vector<std::string>& command :
       {std::vector<std::string>{"get", "KIVPAscii:g:0", "--classes", "deep.json"},
        std::vector<std::string>{"show", "g", "--classes", "deep.json"},
        std::vector<std::string>{"verify", "g", "--classes", "deep.json"}}) {
    SCOPED_TRACE(command[0]);
    ToolRun run = Kivp(command);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.err.find("a type nested more than 64 deep"), std::string::npos) << run.err;
  }
  // Within the limit the description is taken (and x, a long, does not fit it).
  ToolRun fair = Kivp({"get", "KIVPAscii:g:0", "--classes", "fair.json"});
  EXPECT_EQ(fair.exitCode, 1) << fair.err;
  EXPECT_NE(fair.err.find("a long where a sequence is declared"), std::string::npos) << fair.err;
}

// compact given a symbolic link rewrites the file the link leads to and leaves the link.
TEST_F(KivpToolBoundsTest, CompactThroughASymbolicLinkRewritesTheFileItLeadsTo) {
  GroupFileBuilder b(false);
  std::string record = b.Record({{"x", b.LongValue(1)}});
  b.Add("dead bytes of an older record");
  b.List(0, b.Add(record), static_cast<int64_t>(record.size()));
  fs::create_directory(Path("real"));
  Write("real/g", b.File(0));
  size_t before = Read("real/g").size();
  fs::create_symlink("real/g", Path("link"));
  json output = KivpJson({"compact", "link"}, 0);
  EXPECT_EQ(output.at("files")[0].at("state"), "compacted");
  EXPECT_TRUE(fs::is_symlink(Path("link")));
  EXPECT_EQ(fs::read_symlink(Path("link")), "real/g");
  EXPECT_LT(Read("real/g").size(), before);
  EXPECT_EQ(KivpJson({"verify", "link"}, 0).at("damaged"), false);
}

// A group name longer than the library takes says so, from the tool and from the library.
TEST_F(KivpToolBoundsTest, AGroupNameOverTheLongestSaysWhy) {
  std::string name(300, 'n');
  for (const std::vector<std::string>& command :
       {std::vector<std::string>{"show", "KIVPAscii:" + name + ":0"},
        std::vector<std::string>{"get", "KIVPAscii:" + name + ":0", "--classes", "c.json"}}) {
    Write("c.json", R"({"classes": {}})");
    ToolRun run = Kivp(command);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.err.find("longer than 255 characters"), std::string::npos) << run.err;
  }
  std::string deep = directory_;
  while (deep.size() <= 260) deep += "/" + std::string(60, 'd');
  fs::create_directories(deep);
  GroupFileBuilder b(false);
  std::string record = b.Record({{"x", b.LongValue(1)}});
  b.Add("dead");
  b.List(0, b.Add(record), static_cast<int64_t>(record.size()));
  std::ofstream(deep + "/g", std::ios::binary) << b.File(0);
  json compact = KivpJson({"compact", deep + "/g"}, 2);
  std::string message = compact.at("files")[0].at("message");
  EXPECT_NE(message.find("(2, 20)"), std::string::npos) << message;
  EXPECT_NE(message.find("longer than 255 characters"), std::string::npos) << message;
}

}  // namespace
