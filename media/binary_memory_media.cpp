// The binary medium's byte transfers over a buffer in memory. Numbers, strings, type codes
// and references are KIVPBinaryFileMedia's and KIVPAsciiMediaInterface's, which reach the
// bytes only through the operations below.
#include "media/binary_memory_media.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <new>

#include "kivp/errors.h"
#include "media/media_errors.h"

void KIVPBinaryMemoryMedia::kivpLoadBytes(const void* bytes, size_t length) {
  bytes_.assign(static_cast<const char*>(bytes), length);
  position_ = 0;
}

bool KIVPBinaryMemoryMedia::RequireOpen(Environment* ev) {
  if (open_) return true;
  kivpRaiseSystemError(ev, EBADF);
  return false;
}

void KIVPBinaryMemoryMedia::MoveTo(Environment* ev, int64_t position) {
  if (position < 0 || position > std::numeric_limits<int32_t>::max()) {
    kivpRaiseSystemError(ev, EINVAL);
    return;
  }
  position_ = position;
}

void KIVPBinaryMemoryMedia::kivpOpen(Environment* ev) {
  open_ = true;
  MoveTo(ev, 0);
}

void KIVPBinaryMemoryMedia::kivpClose(Environment* ev) {
  KIVPAsciiMediaInterface::kivpClose(ev);
  open_ = false;
}

void KIVPBinaryMemoryMedia::kivpStat(Environment* ev, struct stat* status) {
  if (!kivpRequireArgument(ev, status) || !RequireOpen(ev)) return;
  *status = {};
  status->st_size = static_cast<off_t>(bytes_.size());
}

void KIVPBinaryMemoryMedia::kivpSync(Environment* ev) { RequireOpen(ev); }

int64_t KIVPBinaryMemoryMedia::kivpRemainingBytes(Environment* ev) {
  if (!RequireOpen(ev)) return 0;
  return std::max<int64_t>(static_cast<int64_t>(bytes_.size()) - position_, 0);
}

void KIVPBinaryMemoryMedia::kivpSeekPosition(Environment* ev, int32_t position) {
  if (RequireOpen(ev)) MoveTo(ev, position);
}

void KIVPBinaryMemoryMedia::kivpSeekPositionRel(Environment* ev, int32_t offset) {
  if (RequireOpen(ev)) MoveTo(ev, position_ + offset);
}

int32_t KIVPBinaryMemoryMedia::kivpGetOffset(Environment*) {
  return open_ ? static_cast<int32_t>(position_) : -1;
}

void KIVPBinaryMemoryMedia::kivpReadBytes(Environment* ev, void* buffer, int32_t length) {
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

void KIVPBinaryMemoryMedia::kivpWriteBytes(Environment* ev, const void* buffer, int32_t length) {
  if (length <= 0) return;
  if (!kivpRequireArgument(ev, buffer) || !RequireOpen(ev)) return;
  int64_t end = position_ + length;
  if (end > std::numeric_limits<int32_t>::max()) {
    kivpRaiseSystemError(ev, EFBIG);
    return;
  }
  try {
    if (static_cast<size_t>(end) > bytes_.size()) bytes_.resize(static_cast<size_t>(end), '\0');
  } catch (const std::bad_alloc&) {
    kivpRaiseSystemError(ev, ENOMEM);
    return;
  }
  std::memcpy(bytes_.data() + position_, buffer, static_cast<size_t>(length));
  position_ = end;
}

void KIVPBinaryMemoryMedia::kivpWriteCharacter(Environment* ev, char value) {
  kivpWriteBytes(ev, &value, 1);
}

void KIVPBinaryMemoryMedia::kivpReadCharacter(Environment* ev, char* value) {
  if (!kivpRequireArgument(ev, value)) return;
  kivpReadBytes(ev, value, 1);
}

KIV_DEFINE_CLASS(KIVPBinaryMemoryMedia, KIVPBinaryFileMediaNewClass(2, 1), nullptr)
