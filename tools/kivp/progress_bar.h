// A progress bar on standard error for commands over a directory, drawn only when
// standard error is a terminal and the user did not ask for quiet; it erases itself.
#ifndef KIVP_TOOLS_PROGRESS_BAR_H
#define KIVP_TOOLS_PROGRESS_BAR_H

#include <cstddef>
#include <string>

namespace kivp_tool {

class ProgressBar {
 public:
  ProgressBar(size_t total, bool quiet);
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;
  ~ProgressBar();

  // Notes that the work on item (a file name) starts.
  void Step(const std::string& item);

 private:
  size_t total_;
  size_t done_ = 0;
  bool shown_;
};

}  // namespace kivp_tool

#endif
