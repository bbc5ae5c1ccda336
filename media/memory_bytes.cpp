/*
 * Keeps a byte buffer with a position and answers as an open file would, error numbers included.
 * Transfers start at the position and advance it by what they moved. Load and TakeInto ignore the
 * open flag, which Stat, Seek, Remaining and the transfers check through RequireOpen.
 */
#include "media/memory_bytes.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "kivp/errors.h"
#include "media/media_errors.h"

void KIVPMemoryBytes::Load(const void* bytes, size_t length) {
  bytes_.assign(static_cast<const char*>(bytes), length);
  position_ = 0;
}

void KIVPMemoryBytes::TakeInto(std::string* bytes) {
  bytes->swap(bytes_);
  bytes_.clear();
  position_ = 0;
}

bool KIVPMemoryBytes::RequireOpen(Environment* ev) {
  if (open_) return true;
  kivpRaiseSystemError(ev, EBADF);
  return false;
}

void KIVPMemoryBytes::Open(Environment* ev) {
  // Set before the seek, which refuses a buffer that is not open.
  open_ = true;
  Seek(ev, 0);
}

void KIVPMemoryBytes::Stat(Environment* ev, struct stat* status) {
  if (!kivpRequireArgument(ev, status) || !RequireOpen(ev)) return;
  *status = {};
  status->st_size = static_cast<off_t>(bytes_.size());
}

int64_t KIVPMemoryBytes::Remaining(Environment* ev) {
  if (!RequireOpen(ev)) return 0;
  // A position past the end counts as nothing left: 10 bytes at position 15 give 0, not -5.
  return std::max<int64_t>(static_cast<int64_t>(bytes_.size()) - position_, 0);
}

void KIVPMemoryBytes::Seek(Environment* ev, int64_t position) {
  if (!RequireOpen(ev)) return;
  // The upper bound lets Offset narrow the position to 32 bits without loss.
  if (position < 0 || position > std::numeric_limits<int32_t>::max()) {
    kivpRaiseSystemError(ev, EINVAL);
    return;
  }
  position_ = position;
}

void KIVPMemoryBytes::Read(Environment* ev, void* buffer, int32_t length) {
  if (length <= 0) return;
  if (!kivpRequireArgument(ev, buffer) || !RequireOpen(ev)) return;
  int64_t available = static_cast<int64_t>(bytes_.size()) - position_;
  if (available <= 0) {
    kivpRaiseException(ev, KIVP_SYSTEM_ERROR, 0);  // end of the buffer, as of a file
    return;
  }
  // A short transfer at the end is accepted, as on a file.
  size_t got = static_cast<size_t>(std::min<int64_t>(available, length));
  std::memcpy(buffer, bytes_.data() + position_, got);
  position_ += static_cast<int64_t>(got);
}

void KIVPMemoryBytes::Write(Environment* ev, const void* buffer, int32_t length) {
  if (length <= 0) return;
  if (!kivpRequireArgument(ev, buffer) || !RequireOpen(ev)) return;
  // Summed in 64 bits, so a write ending past 2147483647 is refused instead of wrapping.
  int64_t end = position_ + length;
  if (end > std::numeric_limits<int32_t>::max()) {
    kivpRaiseSystemError(ev, EFBIG);
    return;
  }
  // Growing comes before the copy and the move, so a failure leaves the position and the bytes
  // alone.
  bool room = kivpGuarded(ev, false, [&] {
    if (static_cast<size_t>(end) > bytes_.size()) bytes_.resize(static_cast<size_t>(end), '\0');
    return true;
  });
  if (!room) return;
  std::memcpy(bytes_.data() + position_, buffer, static_cast<size_t>(length));
  position_ = end;
}
