// Captures what the runtime prints (kivPrint) for the lifetime of a scope, then restores
// standard output. For tests, on the test's main thread.
#ifndef KIVP_TESTS_SUPPORT_PRINT_CAPTURE_H
#define KIVP_TESTS_SUPPORT_PRINT_CAPTURE_H

#include <string>

class PrintCapture {
 public:
  PrintCapture();
  PrintCapture(const PrintCapture&) = delete;
  PrintCapture& operator=(const PrintCapture&) = delete;
  ~PrintCapture();

  // Everything printed since the capture began.
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

#endif
