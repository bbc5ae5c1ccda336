/*
 * Runs a function in a forked child joined to its parent by two pipes, one for each direction,
 * over which they pass single bytes. The parent collects the exit code with a timed wait, or
 * leaves the child to the destructor, which kills and reaps it; a flag keeps the two from reaping
 * twice.
 */
#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace {

int ExitCodeOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // Follows the shell's convention: a child killed by SIGKILL (9) gives 137.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

bool ProcessChannel::Send(char byte) const {
  ssize_t written;
  do {
    written = write(out_, &byte, 1);
  } while (written == -1 && errno == EINTR);
  return written == 1;
}

std::optional<char> ProcessChannel::Receive(std::chrono::milliseconds timeout) const {
  pollfd ready{in_, POLLIN, 0};
  int polled;
  do {
    polled = poll(&ready, 1, static_cast<int>(timeout.count()));
  } while (polled == -1 && errno == EINTR);
  if (polled != 1) return std::nullopt;
  char byte;
  ssize_t got;
  do {
    got = read(in_, &byte, 1);
  } while (got == -1 && errno == EINTR);
  // A read of 0 bytes means the other side has closed its end, for instance by exiting.
  if (got != 1) return std::nullopt;
  return byte;
}

ChildProcess::ChildProcess(const std::function<int(const ProcessChannel&)>& body) {
  int toChild[2];
  int toParent[2];
  if (pipe2(toChild, O_CLOEXEC) != 0) return;
  if (pipe2(toParent, O_CLOEXEC) != 0) {
    close(toChild[0]);
    close(toChild[1]);
    return;
  }
  pid_ = fork();
  if (pid_ == 0) {
    close(toChild[1]);
    close(toParent[0]);
    ProcessChannel mine;
    mine.in_ = toChild[0];
    mine.out_ = toParent[1];
    // _exit skips the exit handlers and stdio buffers copied from the parent, which would
    // otherwise run or be flushed twice.
    _exit(body(mine));
  }
  // If the parent kept the child's write end open, Receive would never see end of file after the
  // child exits.
  close(toChild[0]);
  close(toParent[1]);
  channel_.in_ = toParent[0];
  channel_.out_ = toChild[1];
  if (pid_ < 0) {
    close(channel_.in_);
    close(channel_.out_);
    channel_ = ProcessChannel();
  }
}

ChildProcess::~ChildProcess() {
  if (started() && !reaped_) {
    kill(pid_, SIGKILL);
    int status;
    while (waitpid(pid_, &status, 0) == -1 && errno == EINTR) {
    }
  }
  if (channel_.in_ >= 0) close(channel_.in_);
  if (channel_.out_ >= 0) close(channel_.out_);
}

int ChildProcess::Wait(std::chrono::milliseconds timeout) {
  if (!started() || reaped_) return -1;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status;
    pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      // Once reaped, the pid may be given to another process, so the destructor must not signal
      // it.
      reaped_ = true;
      return ExitCodeOf(status);
    }
    if (done == -1 && errno != EINTR) return -1;
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(pid_, SIGKILL);
      while (waitpid(pid_, &status, 0) == -1 && errno == EINTR) {
      }
      reaped_ = true;
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}
