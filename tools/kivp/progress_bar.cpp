/*
 * Redraws one line of standard error at each Step and clears it on destruction.
 */
#include "progress_bar.h"

#include <fmt/format.h>
#include <unistd.h>

#include <cstdio>

#include "printable_text.h"

namespace kivp_tool {

namespace {
constexpr size_t kBarWidth = 30;
}  // namespace

ProgressBar::ProgressBar(size_t total, bool quiet)
    : total_(total), shown_(!quiet && total > 0 && isatty(STDERR_FILENO) == 1) {}

ProgressBar::~ProgressBar() {
  if (shown_) fmt::print(stderr, "\r\033[K");
  std::fflush(stderr);
}

void ProgressBar::Step(const std::string& item) {
  ++done_;
  if (!shown_) return;
  // shown_ implies a total above 0, so the division is defined. It rounds down, 1 of 4 filling 7
  // cells, and needs done_ to stay within total_.
  size_t filled = kBarWidth * done_ / total_;
  fmt::print(stderr, "\r\033[K[{}{}] {}/{} {}", std::string(filled, '#'),
             std::string(kBarWidth - filled, ' '), done_, total_, Printable(item));
  std::fflush(stderr);
}

}  // namespace kivp_tool
