// Runs the kivp tool (or the group writer) as a child process, its standard output and
// error captured, with a bounded wait.
#ifndef KIVP_TOOLS_TESTS_TOOL_PROCESS_H
#define KIVP_TOOLS_TESTS_TOOL_PROCESS_H

#include <string>
#include <vector>

struct ToolRun {
  int exitCode = -1;  // -1 when the child did not exit by itself in time
  std::string out;
  std::string err;
};

// Runs program with arguments in directory, with KIVP_PERSIST set to directory. With
// terminal, standard error (and output) go to a pseudo-terminal, read into err; without,
// standard input is a pipe that stays open and empty until the program ends, so that a
// program reading it would wait (and be killed at the time limit). A nonzero
// addressSpace limits the program's address space to that many bytes (RLIMIT_AS).
ToolRun RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                   const std::string& directory, bool terminal = false,
                   unsigned long long addressSpace = 0);

#endif
