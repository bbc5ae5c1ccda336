/*
 * Formats printf-style text and passes it to one shared target, which is an installed sink or else
 * standard output. Formatting happens before the lock is taken, so each kivPrint call delivers its
 * text in one piece.
 */
#include "kiv/print.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

namespace {

struct PrintTarget {
  std::mutex lock;  // guards sink and context
  KIVPrintSink sink = nullptr;
  void* context = nullptr;
};

PrintTarget& target() {
  static PrintTarget* instance = new PrintTarget;  // never destroyed: usable at exit
  return *instance;
}

void emit(const char* text, size_t length) {
  PrintTarget& t = target();
  // The lock stays held while the sink runs, so a sink must not print or change the sink itself.
  std::lock_guard<std::mutex> hold(t.lock);
  if (t.sink != nullptr) {
    t.sink(t.context, text, length);
  } else {
    std::fwrite(text, 1, length, stdout);
  }
}

}  // namespace

void kivPrint(const char* format, ...) {
  char small[512];
  va_list args;
  va_start(args, format);
  va_list again;
  // The first vsnprintf uses up args, so the second pass needs a copy.
  va_copy(again, args);
  int length = std::vsnprintf(small, sizeof small, format, args);
  va_end(args);
  if (length < 0) {
    va_end(again);
    return;
  }
  if (static_cast<size_t>(length) < sizeof small) {
    emit(small, static_cast<size_t>(length));
  } else {
    // The terminator takes one byte, so 511 characters fit in small and 512 come here.
    std::string large(static_cast<size_t>(length) + 1, '\0');
    std::vsnprintf(large.data(), large.size(), format, again);
    emit(large.data(), static_cast<size_t>(length));
  }
  va_end(again);
}

void kivPrintIndent(long level) {
  for (long i = 0; i < level; ++i) emit("  ", 2);
}

void kivSetPrintSink(KIVPrintSink sink, void* context) {
  PrintTarget& t = target();
  std::lock_guard<std::mutex> hold(t.lock);
  t.sink = sink;
  t.context = context;
}
