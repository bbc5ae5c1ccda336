// A real second process for multi-process tests: the body runs in a forked child, which
// ends with the body's result. Parent and child talk over two pipes one byte at a time,
// and every wait on the other side is bounded.
#ifndef KIVP_TESTS_SUPPORT_CHILD_PROCESS_H
#define KIVP_TESTS_SUPPORT_CHILD_PROCESS_H

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>

// One side's ends of the two pipes.
class ProcessChannel {
 public:
  // Sends one byte; false when the other side is gone.
  bool Send(char byte) const;
  // The next byte from the other side, or nothing when none comes within timeout or the
  // other side is gone.
  std::optional<char> Receive(std::chrono::milliseconds timeout) const;

 private:
  friend class ChildProcess;
  int in_ = -1;
  int out_ = -1;
};

class ChildProcess {
 public:
  // Forks; the child runs body with its channel and _exits with the result (a test
  // framework's assertions do not reach the parent from there: report through the
  // result). Check started() before use.
  explicit ChildProcess(const std::function<int(const ProcessChannel&)>& body);
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  // Kills the child if it still runs, and reaps it.
  ~ChildProcess();

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  const ProcessChannel& channel() const { return channel_; }
  // Waits up to timeout for the child to end and returns its exit code (128 + signal when
  // killed by one), or -1 when it did not end in time (it is then killed).
  int Wait(std::chrono::milliseconds timeout);

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
  ProcessChannel channel_;
};

#endif
