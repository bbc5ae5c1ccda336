/*
 * Turns benchmark samples into aligned text and, if a JSON stream was given, into one object per
 * line. Each reported row is printed at once from its medians and also kept in memory. The final
 * comparison works only from those kept rows: it looks them up by library and workload and divides
 * one median by another, so it has to run after the last row. Combinations that were not run,
 * failed or have no positive median are left out of the comparison and are not treated as errors.
 */
#include "report.h"

#include <sys/statfs.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cinttypes>
#include <ctime>
#include <fstream>

namespace bench {

namespace {

// The targets: kivp without forced writes against the peers that do not force data to
// disk, kivp with forced writes against SQLite. Each ratio should be at most 1.
struct Target {
  Workload workload;
  // One of the names MedianOf() knows; "time" selects the seconds.
  const char* metric;
  // Both library names are compared as exact strings with the reported rows. A name that matches
  // no row makes the target disappear from the output without a message.
  const char* kivp;
  const char* peer;
};

constexpr Target kTargets[] = {
    {Workload::kStoreAll, "time", "kivp-text-sync0", "boost-text"},
    {Workload::kStoreAll, "time", "kivp-binary-sync0", "boost-binary"},
    {Workload::kRestoreAll, "time", "kivp-text-sync0", "boost-text"},
    {Workload::kRestoreAll, "time", "kivp-binary-sync0", "boost-binary"},
    {Workload::kRandomGet, "time", "kivp-text-sync1", "sqlite-wal"},
    {Workload::kRandomGet, "time", "kivp-binary-sync1", "sqlite-wal"},
    {Workload::kUpdateOne, "time", "kivp-text-sync1", "sqlite-journal"},
    {Workload::kUpdateOne, "time", "kivp-binary-sync1", "sqlite-journal"},
    {Workload::kStoreEach, "time", "kivp-text-sync1", "sqlite-journal"},
    {Workload::kStoreEach, "time", "kivp-binary-sync1", "sqlite-journal"},
    {Workload::kRestoreAll, "peak", "kivp-text-sync0", "boost-text"},
    {Workload::kRestoreAll, "peak", "kivp-binary-sync0", "boost-binary"},
};

// The file repeats the model for each processor, so the first match is enough. If the file cannot
// be opened or has no such line, the loop ends and the result is "unknown".
std::string CpuModel() {
  std::ifstream cpuinfo("/proc/cpuinfo");
  std::string line;
  while (std::getline(cpuinfo, line)) {
    if (line.rfind("model name", 0) == 0) {
      size_t colon = line.find(':');
      // Skips the colon and the blank after it: "model name : Foo 3" gives "Foo 3".
      if (colon != std::string::npos) return line.substr(colon + 2);
    }
  }
  return "unknown";
}

std::string FileSystemOf(const std::string& dir) {
  struct statfs st {};
  if (statfs(dir.c_str(), &st) != 0) return "unknown";
  // The type of f_type differs between platforms; the cast gives the labels and the PRIx64 format
  // below one fixed type.
  switch (static_cast<uint64_t>(st.f_type)) {
    case 0xEF53:
      return "ext4";
    case 0x01021994:
      return "tmpfs";
    case 0x58465342:
      return "xfs";
    case 0x9123683E:
      return "btrfs";
    case 0x794C7630:
      return "overlayfs";
    default: {
      char buf[32];
      // The longest text is 7 characters of prefix, 16 hex digits and the terminator, 24 bytes in
      // all, so the buffer is large enough.
      std::snprintf(buf, sizeof buf, "type 0x%" PRIx64, static_cast<uint64_t>(st.f_type));
      return buf;
    }
  }
}

const char* RoleName(Role role) {
  switch (role) {
    case Role::kKivp:
      return "kivp";
    case Role::kFloor:
      return "floor";
    // Leaves the switch for the common return, which also gives a value outside the enum a name.
    // With no default label, compilers can warn when a new role is not handled.
    case Role::kPeer:
      break;
  }
  return "peer";
}

// Nine significant digits keep short times precise where a fixed number of decimals would not:
// 0.000012345678 becomes 1.2345678e-05, which is still a valid JSON number.
std::string Number(double v) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%.9g", v);
  return buf;
}

}  // namespace

double MedianOf(const ResultRow& row, const std::string& metric) {
  // Seconds are the fallback, so "time" and any unknown metric name both select them.
  const std::vector<double>* samples = &row.seconds;
  if (metric == "bytes") samples = &row.bytes;
  if (metric == "peak") samples = &row.peak_kib;
  // Real medians of times and sizes are not negative, so callers can drop missing samples and
  // zeros with a single test for a value above 0.
  if (samples->empty()) return -1;
  return Summarize(*samples).median;
}

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  // The unsigned type matters: with a signed char the bytes of a UTF-8 sequence would be negative
  // and fall into the control character branch. As it is, they pass through unchanged.
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

void Reporter::Header(const Options& options, const std::vector<std::string>& libraries) {
  struct utsname un {};
  uname(&un);
  std::time_t now = std::time(nullptr);
  char date[32];
  std::strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S", std::localtime(&now));
  const WorkloadShape& s = options.shape;
  std::string names;
  for (const auto& n : libraries) names += (names.empty() ? "" : " ") + n;
  std::fprintf(out_, "Date:       %s\n", date);
  std::fprintf(out_, "CPU:        %ld x %s\n", sysconf(_SC_NPROCESSORS_ONLN), CpuModel().c_str());
  std::fprintf(out_, "Kernel:     %s %s\n", un.sysname, un.release);
  std::fprintf(out_, "Files:      %s (%s)\n", options.dir.c_str(),
               FileSystemOf(options.dir).c_str());
  std::fprintf(out_, "Parts:      N=%d S=%d K=%d, %d runs each in a fresh process\n", s.n, s.s, s.k,
               options.runs);
  std::fprintf(out_, "Libraries:  %s\n", names.c_str());
  std::fprintf(out_, "-----------------------------------------------------------------------\n");
  // Flushed so that the header is visible while the runs go on, even when the output is a pipe or
  // a file.
  std::fflush(out_);
  if (json_ != nullptr) {
    std::string list;
    for (const auto& n : libraries) list += (list.empty() ? "" : ",") + JsonString(n);
    std::fprintf(json_,
                 "{\"type\":\"config\",\"date\":%s,\"cpu\":%s,\"cpus\":%ld,\"kernel\":%s,"
                 "\"dir\":%s,\"filesystem\":%s,\"n\":%d,\"s\":%d,\"k\":%d,\"runs\":%d,"
                 "\"libraries\":[%s]}\n",
                 JsonString(date).c_str(), JsonString(CpuModel()).c_str(),
                 sysconf(_SC_NPROCESSORS_ONLN), JsonString(un.release).c_str(),
                 JsonString(options.dir).c_str(), JsonString(FileSystemOf(options.dir)).c_str(),
                 s.n, s.s, s.k, options.runs, list.c_str());
  }
}

void Reporter::Row(const ResultRow& row) {
  // Keeps a copy for the ratios. Growing the vector can move the rows, so a pointer from Find()
  // must not be held across a call of this method.
  rows_.push_back(row);
  Summary bytes = Summarize(row.bytes);
  Summary allocated = Summarize(row.allocated);
  // File-size rows carry no times or peaks, so they get a line of their own and the empty samples
  // are not summarized.
  if (row.workload == Workload::kFileSize) {
    std::fprintf(out_, "%-18s %-11s  %12.0f bytes (%.0f allocated)\n", row.library.c_str(),
                 WorkloadName(row.workload), bytes.median, allocated.median);
  } else {
    Summary time = Summarize(row.seconds);
    Summary peak = Summarize(row.peak_kib);
    // The text shows milliseconds and the JSON below keeps seconds: a median of 0.0125 prints as
    // 12.500 ms and is written as median_s 0.0125.
    std::fprintf(out_,
                 "%-18s %-11s  %11.3f ms  spread %6.1f%%  (%zu runs)  disk %11.0f B  peak "
                 "%8.0f KiB\n",
                 row.library.c_str(), WorkloadName(row.workload), time.median * 1e3,
                 time.spread_percent, row.seconds.size(), bytes.median, peak.median);
  }
  std::fflush(out_);
  if (json_ == nullptr) return;
  std::string line = "{\"type\":\"result\",\"library\":" + JsonString(row.library) +
                     ",\"role\":\"" + RoleName(row.role) + "\",\"workload\":\"" +
                     WorkloadName(row.workload) + "\"";
  // Without samples the timing members are left out entirely, so a reader of the JSON does not
  // mistake a missing time for zero.
  if (!row.seconds.empty()) {
    Summary time = Summarize(row.seconds);
    Summary peak = Summarize(row.peak_kib);
    line += ",\"runs\":" + std::to_string(row.seconds.size()) +
            ",\"median_s\":" + Number(time.median) + ",\"min_s\":" + Number(time.min) +
            ",\"max_s\":" + Number(time.max) + ",\"spread_pct\":" + Number(time.spread_percent) +
            ",\"peak_kib\":" + Number(peak.median);
  }
  line += ",\"bytes\":" + Number(bytes.median) +
          ",\"allocated_bytes\":" + Number(allocated.median) + "}\n";
  std::fputs(line.c_str(), json_);
}

// Nothing is added to rows_, so a failure shows up in the ratios only as a missing row.
void Reporter::Failure(const std::string& library, const std::string& what) {
  std::fprintf(out_, "%-18s FAILED: %s\n", library.c_str(), what.c_str());
  std::fflush(out_);
  if (json_ != nullptr) {
    std::fprintf(json_, "{\"type\":\"failure\",\"library\":%s,\"what\":%s}\n",
                 JsonString(library).c_str(), JsonString(what).c_str());
  }
}

// Returns the first match if a pair was reported twice, or null if it was not reported. The
// pointer refers into rows_.
const ResultRow* Reporter::Find(const std::string& library, Workload w) const {
  for (const auto& row : rows_) {
    if (row.library == library && row.workload == w) return &row;
  }
  return nullptr;
}

void Reporter::RatioTable(const char* title, Workload w, const char* metric,
                          const std::vector<const ResultRow*>& kivp,
                          const std::vector<const ResultRow*>& others) {
  // The rows passed in serve only to name the libraries and may belong to another workload. The
  // row for the wanted workload is looked up for each name.
  std::vector<const ResultRow*> rows_k, rows_o;
  for (const ResultRow* r : kivp) {
    if (const ResultRow* m = Find(r->library, w); m != nullptr && MedianOf(*m, metric) > 0) {
      rows_k.push_back(m);
    }
  }
  for (const ResultRow* r : others) {
    // Requiring a positive median drops libraries without samples and also keeps zero out of the
    // divisor below.
    if (const ResultRow* m = Find(r->library, w); m != nullptr && MedianOf(*m, metric) > 0) {
      rows_o.push_back(m);
    }
  }
  // With one side empty there is nothing to divide, so not even the title is printed.
  if (rows_k.empty() || rows_o.empty()) return;
  std::fprintf(out_, "\n%-18s", title);
  for (const ResultRow* o : rows_o) std::fprintf(out_, " %14s", o->library.c_str());
  std::fprintf(out_, "\n");
  for (const ResultRow* k : rows_k) {
    std::fprintf(out_, "%-18s", k->library.c_str());
    double mine = MedianOf(*k, metric);
    for (const ResultRow* o : rows_o) {
      // Kivp is the numerator: 0.030 s against 0.020 s gives 1.500, which means kivp took half as
      // long again.
      double ratio = mine / MedianOf(*o, metric);
      std::fprintf(out_, " %14.3f", ratio);
      if (json_ != nullptr) {
        std::fprintf(json_,
                     "{\"type\":\"ratio\",\"workload\":\"%s\",\"metric\":\"%s\",\"kivp\":%s,"
                     "\"other\":%s,\"value\":%s}\n",
                     WorkloadName(w), metric, JsonString(k->library).c_str(),
                     JsonString(o->library).c_str(), Number(ratio).c_str());
      }
    }
    std::fprintf(out_, "\n");
  }
}

void Reporter::Ratios() {
  std::vector<const ResultRow*> kivp, others;
  std::vector<std::string> seen;
  for (const auto& row : rows_) {
    bool first = true;
    // True only while no earlier row had this library, so each one is taken once. The order of
    // first appearance becomes the order of the table's lines and columns.
    for (const auto& s : seen) first = first && s != row.library;
    if (!first) continue;
    seen.push_back(row.library);
    (row.role == Role::kKivp ? kivp : others).push_back(&row);
  }
  // With only one side present neither the tables nor the targets are printed, not even their
  // heading.
  if (kivp.empty() || others.empty()) {
    std::fflush(out_);
    return;
  }
  std::fprintf(out_,
               "\n-----------------------------------------------------------------------\n"
               "Ratios kivp / other, of the medians (below 1: kivp is faster or smaller)\n");
  RatioTable("store-all time", Workload::kStoreAll, "time", kivp, others);
  RatioTable("restore-all time", Workload::kRestoreAll, "time", kivp, others);
  RatioTable("random-get time", Workload::kRandomGet, "time", kivp, others);
  RatioTable("update-one time", Workload::kUpdateOne, "time", kivp, others);
  RatioTable("store-each time per store", Workload::kStoreEach, "time", kivp, others);
  RatioTable("file-size bytes", Workload::kFileSize, "bytes", kivp, others);
  RatioTable("restore-all peak", Workload::kRestoreAll, "peak", kivp, others);
  Targets();
  std::fflush(out_);
}

void Reporter::Targets() {
  bool any = false;
  for (const Target& t : kTargets) {
    const ResultRow* k = Find(t.kivp, t.workload);
    const ResultRow* p = Find(t.peer, t.workload);
    // A run limited to some libraries or workloads has no row for one side; such a target is
    // skipped and not counted as missed.
    if (k == nullptr || p == nullptr) continue;
    double mine = MedianOf(*k, t.metric);
    double theirs = MedianOf(*p, t.metric);
    if (mine <= 0 || theirs <= 0) continue;
    // The title waits for the first target that can be computed, so a run without any prints no
    // empty section.
    if (!any) std::fprintf(out_, "\nTargets (each ratio at most 1)\n");
    any = true;
    double ratio = mine / theirs;
    // Decided on the unrounded ratio: 1.0004 is printed as 1.000 and still reads "not met", while
    // exactly 1 is met.
    bool met = ratio <= 1.0;
    std::fprintf(out_, "  %-11s %-4s  %-18s / %-14s  %8.3f  %s\n", WorkloadName(t.workload),
                 t.metric, t.kivp, t.peer, ratio, met ? "met" : "not met");
    if (json_ != nullptr) {
      // The names go in without escaping because they come from the constant table above, which
      // holds no quotes or backslashes.
      std::fprintf(json_,
                   "{\"type\":\"target\",\"workload\":\"%s\",\"metric\":\"%s\",\"kivp\":\"%s\","
                   "\"other\":\"%s\",\"value\":%s,\"met\":%s}\n",
                   WorkloadName(t.workload), t.metric, t.kivp, t.peer, Number(ratio).c_str(),
                   met ? "true" : "false");
    }
  }
}

}  // namespace bench
