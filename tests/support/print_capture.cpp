/*
 * Appends printed text to text_ through a sink that stays registered until the destructor clears
 * it.
 */
#include "print_capture.h"

#include <cstddef>

#include "kiv/print.h"

namespace {

void Append(void* context, const char* text, size_t length) {
  static_cast<std::string*>(context)->append(text, length);
}

}  // namespace

PrintCapture::PrintCapture() { kivSetPrintSink(Append, &text_); }

PrintCapture::~PrintCapture() { kivSetPrintSink(nullptr, nullptr); }
