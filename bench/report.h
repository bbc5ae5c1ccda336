// What the benchmark prints: one line per (library, workload), the ratio table of kivp
// against each peer and the raw floor, the targets, and the same as JSON lines.
#ifndef KIVP_BENCH_REPORT_H_
#define KIVP_BENCH_REPORT_H_

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "harness.h"

namespace bench {

// The samples of one (library, workload), one entry per run. `seconds` and `peak_kib` stay
// empty for file-size, which only has bytes (those after store-all).
struct ResultRow {
  std::string library;
  Role role = Role::kPeer;
  Workload workload = Workload::kStoreAll;
  std::vector<double> seconds;
  std::vector<double> bytes;
  std::vector<double> allocated;
  std::vector<double> peak_kib;
};

// Writes each line to the terminal and, when `json` is open, one JSON object per line.
class Reporter {
 public:
  Reporter(FILE* out, FILE* json) : out_(out), json_(json) {}

  void Header(const Options& options, const std::vector<std::string>& libraries);
  void Row(const ResultRow& row);
  void Failure(const std::string& library, const std::string& what);
  // The ratio tables and the targets over every row reported so far.
  void Ratios();

 private:
  const ResultRow* Find(const std::string& library, Workload w) const;
  void RatioTable(const char* title, Workload w, const char* metric,
                  const std::vector<const ResultRow*>& kivp,
                  const std::vector<const ResultRow*>& others);
  void Targets();

  FILE* out_;
  FILE* json_;
  std::vector<ResultRow> rows_;
};

// The median of one metric of `row` ("time" in seconds, "bytes", "peak" in KiB); nullopt-like
// negative when the row has no samples of it.
double MedianOf(const ResultRow& row, const std::string& metric);

// `text` as a JSON string literal, quotes included.
std::string JsonString(const std::string& text);

}  // namespace bench

#endif  // KIVP_BENCH_REPORT_H_
