// The benchmark harness: named workloads, flags, one fresh process per measured run, the
// results (median and spread of the runs, bytes on disk, peak memory), the ratio table and
// JSON lines.
//
// The parent process never runs a library itself. For every run of every library it starts
// itself again (fork and exec of /proc/self/exe with --child flags) once per workload; the
// child times the workload with a steady clock around the library's own call (which opens,
// works and closes everything), reads its peak resident memory (VmHWM) and sends both back
// through a pipe. The parent measures the bytes on disk after each child.
#ifndef KIVP_BENCH_HARNESS_H_
#define KIVP_BENCH_HARNESS_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "parts_graph.h"

namespace bench {

enum class Workload { kStoreAll, kRestoreAll, kRandomGet, kUpdateOne, kStoreEach, kFileSize };

// "store-all", "restore-all", "random-get", "update-one", "store-each", "file-size".
const char* WorkloadName(Workload w);
std::optional<Workload> ParseWorkload(std::string_view name);
std::vector<Workload> AllWorkloads();

// What a library is to the ratio table: kivp (the numerator), a peer, or the raw floor.
enum class Role { kKivp, kPeer, kFloor };

// One way of persisting the parts graph. Each workload method runs in a fresh child process,
// does everything from opening to closing inside the call, checks what it loaded and returns
// "" or a message naming the first fault. `dir` exists and belongs to this library alone.
class Library {
 public:
  virtual ~Library() = default;

  virtual std::string Name() const = 0;
  virtual Role role() const { return Role::kPeer; }

  // Variables set in the child's environment before it starts (so before the library loads).
  virtual std::vector<std::pair<std::string, std::string>> ChildEnvironment(
      const std::string& /*dir*/) const {
    return {};
  }

  // Builds the N parts and persists them all.
  virtual std::string StoreAll(const WorkloadShape& shape, const std::string& dir) = 0;
  // Loads everything from part 0 and checks the whole cycle.
  virtual std::string RestoreAll(const WorkloadShape& shape, const std::string& dir) = 0;
  // Loads each of `ids` on its own and checks its fields.
  virtual std::string RandomGet(const WorkloadShape& shape, const std::string& dir,
                                std::span<const int32_t> ids) = 0;
  // Sets x of each part of `ids` to kUpdatedX, in this order, and persists each change on
  // its own, the library's own way: one store, transaction or archive write per part.
  // update-one passes part N/2, store-each the first EachStores(shape) parts.
  virtual std::string UpdateParts(const WorkloadShape& shape, const std::string& dir,
                                  std::span<const int32_t> ids) = 0;
};

using LibraryList = std::vector<std::unique_ptr<Library>>;

struct Options {
  WorkloadShape shape;
  int runs = 5;
  std::vector<std::string> libraries;  // empty: every library built in
  std::vector<Workload> workloads;     // empty: every workload
  std::string dir;                     // empty: $TMPDIR/kivp-bench or /tmp/kivp-bench
  std::string json_path;               // empty: no JSON lines
  bool keep = false;                   // keep each library's files after its last run
  int timeout_seconds = 1800;          // a child running longer is killed
  bool list = false;

  // Set only in a child process.
  bool child = false;
  std::string child_library;
  std::string child_workload;
  int result_fd = -1;
};

// Parses argv into `options` (which holds the defaults). Returns "" or a message.
std::string ParseFlags(int argc, char** argv, Options* options);
std::string Usage();

// Order statistics of one (library, workload)'s samples.
struct Summary {
  double median = 0;
  double min = 0;
  double max = 0;
  // (max - min) / median in percent; 0 for a single sample or a zero median.
  double spread_percent = 0;
};
Summary Summarize(std::vector<double> samples);

// Sum of the sizes of the regular files under `dir` (apparent and allocated bytes).
struct DiskUsage {
  int64_t bytes = 0;
  int64_t allocated = 0;
};
DiskUsage MeasureDisk(const std::string& dir);

// The program: a parent run over `libraries`, or one child run when argv says so. Returns
// the process exit status: 0 when every run passed its checks.
int RunBenchmark(int argc, char** argv, LibraryList libraries);

}  // namespace bench

#endif  // KIVP_BENCH_HARNESS_H_
