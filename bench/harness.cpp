/*
 * Times storage libraries on a set of workloads, running each measurement in a process of its own
 * so that memory and caches inside one run cannot help the next. The same program plays both
 * parts: the parent starts itself again with --child, and the child does one workload and sends
 * back a single line through a pipe. For each library the parent clears a directory, stores the
 * graph, runs the other workloads on those files in a fixed order, and hands the collected samples
 * to the reporter. A failed child ends the work on its library, but not on the others.
 */
#include "harness.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "report.h"

namespace bench {

namespace {

// Ties a workload to its command-line name. Both directions of the conversion search the same
// table, so a name the parent passes to a child is one the child can parse.
struct WorkloadEntry {
  Workload workload;
  const char* name;
};

// The order here is also the order of the result rows, whatever order --workloads was given in.
constexpr WorkloadEntry kWorkloads[] = {
    {Workload::kStoreAll, "store-all"},   {Workload::kRestoreAll, "restore-all"},
    {Workload::kRandomGet, "random-get"}, {Workload::kUpdateOne, "update-one"},
    {Workload::kStoreEach, "store-each"}, {Workload::kFileSize, "file-size"},
};

std::vector<std::string> SplitList(std::string_view text) {
  std::vector<std::string> items;
  size_t start = 0;
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string_view::npos) comma = text.size();
    // Empty items are dropped, so "a,,b" gives a and b, and an empty text gives an empty list. For
    // libraries and workloads an empty list means all of them.
    if (comma > start) items.emplace_back(text.substr(start, comma - start));
    start = comma + 1;
  }
  return items;
}

bool ParseInt(std::string_view text, int64_t min, int64_t max, int64_t* value) {
  int64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // The whole text must be a number: "12x", an empty text and a leading plus sign are refused, and
  // so is a value too large for 64 bits. The output is left untouched on failure.
  if (ec != std::errc() || end != text.data() + text.size() || v < min || v > max) return false;
  *value = v;
  return true;
}

// A name selects a library when it equals the library's name or is a leading part of it up
// to a dash: "kivp" selects every kivp-* variant, "sqlite" both SQLite journals.
bool Selects(const std::string& pattern, const std::string& name) {
  if (pattern == name) return true;
  // The length test comes first so that the character after the pattern exists. That character
  // must be a dash, so "kivp" does not select a name such as "kivpx".
  return name.size() > pattern.size() && name.compare(0, pattern.size(), pattern) == 0 &&
         name[pattern.size()] == '-';
}

// --- the child side ---------------------------------------------------------------------

int64_t PeakResidentKib() {
  // VmHWM is the peak resident size of the current program image. It is preferred to getrusage,
  // whose maximum on Linux can carry over from before exec and so include the parent's size.
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) {
      int64_t kib = 0;
      if (std::sscanf(line.c_str() + 6, "%ld", &kib) == 1) return kib;
    }
  }
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  // On Linux this value is in KiB too, so both ways of measuring give the same unit.
  return usage.ru_maxrss;
}

void WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    // A write may be interrupted or take only part of the text, so the loop goes on from what has
    // been written. Any other error gives up quietly, and the parent then finds no complete
    // result.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

std::string OneLine(std::string text) {
  // The reply is a single line, so line breaks inside a library's message become spaces.
  std::replace(text.begin(), text.end(), '\n', ' ');
  return text;
}

int RunChild(const Options& options, const LibraryList& libraries) {
  // The limit is enforced by the child on itself: SIGALRM ends the process by default, and Spawn
  // recognizes that signal and reports a timeout.
  alarm(static_cast<unsigned>(options.timeout_seconds));
  std::string fault;
  double seconds = 0;
  Library* library = nullptr;
  for (const auto& l : libraries) {
    // The name must match exactly here. Prefixes were already resolved by the parent, which passes
    // one full name.
    if (l->Name() == options.child_library) library = l.get();
  }
  std::optional<Workload> workload = ParseWorkload(options.child_workload);
  if (library == nullptr) {
    fault = "no library named " + options.child_library;
  } else if (!workload || *workload == Workload::kFileSize) {
    fault = "no workload named " + options.child_workload + " runs in a child";
  } else {
    const WorkloadShape& shape = options.shape;
    std::vector<int32_t> ids;
    // The ids are drawn before the clock starts, so the cost of choosing them is not counted as
    // loading.
    if (*workload == Workload::kRandomGet) ids = RandomIds(shape);
    auto start = std::chrono::steady_clock::now();
    switch (*workload) {
      case Workload::kStoreAll:
        fault = library->StoreAll(shape, options.dir);
        break;
      case Workload::kRestoreAll:
        fault = library->RestoreAll(shape, options.dir);
        break;
      case Workload::kRandomGet:
        fault = library->RandomGet(shape, options.dir, ids);
        break;
      case Workload::kUpdateOne: {
        // One part from the middle of the graph is changed: with 100000 parts it is number 50000.
        const int32_t middle = shape.n / 2;
        fault = library->UpdateParts(shape, options.dir, std::span<const int32_t>(&middle, 1));
        break;
      }
      case Workload::kStoreEach: {
        // Passes the ids 0, 1, 2 and so on, one for each store that EachStores allows. It is the
        // same library call as update-one, with more ids.
        std::vector<int32_t> each(static_cast<size_t>(EachStores(shape)));
        for (size_t i = 0; i < each.size(); ++i) each[i] = static_cast<int32_t>(i);
        fault = library->UpdateParts(shape, options.dir, each);
        break;
      }
      // Already refused above; the case is there so that the switch names every workload in the
      // table.
      case Workload::kFileSize:
        break;
    }
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // store-each is reported per store.
    if (*workload == Workload::kStoreEach) seconds /= std::max(EachStores(shape), 1);
  }
  char line[96];
  if (fault.empty()) {
    // Spawn reads this line back with a matching format, so both must be changed together. The
    // peak is taken after the work and covers the whole life of the process.
    std::snprintf(line, sizeof line, "ok %.9f %ld\n", seconds,
                  static_cast<long>(PeakResidentKib()));
    WriteAll(options.result_fd, line);
    return 0;
  }
  // The message is sent as well as a failing status. The parent looks at the text first, so the
  // library's own words are what gets reported.
  WriteAll(options.result_fd, "fault " + OneLine(fault) + "\n");
  return 1;
}

// --- the parent side --------------------------------------------------------------------

struct ChildOutcome {
  // Seconds and peak mean something only while this is empty.
  std::string fault;  // "" when the child ran and its checks passed
  double seconds = 0;
  double peak_kib = 0;
};

ChildOutcome Spawn(const Options& options, const Library& library, Workload workload,
                   const std::string& dir, bool updated, bool stored_each = false) {
  ChildOutcome outcome;
  int fds[2];
  // Both ends are marked to close on exec, so no end of the pipe leaks into a new program unless
  // the mark is taken off, as the child does for its own write end.
  if (pipe2(fds, O_CLOEXEC) != 0) {
    outcome.fault = std::string("pipe: ") + std::strerror(errno);
    return outcome;
  }
  const WorkloadShape& s = options.shape;
  // Rebuilds the parent's settings as flags for the child, including the descriptor number to
  // answer on. A new setting that affects a workload must be added here, or the child will run
  // with its default.
  std::vector<std::string> args = {
      "kivp_bench",
      "--child",
      "--library=" + library.Name(),
      std::string("--workload=") + WorkloadName(workload),
      "--n=" + std::to_string(s.n),
      "--s=" + std::to_string(s.s),
      "--k=" + std::to_string(s.k),
      "--each=" + std::to_string(s.each),
      "--dir=" + dir,
      "--timeout=" + std::to_string(options.timeout_seconds),
      "--result-fd=" + std::to_string(fds[1]),
  };
  if (updated) args.push_back("--updated");
  if (stored_each) args.push_back("--stored-each");
  // These pointers lead into the strings of args, so args must not grow or change from here until
  // exec. All of this is prepared before the fork, which leaves the child little to do.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  auto environment = library.ChildEnvironment(dir);

  // Flushes every output stream so that no buffered text exists twice after the fork.
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) {
    outcome.fault = std::string("fork: ") + std::strerror(errno);
    close(fds[0]);
    close(fds[1]);
    return outcome;
  }
  if (pid == 0) {
    close(fds[0]);
    // Takes the close-on-exec mark off the write end, which would otherwise vanish at exec and
    // leave the child with no way to answer.
    fcntl(fds[1], F_SETFD, 0);
    // Set in the child alone, so one library's settings do not reach the parent or the next
    // library. The 1 replaces values already present.
    for (const auto& [name, value] : environment) setenv(name.c_str(), value.c_str(), 1);
    execv("/proc/self/exe", argv.data());
    _exit(127);
  }
  // The parent must give up its copy of the write end. While any copy is open, the read loop below
  // would never see the end of the data.
  close(fds[1]);
  std::string reply;
  char buf[512];
  for (;;) {
    ssize_t n = read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // Zero means that the child has closed its end, normally by ending. Reading to the end before
    // waiting also means that a child cannot be stuck on a full pipe while the parent waits for
    // it.
    if (n <= 0) break;
    reply.append(buf, static_cast<size_t>(n));
  }
  close(fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }

  double seconds = 0;
  long peak = 0;
  // The order of the tests matters. A message from the child says most, then a signal, and last a
  // bad status or a line that does not parse. Times are copied only if all three tests pass.
  if (reply.rfind("fault ", 0) == 0) {
    outcome.fault = reply.substr(6);
    while (!outcome.fault.empty() && outcome.fault.back() == '\n') outcome.fault.pop_back();
  } else if (WIFSIGNALED(status)) {
    outcome.fault = std::string("the child died of signal ") + strsignal(WTERMSIG(status)) +
                    (WTERMSIG(status) == SIGALRM ? " (timed out)" : "");
  } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
             std::sscanf(reply.c_str(), "ok %lf %ld", &seconds, &peak) != 2) {
    outcome.fault =
        "the child ended with status " + std::to_string(WEXITSTATUS(status)) + " and no result";
  } else {
    outcome.seconds = seconds;
    outcome.peak_kib = static_cast<double>(peak);
  }
  return outcome;
}

bool Wants(const Options& options, Workload w) {
  return options.workloads.empty() || std::find(options.workloads.begin(), options.workloads.end(),
                                                w) != options.workloads.end();
}

std::string DefaultDir() {
  const char* tmp = std::getenv("TMPDIR");
  // A TMPDIR that is set but empty counts as not set.
  return std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/kivp-bench";
}

// Runs every selected workload of `library` options.runs times and reports its rows.
// Returns false when a child failed (the rest of this library's runs are skipped).
bool MeasureLibrary(const Options& options, const Library& library, Reporter* reporter) {
  // Each library works in a directory named after it, which is deleted with its contents at the
  // start of every run.
  const std::string dir = options.dir + "/" + library.Name();
  std::vector<ResultRow> rows;
  for (const auto& [w, name] : kWorkloads) {
    if (!Wants(options, w)) continue;
    ResultRow row;
    row.library = library.Name();
    row.role = library.role();
    row.workload = w;
    rows.push_back(std::move(row));
  }
  // Gives null for a workload that was not selected. The pointers stay valid because rows no
  // longer grows after the loop above.
  auto row_of = [&rows](Workload w) -> ResultRow* {
    for (auto& r : rows) {
      if (r.workload == w) return &r;
    }
    return nullptr;
  };
  auto record = [&](Workload w, const ChildOutcome& outcome) {
    ResultRow* row = row_of(w);
    // Store-all runs even when it was not asked for, since the others need its files. In that case
    // it has no row and its figures are dropped here.
    if (row == nullptr) return;
    // The disk is measured after the child has ended, so this is outside the child's time and
    // shows the files as that workload left them.
    DiskUsage disk = MeasureDisk(dir);
    row->seconds.push_back(outcome.seconds);
    row->peak_kib.push_back(outcome.peak_kib);
    row->bytes.push_back(static_cast<double>(disk.bytes));
    row->allocated.push_back(static_cast<double>(disk.allocated));
  };

  // The workloads that read come first and see the files just as they were stored. The two that
  // change parts come last.
  constexpr Workload kAfterStore[] = {Workload::kRestoreAll, Workload::kRandomGet,
                                      Workload::kUpdateOne, Workload::kStoreEach};
  for (int run = 0; run < options.runs; ++run) {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    std::filesystem::create_directories(dir, ec);
    if (ec) {
      reporter->Failure(library.Name(), "cannot make " + dir + ": " + ec.message());
      return false;
    }
    // Every run starts from a fresh store-all, measured or not.
    ChildOutcome stored = Spawn(options, library, Workload::kStoreAll, dir, false);
    if (!stored.fault.empty()) {
      reporter->Failure(library.Name(), "store-all: " + stored.fault);
      return false;
    }
    record(Workload::kStoreAll, stored);
    // Needs no child of its own: it looks at the files straight after the store, before any
    // update. Its row gets sizes but no times.
    if (ResultRow* size = row_of(Workload::kFileSize)) {
      DiskUsage disk = MeasureDisk(dir);
      size->bytes.push_back(static_cast<double>(disk.bytes));
      size->allocated.push_back(static_cast<double>(disk.allocated));
    }
    for (Workload w : kAfterStore) {
      if (!Wants(options, w)) continue;
      ChildOutcome outcome = Spawn(options, library, w, dir, false);
      if (!outcome.fault.empty()) {
        reporter->Failure(library.Name(), std::string(WorkloadName(w)) + ": " + outcome.fault);
        return false;
      }
      record(w, outcome);
    }
    // The first update-one and store-each are followed by an unmeasured full restore that
    // checks the changes landed and nothing else moved.
    bool updated = Wants(options, Workload::kUpdateOne);
    bool stored_each = Wants(options, Workload::kStoreEach);
    // Checked in the first run only, as later runs repeat the same steps. The two flags tell the
    // child which changes it should expect to find in the restored graph.
    if (run == 0 && (updated || stored_each)) {
      ChildOutcome verified =
          Spawn(options, library, Workload::kRestoreAll, dir, updated, stored_each);
      if (!verified.fault.empty()) {
        reporter->Failure(library.Name(), "restore-all after the updates: " + verified.fault);
        return false;
      }
    }
  }
  // Rows are handed over after all runs have passed, so a library that failed on the way reports
  // its failure and no partial figures.
  for (const auto& row : rows) reporter->Row(row);
  if (!options.keep) {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  return true;
}

int RunParent(const Options& options, const LibraryList& libraries) {
  // Goes through the libraries rather than the patterns, so a library matched by two patterns
  // still runs once, in the order of the list.
  std::vector<const Library*> selected;
  for (const auto& library : libraries) {
    bool wanted = options.libraries.empty();
    for (const auto& pattern : options.libraries)
      wanted = wanted || Selects(pattern, library->Name());
    if (wanted) selected.push_back(library.get());
  }
  // A pattern that matches nothing gives a warning and the rest go on. Only when no library at all
  // is left does the run end with status 2.
  for (const auto& pattern : options.libraries) {
    bool found = false;
    for (const auto& library : libraries) found = found || Selects(pattern, library->Name());
    if (!found) {
      std::fprintf(stderr, "kivp_bench: no library built in matches \"%s\" (skipped)\n",
                   pattern.c_str());
    }
  }
  if (selected.empty()) {
    std::fprintf(stderr, "kivp_bench: no library to run\n");
    return 2;
  }

  FILE* json = nullptr;
  if (!options.json_path.empty()) {
    // Opened before anything is measured, so a path that cannot be written is reported at once and
    // not after a long run. An existing file is emptied.
    json = std::fopen(options.json_path.c_str(), "w");
    if (json == nullptr) {
      std::fprintf(stderr, "kivp_bench: cannot write %s: %s\n", options.json_path.c_str(),
                   std::strerror(errno));
      return 2;
    }
  }
  std::error_code ec;
  std::filesystem::create_directories(options.dir, ec);
  if (ec) {
    std::fprintf(stderr, "kivp_bench: cannot make %s: %s\n", options.dir.c_str(),
                 ec.message().c_str());
    if (json != nullptr) std::fclose(json);
    return 2;
  }

  Reporter reporter(stdout, json);
  std::vector<std::string> names;
  for (const Library* l : selected) names.push_back(l->Name());
  reporter.Header(options, names);
  bool all_passed = true;
  for (const Library* library : selected) {
    // The call stands on the left of && so that it is always made: after one library fails, the
    // remaining ones are still measured.
    all_passed = MeasureLibrary(options, *library, &reporter) && all_passed;
  }
  reporter.Ratios();
  if (json != nullptr) std::fclose(json);
  // Status 1 means that a library failed, while 2 is kept for runs that could not start.
  return all_passed ? 0 : 1;
}

}  // namespace

const char* WorkloadName(Workload w) {
  for (const auto& entry : kWorkloads) {
    if (entry.workload == w) return entry.name;
  }
  return "?";
}

std::optional<Workload> ParseWorkload(std::string_view name) {
  for (const auto& entry : kWorkloads) {
    if (name == entry.name) return entry.workload;
  }
  return std::nullopt;
}

std::vector<Workload> AllWorkloads() {
  std::vector<Workload> all;
  for (const auto& entry : kWorkloads) all.push_back(entry.workload);
  return all;
}

std::string Usage() {
  return "usage: kivp_bench [flags]\n"
         "  --n=N            parts in the graph (default 100000)\n"
         "  --s=S            parts per group (default 100)\n"
         "  --k=K            parts random-get loads (default 1000)\n"
         "  --each=M         stores of store-each, one changed part each (default 200, at most N)\n"
         "  --runs=R         measured runs of each workload, each in a fresh process (default 5)\n"
         "  --libraries=L,.. libraries to run; a prefix up to a dash selects a family\n"
         "                   (kivp, boost, sqlite); default every library built in\n"
         "  --workloads=W,.. store-all,restore-all,random-get,update-one,store-each,\n"
         "                   file-size (default all)\n"
         "  --dir=D          where the files go (default $TMPDIR/kivp-bench or /tmp/kivp-bench)\n"
         "  --json=F         also write the results as JSON lines to F\n"
         "  --keep           keep each library's files after its last run\n"
         "  --timeout=T      seconds a single run may take before it is killed (default 1800)\n"
         "  --list           print the libraries built in and exit\n"
         "  --help           print this and exit\n";
}

// Returns an empty text on success and otherwise a message for the user. Flags are applied as they
// are read, so after an error the options may be partly filled and should not be used.
std::string ParseFlags(int argc, char** argv, Options* options) {
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    std::string_view name = arg;
    std::string_view value;
    bool has_value = false;
    // Splits at the first equals sign, so a value such as a path may contain others.
    if (size_t eq = arg.find('='); eq != std::string_view::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
      has_value = true;
    }
    int64_t number = 0;
    auto need_int = [&](int64_t min, int64_t max) {
      return has_value && ParseInt(value, min, max, &number);
    };
    // 4 * id must fit a 32-bit long, so N stays below 2^29.
    if (name == "--n") {
      // The upper limit 536870911 times 4 is 2147483644, just within the largest 32-bit value,
      // 2147483647.
      if (!need_int(1, (int64_t{1} << 29) - 1)) return "--n needs a count from 1 to 536870911";
      options->shape.n = static_cast<int32_t>(number);
    } else if (name == "--s") {
      if (!need_int(1, INT32_MAX)) return "--s needs a positive count";
      options->shape.s = static_cast<int32_t>(number);
    } else if (name == "--k") {
      if (!need_int(0, INT32_MAX)) return "--k needs a count";
      options->shape.k = static_cast<int32_t>(number);
    } else if (name == "--each") {
      if (!need_int(1, INT32_MAX)) return "--each needs a positive count";
      options->shape.each = static_cast<int32_t>(number);
    } else if (name == "--runs") {
      if (!need_int(1, 1000)) return "--runs needs a count from 1 to 1000";
      options->runs = static_cast<int>(number);
    } else if (name == "--timeout") {
      if (!need_int(1, 86400)) return "--timeout needs seconds from 1 to 86400";
      options->timeout_seconds = static_cast<int>(number);
    } else if (name == "--result-fd") {
      if (!need_int(0, INT32_MAX)) return "--result-fd needs a descriptor";
      options->result_fd = static_cast<int>(number);
    } else if (name == "--libraries" && has_value) {
      options->libraries = SplitList(value);
    } else if (name == "--workloads" && has_value) {
      // Cleared first, so when the flag is repeated the last list counts and the lists do not add
      // up.
      options->workloads.clear();
      for (const auto& item : SplitList(value)) {
        std::optional<Workload> w = ParseWorkload(item);
        if (!w) return "unknown workload \"" + item + "\"";
        options->workloads.push_back(*w);
      }
    } else if (name == "--dir" && has_value && !value.empty()) {
      options->dir = std::string(value);
    } else if (name == "--json" && has_value && !value.empty()) {
      options->json_path = std::string(value);
    } else if (name == "--library" && has_value) {
      options->child_library = std::string(value);
    } else if (name == "--workload" && has_value) {
      options->child_workload = std::string(value);
    } else if (arg == "--keep") {
      options->keep = true;
    } else if (arg == "--list") {
      options->list = true;
    } else if (arg == "--child") {
      options->child = true;
    } else if (arg == "--updated") {
      options->shape.updated = true;
    } else if (arg == "--stored-each") {
      options->shape.stored_each = true;
    } else {
      return "unknown flag \"" + std::string(arg) + "\"";
    }
  }
  // Tested before the default directory is filled in, so a child started without --dir is refused
  // and does not work in the default place.
  if (options->child && (options->result_fd < 0 || options->dir.empty())) {
    return "--child needs --result-fd and --dir";
  }
  if (options->dir.empty()) options->dir = DefaultDir();
  return "";
}

// Takes the samples by value because it sorts them; the caller's list keeps its order. An empty
// list gives the default summary.
Summary Summarize(std::vector<double> samples) {
  Summary s;
  if (samples.empty()) return s;
  std::sort(samples.begin(), samples.end());
  size_t n = samples.size();
  s.min = samples.front();
  s.max = samples.back();
  // With an even count the median is the mean of the middle two: 1, 2, 4, 8 gives 3. The spread is
  // the full range relative to the median, here 7 / 3 or about 233 percent, and is 0 when the
  // median is not positive.
  s.median = n % 2 == 1 ? samples[n / 2] : (samples[n / 2 - 1] + samples[n / 2]) / 2;
  s.spread_percent = s.median > 0 ? (s.max - s.min) / s.median * 100.0 : 0.0;
  return s;
}

DiskUsage MeasureDisk(const std::string& dir) {
  DiskUsage usage;
  std::error_code ec;
  // Errors go into ec and do not throw: a directory that cannot be opened counts as zero bytes,
  // and an error on the way ends the walk with the sum so far.
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    struct stat st {};
    // lstat does not follow symbolic links, so a link is skipped and its target is not counted
    // through it.
    if (lstat(it->path().c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      usage.bytes += st.st_size;
      // st_blocks counts units of 512 bytes whatever the file system's own block size. A 5000-byte
      // file kept in two 4096-byte blocks has 16 units, so 8192 bytes are allocated against 5000
      // in length.
      usage.allocated += static_cast<int64_t>(st.st_blocks) * 512;
    }
  }
  return usage;
}

int RunBenchmark(int argc, char** argv, LibraryList libraries) {
  // Help is looked for before the flags are parsed, so it is shown even when another flag is
  // wrong.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::printf("%s", Usage().c_str());
      return 0;
    }
  }
  Options options;
  std::string error = ParseFlags(argc, argv, &options);
  if (!error.empty()) {
    std::fprintf(stderr, "kivp_bench: %s\n%s", error.c_str(), Usage().c_str());
    return 2;
  }
  // A child goes straight to its one workload and never reaches the library selection or the
  // reporter.
  if (options.child) return RunChild(options, libraries);
  if (options.list) {
    for (const auto& l : libraries) std::printf("%s\n", l->Name().c_str());
    return 0;
  }
  return RunParent(options, libraries);
}

}  // namespace bench
