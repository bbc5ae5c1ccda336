// kivp_roots_bench: the cost of named roots as their number grows. Sets COUNT roots one by
// one (each a set_root of its own name, all naming one stored object, so that only the
// table is measured), printing the time of each tenth of them, then times what a fresh
// process pays to find one root and to list them all.
//
//   kivp_roots_bench [COUNT] [DIR]      COUNT 10000 by default; DIR a new temporary one
//   kivp_roots_bench --read COUNT DIR   the fresh process's part
//
// KIVP_SYNC applies as for any program (1 by default: every store waits for the disk).
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "kivp/store.hpp"

namespace {

struct BenchNote : kivp::Persistent {
  std::string text;
};

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string RootName(long i) { return "root-" + std::to_string(i); }

// Finds one root and lists them all through a new store of directory.
int ReadPhase(long count, const std::string& directory) {
  kivp::Store store{directory};
  auto start = std::chrono::steady_clock::now();
  BenchNote* found = store.root<BenchNote>(RootName(count / 2));
  double one = SecondsSince(start);
  start = std::chrono::steady_clock::now();
  size_t listed = store.root_names().size();
  double all = SecondsSince(start);
  std::printf("a fresh process finds one root in %.3f ms and lists %zu in %.3f ms\n", 1000 * one,
              listed, 1000 * all);
  if (found == nullptr || listed != static_cast<size_t>(count)) {
    std::fprintf(stderr, "kivp_roots_bench: roots missing\n");
    return 1;
  }
  return 0;
}

// Runs this program again as the fresh process.
int ReadInFreshProcess(long count, const std::string& directory) {
  std::fflush(stdout);
  pid_t child = fork();
  if (child == 0) {
    std::string counted = std::to_string(count);
    execl("/proc/self/exe", "kivp_roots_bench", "--read", counted.c_str(), directory.c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child) return 1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

}  // namespace

int main(int argc, char** argv) {
  kivp::Class<BenchNote>("BenchNote").field("text", &BenchNote::text);
  if (argc == 4 && std::string(argv[1]) == "--read") {
    try {
      return ReadPhase(std::strtol(argv[2], nullptr, 10), argv[3]);
    } catch (const kivp::Error& error) {
      std::fprintf(stderr, "kivp_roots_bench: %s\n", error.what());
      return 1;
    }
  }
  long count = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 10000;
  if (count < 10) {
    std::fprintf(stderr, "usage: kivp_roots_bench [COUNT >= 10] [DIR]\n");
    return 2;
  }
  std::string directory = argc > 2 ? argv[2]
                                   : (std::filesystem::temp_directory_path() /
                                      ("kivp-roots-bench-" + std::to_string(getpid())))
                                         .string();
  bool temporary = argc <= 2;
  const char* sync = std::getenv("KIVP_SYNC");
  std::printf("%ld roots one by one in %s (KIVP_SYNC=%s)\n", count, directory.c_str(),
              sync != nullptr && *sync != '\0' ? sync : "1");
  try {
    {
      kivp::Store store{directory};
      auto* note = kivp::make<BenchNote>();
      note->text = "the object every root names";
      store.save(note);
      auto start = std::chrono::steady_clock::now();
      auto tenth = start;
      for (long i = 0; i < count; ++i) {
        store.set_root(RootName(i), note);
        if ((i + 1) % (count / 10) == 0) {
          std::printf("  %7ld roots: %9.2f s in all, %8.3f ms per root in the last tenth\n", i + 1,
                      SecondsSince(start), 1000 * SecondsSince(tenth) / (count / 10.0));
          std::fflush(stdout);
          tenth = std::chrono::steady_clock::now();
        }
      }
      std::printf("set %ld roots: %.2f s, %.3f ms per root\n", count, SecondsSince(start),
                  1000 * SecondsSince(start) / count);
      kivp::destroy(note);
    }
    std::printf("the table takes %ju bytes\n",
                static_cast<uintmax_t>(std::filesystem::file_size(directory + "/kivproots")));
    if (ReadInFreshProcess(count, directory) != 0) return 1;
  } catch (const kivp::Error& error) {
    std::fprintf(stderr, "kivp_roots_bench: %s\n", error.what());
    return 1;
  }
  if (temporary) std::filesystem::remove_all(directory);
  return 0;
}
