// The text medium's capture of writes into memory (also the binary medium's, which
// writes through the same transport).
#include <cerrno>
#include <new>
#include <string>

#include "framework/file_system.h"
#include "framework/framework_mutex.h"
#include "kivp/ascii_media_interface.h"

void KIVPAsciiMediaInterface::kivpCaptureWrites(Environment* ev, std::string* sink) {
  KIVPFrameworkLock lock;
  if (sink == nullptr) {
    if (capture_ != nullptr) position_ = captureStart_;
    capture_ = nullptr;
    return;
  }
  if (!RequireStream(ev)) return;
  capture_ = sink;
  captureStart_ = position_;
}

int KIVPAsciiMediaInterface::CaptureThrough(const void* data, size_t length) {
  try {
    capture_->append(static_cast<const char*>(data), length);
  } catch (const std::bad_alloc&) {
    return ENOMEM;
  }
  position_ += static_cast<int64_t>(length);
  return 0;
}

int KIVPAsciiMediaInterface::TakeWriteFault() {
  return capture_ != nullptr ? 0 : kivpTakeIoFault(KIVPIoOperation::kWrite);
}
