/*
 * Runs a program in a given directory and returns its exit code and what it printed. RunProgram
 * forks, the child becomes the program in Exec, and the parent empties the output with Drain
 * before Reap waits for the end; waiting first could hang on a child blocked by a full pipe. On a
 * terminal both streams share one channel and land in err.
 */
#include "tool_process.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

namespace {

// Drain and Reap each get this long, so a hanging run can take twice the time.
constexpr int kTimeoutMilliseconds = 30000;

[[noreturn]] void Exec(const std::string& program, const std::vector<std::string>& arguments,
                       const std::string& directory, unsigned long long addressSpace) {
  if (chdir(directory.c_str()) != 0) _exit(127);
  if (addressSpace != 0) {
    rlimit limit = {addressSpace, addressSpace};
    if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(127);
  }
  setenv("KIVP_PERSIST", directory.c_str(), 1);
  setenv("KIVP_RETRY", "0", 1);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  execv(program.c_str(), argv.data());
  _exit(127);
}

// Reads fds until each reaches its end or the time is up.
void Drain(std::vector<std::pair<int, std::string*>> fds) {
  auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kTimeoutMilliseconds);
  while (!fds.empty() && std::chrono::steady_clock::now() < deadline) {
    std::vector<pollfd> polls;
    for (auto& [fd, sink] : fds) polls.push_back({fd, POLLIN, 0});
    if (poll(polls.data(), polls.size(), 1000) <= 0) continue;
    // Runs backwards, so that erasing an entry leaves the lower indexes of polls and fds matching.
    for (size_t i = polls.size(); i-- > 0;) {
      if (polls[i].revents == 0) continue;
      char buffer[4096];
      ssize_t got = read(fds[i].first, buffer, sizeof buffer);
      if (got > 0) {
        fds[i].second->append(buffer, static_cast<size_t>(got));
      } else {
        // End of file and errors both finish a descriptor; on Linux a terminal whose other side
        // has closed reports an error.
        fds.erase(fds.begin() + static_cast<long>(i));
      }
    }
  }
}

int Reap(pid_t pid) {
  auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kTimeoutMilliseconds);
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    usleep(1000);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

ToolRun RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                   const std::string& directory, bool terminal, unsigned long long addressSpace) {
  ToolRun run;
  if (terminal) {
    int master = -1;
    pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) Exec(program, arguments, directory, addressSpace);
    if (pid < 0) return run;
    Drain({{master, &run.err}});
    close(master);
    run.exitCode = Reap(pid);
    return run;
  }
  int in[2];
  int out[2];
  int err[2];
  if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) return run;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], STDIN_FILENO);
    dup2(out[1], STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    close(in[1]);
    close(out[0]);
    close(err[0]);
    Exec(program, arguments, directory, addressSpace);
  }
  // While the parent kept a write end open, its reads would never reach the end.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  Drain({{out[0], &run.out}, {err[0], &run.err}});
  close(out[0]);
  close(err[0]);
  run.exitCode = Reap(pid);
  // Held open until now, so a program reading its input waits and does not see an end of file.
  close(in[1]);
  return run;
}
