// kivp_stress: several worker processes, each with several threads, store, restore, test
// and delete objects in shared groups and in groups drawn from one persistence directory,
// while the supervisor kills workers at random moments (SIGKILL) and starts new ones;
// afterwards the directory and the workers' logs are checked (tests/stress/stress.h).
//
//   kivp_stress [--dir D] [--processes N] [--threads N] [--seconds S] [--seed N]
//               [--kill-interval-ms MIN:MAX] [--max-kills N] [--keep] [--check-only]
//
// Without --dir a fresh directory under the temporary directory is used and removed after
// a run that passed (--keep keeps it). --check-only checks the directory of an earlier run
// (given with --dir) again. Prints a summary and "stress passed" or
// "stress FAILED"; the exit code is 0 only when everything held.
#include <signal.h>
#include <stdlib.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "stress.h"

namespace {

double Now() {
  timeval tv;
  gettimeofday(&tv, nullptr);
  return static_cast<double>(tv.tv_sec) + tv.tv_usec / 1e6;
}

struct Options {
  bool keep = false;
  bool checkOnly = false;
};

bool ParseArguments(int argc, char** argv, StressConfig* config, Options* options) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (arg == "--dir") {
      config->directory = value();
    } else if (arg == "--processes") {
      config->processes = std::stoi(value());
    } else if (arg == "--threads") {
      config->threads = std::stoi(value());
    } else if (arg == "--seconds") {
      config->seconds = std::stod(value());
    } else if (arg == "--seed") {
      config->seed = static_cast<uint32_t>(std::stoul(value()));
    } else if (arg == "--max-kills") {
      config->maxKills = std::stoi(value());
    } else if (arg == "--kill-interval-ms") {
      std::string range = value();
      size_t colon = range.find(':');
      config->killIntervalMinMs = std::stoi(range.substr(0, colon));
      config->killIntervalMaxMs = colon == std::string::npos ? config->killIntervalMinMs
                                                             : std::stoi(range.substr(colon + 1));
    } else if (arg == "--keep") {
      options->keep = true;
    } else if (arg == "--check-only") {
      options->checkOnly = true;
    } else {
      std::fprintf(stderr, "kivp_stress: unknown argument %s\n", arg.c_str());
      return false;
    }
  }
  return config->processes > 0 && config->threads > 0 && config->threads <= 16 &&
         config->killIntervalMinMs > 0 && config->killIntervalMaxMs >= config->killIntervalMinMs;
}

// Runs the workers; returns how many were killed, and sets *failed when one ended badly
// or did not stop in time.
struct RunResult {
  int started = 0;
  int killed = 0;
  bool failed = false;
};

RunResult Supervise(const StressConfig& config) {
  RunResult result;
  std::mt19937 random(config.seed);
  double deadline = Now() + config.seconds;
  std::map<pid_t, int> running;  // pid -> worker index
  auto start = [&]() {
    int index = result.started++;
    std::fflush(stdout);  // a child must not print what the parent buffered
    pid_t pid = fork();
    if (pid == 0) std::exit(RunStressWorker(config, index, deadline));
    if (pid > 0) running[pid] = index;
  };
  auto reaped = [&](pid_t pid, int status, bool killedHere) {
    auto found = running.find(pid);
    if (found == running.end()) return;
    int index = found->second;
    running.erase(found);
    if (killedHere) return;
    if (WIFSIGNALED(status)) {
      std::printf("stress: worker %d (pid %d) died of signal %d\n", index, pid, WTERMSIG(status));
      result.failed = true;
    } else if (WEXITSTATUS(status) != 0) {
      std::printf("stress: worker %d (pid %d) exited with %d\n", index, pid, WEXITSTATUS(status));
      result.failed = true;
    }
  };
  for (int i = 0; i < config.processes; ++i) start();

  while (Now() < deadline) {
    int pause =
        config.killIntervalMinMs +
        static_cast<int>(random() % (config.killIntervalMaxMs - config.killIntervalMinMs + 1));
    double wake = std::min(deadline, Now() + pause / 1000.0);
    while (Now() < wake) {
      int status = 0;
      pid_t pid = waitpid(-1, &status, WNOHANG);
      if (pid > 0) reaped(pid, status, false);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (Now() >= deadline || running.empty() || result.killed >= config.maxKills) continue;
    auto victim = running.begin();
    std::advance(victim, static_cast<long>(random() % running.size()));
    pid_t pid = victim->first;
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    reaped(pid, status, true);
    ++result.killed;
    if (deadline - Now() > 0.5) start();
  }

  // The workers stop by themselves at the deadline; one that does not within a minute
  // hangs.
  double limit = deadline + 60;
  while (!running.empty() && Now() < limit) {
    int status = 0;
    pid_t pid = waitpid(-1, &status, WNOHANG);
    if (pid > 0) {
      reaped(pid, status, false);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  for (const auto& [pid, index] : running) {
    std::printf("stress: worker %d did not stop; killed\n", index);
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    result.failed = true;
  }
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  StressConfig config;
  Options options;
  if (!ParseArguments(argc, argv, &config, &options) ||
      (options.checkOnly && config.directory.empty())) {
    std::fprintf(
        stderr,
        "usage: kivp_stress [--dir D] [--processes N] [--threads N<=16] [--seconds S] "
        "[--seed N] [--kill-interval-ms MIN:MAX] [--max-kills N] [--keep] [--check-only]\n");
    return 2;
  }
  bool made = config.directory.empty();
  if (made) {
    std::string pattern = (std::filesystem::temp_directory_path() / "kivp-stress-XXXXXX").string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (mkdtemp(name.data()) == nullptr) {
      std::perror("kivp_stress: mkdtemp");
      return 2;
    }
    config.directory = name.data();
  }
  std::error_code error;
  std::filesystem::create_directories(config.directory + "/logs", error);
  // No library call happens in this process before the workers are forked.
  setenv("KIVP_PERSIST", config.directory.c_str(), 1);
  setenv("KIVP_RETRY", "20000", 1);
  setenv("KIVP_RETRYI", "-1", 1);
  setenv("KIVP_SYNC", "0", 1);

  RunResult run;
  if (!options.checkOnly) {
    std::printf("stress: %d processes x %d threads for %.1f s in %s (seed %u)\n", config.processes,
                config.threads, config.seconds, config.directory.c_str(), config.seed);
    std::fflush(stdout);
    run = Supervise(config);
  }
  StressHistory history = ReadStressLogs(config.directory);
  std::printf(
      "stress: %d workers started, %d killed; %lld operations ended well, %lld failed, "
      "%lld cut short\n",
      run.started, run.killed, static_cast<long long>(history.ended),
      static_cast<long long>(history.failed), static_cast<long long>(history.unfinished));
  bool passed = CheckStressRun(config, history) && !run.failed;
  std::printf("%s\n", passed ? "stress passed" : "stress FAILED");
  if (passed && made && !options.keep) std::filesystem::remove_all(config.directory, error);
  return passed ? 0 : 1;
}
