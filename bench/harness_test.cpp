/*
 * Exercises the harness pieces that can be called directly: flag parsing, workload names, sample
 * statistics and disk measurement. The flag cases go through one helper that builds an argv as
 * main would receive it and hands it to ParseFlags, where an empty string means success. The disk
 * case works in a directory of its own, which it creates and removes.
 */
#include "harness.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace bench {
namespace {

std::string Parse(std::vector<std::string> args, Options* options) {
  args.insert(args.begin(), "kivp_bench");
  std::vector<char*> argv;
  // Pointers are taken only after the insert, which moves the strings; args then owns the
  // characters until ParseFlags returns.
  for (auto& a : args) argv.push_back(a.data());
  return ParseFlags(static_cast<int>(argv.size()), argv.data(), options);
}

TEST(HarnessTest, SummaryTakesTheMedianAndTheRelativeRange) {
  Summary odd = Summarize({3.0, 1.0, 2.0});
  EXPECT_DOUBLE_EQ(odd.median, 2.0);
  // (3 - 1) / 2 is 100 percent.
  EXPECT_DOUBLE_EQ(odd.spread_percent, 100.0);
  Summary even = Summarize({4.0, 1.0, 2.0, 3.0});
  // With an even count the median is the mean of the middle two: (2 + 3) / 2.
  EXPECT_DOUBLE_EQ(even.median, 2.5);
  EXPECT_DOUBLE_EQ(even.min, 1.0);
  EXPECT_DOUBLE_EQ(even.max, 4.0);
  EXPECT_DOUBLE_EQ(Summarize({5.0}).spread_percent, 0.0);
  EXPECT_DOUBLE_EQ(Summarize({}).median, 0.0);
}

TEST(HarnessTest, FlagsSetTheShapeAndTheSelection) {
  Options options;
  ASSERT_EQ(
      Parse({"--n=1000", "--s=10", "--k=7", "--runs=2", "--libraries=kivp,raw",
             "--workloads=random-get,file-size", "--dir=/tmp/x", "--json=/tmp/x.json", "--keep"},
            &options),
      "");
  EXPECT_EQ(options.shape.n, 1000);
  EXPECT_EQ(options.shape.s, 10);
  EXPECT_EQ(options.shape.k, 7);
  EXPECT_EQ(options.runs, 2);
  EXPECT_EQ(options.libraries, (std::vector<std::string>{"kivp", "raw"}));
  EXPECT_EQ(options.workloads, (std::vector<Workload>{Workload::kRandomGet, Workload::kFileSize}));
  EXPECT_EQ(options.dir, "/tmp/x");
  EXPECT_EQ(options.json_path, "/tmp/x.json");
  EXPECT_TRUE(options.keep);
  EXPECT_FALSE(options.child);
}

TEST(HarnessTest, BadFlagsAreRefusedWithAMessage) {
  const std::vector<std::vector<std::string>> cases = {
      {"--n=0"},
      {"--n=12x"},
      {"--n=536870912"},
      {"--s=-1"},
      {"--runs=0"},
      {"--workloads=scan"},
      {"--frobnicate"},
      {"--n"},
      {"--child", "--dir=/tmp/x"},  // a child without its result pipe
  };
  for (const auto& args : cases) {
    // Fresh options for each case, so no earlier flag can influence the result.
    Options options;
    EXPECT_NE(Parse(args, &options), "") << args[0];
  }
}

TEST(HarnessTest, WorkloadNamesRoundTrip) {
  for (Workload w : AllWorkloads()) EXPECT_EQ(ParseWorkload(WorkloadName(w)), w);
  // A mere prefix of "store-all" and "store-each" must not match.
  EXPECT_FALSE(ParseWorkload("store"));
}

TEST(HarnessTest, DiskUsageAddsTheFilesBelowADirectory) {
  auto dir =
      std::filesystem::temp_directory_path() / ("kivp_bench_disk_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir / "sub");
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before it is measured.
  std::ofstream(dir / "a") << std::string(100, 'a');
  std::ofstream(dir / "sub" / "b") << std::string(23, 'b');
  DiskUsage usage = MeasureDisk(dir.string());
  EXPECT_EQ(usage.bytes, 123);
  // Allocated size depends on the file system, so no exact value is expected.
  EXPECT_GE(usage.allocated, 0);
  std::filesystem::remove_all(dir);
  EXPECT_EQ(MeasureDisk(dir.string()).bytes, 0);
}

}  // namespace
}  // namespace bench
