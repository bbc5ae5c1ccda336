// The text medium's life cycle, its file status, positioning, raw bytes, characters and
// lines. Numbers, strings and type codes are in ascii_media_numbers.cpp, object
// references in ascii_media_references.cpp.
#include "kivp/ascii_media_interface.h"

#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>

#include "framework/file_system.h"
#include "framework/framework_mutex.h"
#include "kiv/memory.h"
#include "kivp/errors.h"
#include "kivp/persistent_id.h"
#include "kivp/storage_mgr.h"
#include "kivp/system_services.h"
#include "media/media_errors.h"

namespace {

// Reported to callers by kivpQueryBlockSize. Transfers in this file are sized by kBufferSize
// instead, so changing one of the two equal numbers does not change the other.
constexpr int32_t kBlockSize = 4096;
constexpr uint16_t kReadWritePermissions = 0664;
// The stream buffer: one read from the system fills it.
constexpr size_t kBufferSize = 4096;

// pread and pwrite, again when interrupted; the count or -1 with errno.
ssize_t ReadAt(int fd, void* data, size_t length, int64_t offset) {
  ssize_t got;
  // pread takes its offset as an argument and leaves the descriptor's own offset alone, so
  // position_ is the one place that says where the medium stands. The count may be smaller than
  // length, and 0 means the end of the file.
  do {
    got = pread(fd, data, length, static_cast<off_t>(offset));
  } while (got == -1 && errno == EINTR);
  return got;
}

// Writes everything or fails; 0 or an errno.
int WriteAllAt(int fd, const char* data, size_t length, int64_t offset) {
  // pwrite may take part of the data. If 1000 of 4096 bytes go out, the next round writes the
  // remaining 3096 at offset + 1000. On failure the bytes already written stay in the file, and
  // the caller is not told how many there were.
  while (length > 0) {
    ssize_t put = pwrite(fd, data, length, static_cast<off_t>(offset));
    if (put == -1) {
      if (errno == EINTR) continue;
      return kivpErrnoOr(EIO);
    }
    // A count of zero makes no progress, so without this check the loop could spin forever.
    if (put == 0) return EIO;
    data += put;
    length -= static_cast<size_t>(put);
    offset += put;
  }
  return 0;
}

}  // namespace

// Life cycle.

void KIVPAsciiMediaInterface::kivInit() {
  KIVPFileMediaAbstract::kivInit();
  // -1 stands for closed, because 0 is a valid descriptor; the other methods test handle_ >= 0.
  handle_ = -1;
  mediumName_.reset();
  pending_ = false;
  DropWindows();
  // Object references go through the storage manager.
  KIV_CLASS_OF(KIVPPersistentStorageMgr);
}

// The stream is closed before bytes_ is released, because closing hands over pending output that
// still lies in that buffer.
void KIVPAsciiMediaInterface::kivUninit() {
  if (handle_ >= 0) {
    KIVLocalEnvironment ev;
    kivpClose(ev);
  }
  bytes_.reset();
  KIVPFileMediaAbstract::kivUninit();
}

// Records the settings for a later kivpOpen and opens nothing itself. A stream that is still open
// is closed on the way, by kivpInitSpecific.
void KIVPAsciiMediaInterface::kivpInitReadWrite(Environment* ev, const char* mediumName) {
  MediaOpenSpec openSpec{mediumName, 0, 1, 1, 0, kReadWritePermissions};
  kivpInitSpecific(ev, &openSpec);
}

void KIVPAsciiMediaInterface::kivpInitReadOnly(Environment* ev, const char* mediumName) {
  MediaOpenSpec openSpec{mediumName, 1, 0, 0, 0, 0};
  kivpInitSpecific(ev, &openSpec);
}

void KIVPAsciiMediaInterface::kivpInitSpecific(Environment* ev, MediaOpenSpec* openSpec) {
  if (!kivpRequireArgument(ev, openSpec)) return;
  // Copied first: the name given may be this medium's own, which closing discards.
  std::optional<std::string> name;
  // If the copy runs out of memory, the method leaves before touching the medium, so an open
  // stream and the old settings survive.
  try {
    if (openSpec->name != nullptr) name = openSpec->name;
  } catch (const std::bad_alloc&) {
    kivpRaiseSystemError(ev, ENOMEM);
    return;
  }
  KIVPFrameworkLock lock;
  // Must come before the assignments below: closing writes out pending output of the old stream
  // and resets mediumName_, which would wipe a name stored earlier.
  if (handle_ >= 0) kivpClose(ev);
  readOnly_ = openSpec->readOnly != 0;
  readWrite_ = openSpec->readWrite != 0;
  create_ = openSpec->create != 0;
  shareDenyNone_ = openSpec->shareDenyNone != 0;
  permissions_ = openSpec->permissions;
  mediumName_ = std::move(name);
}

// Works in three steps: under the mutex it closes the old stream and copies the settings into
// locals, then it opens the file without the mutex, and finally it takes the mutex again to
// install the descriptor. The locals matter because another thread may change the members during
// the middle step.
void KIVPAsciiMediaInterface::kivpOpen(Environment* ev) {
  std::unique_ptr<char, decltype(&kivMemFree)> path(nullptr, kivMemFree);
  int32_t flags = 0;
  int32_t share = 0;
  bool readWrite = false;
  bool locked = false;
  {
    KIVPFrameworkLock lock;
    // CloseStream and not kivpClose, which would also discard the name that is about to be
    // expanded.
    CloseStream();
    int16_t result = 0;
    path.reset(kivpExpandPidString(mediumName_ ? mediumName_->c_str() : nullptr, &result));
    if (result != 0) {
      kivpRaiseException(ev, KIVP_FRAMEWORK_ERROR, result);
      return;
    }
    readWrite = readWrite_;
    flags = (readWrite ? KIVP_OPEN_READWRITE : KIVP_OPEN_READ) | (create_ ? KIVP_OPEN_CREATE : 0);
    share = shareDenyNone_ ? KIVP_SHARE_DENY_NONE : KIVP_SHARE_DENY_WRITE;
    locked = !shareDenyNone_;
    // One allocation holds both windows, 4096 bytes each, and is kept across closing and reopening
    // until kivUninit. Its bytes start out uninitialised, which is harmless as long as the windows
    // have length 0.
    if (bytes_ == nullptr) {
      try {
        bytes_ = std::make_unique_for_overwrite<char[]>(2 * kBufferSize);
      } catch (const std::bad_alloc&) {
        kivpRaiseSystemError(ev, ENOMEM);
        return;
      }
    }
  }
  // Not under the framework mutex: while the open waits for a file that another opener
  // holds, that opener, which may be another thread of this process, needs the mutex to
  // finish its work and let the file go.
  errno = 0;
  struct stat status = {};
  int fd = kivpOpenRegularFile(path.get(), flags, share,
                               KIVP_PERMISSION_READ | KIVP_PERMISSION_WRITE, &status);
  if (fd < 0) {
    kivpRaiseSystemError(ev, kivpErrnoOr(EIO));
    return;
  }
  KIVPFrameworkLock lock;
  CloseStream();  // in case another thread opened this medium meanwhile
  handle_ = fd;
  contentVersion_ = 0;
  // Taken from the local, which matches the flags the file was opened with; readWrite_ may have
  // changed while the mutex was free.
  writable_ = readWrite;
  lockedAgainstWriters_ = locked;
  position_ = 0;
  status_ = status;
  fileSize_ = static_cast<int64_t>(status.st_size);
  // The size and status may be kept only while the share mode holds off other writers. Otherwise
  // both stay unknown, and each query asks the system again.
  sizeKnown_ = statusKnown_ = locked;
  kivpSeekPosition(ev, 0);
  if (kivEnvHasException(ev)) return;
  kivpSeekPositionRel(ev, 0);
}

void KIVPAsciiMediaInterface::kivpClose(Environment*) {
  KIVPFrameworkLock lock;
  CloseStream();
  mediumName_.reset();
}

// Returns a number that stays the same while the content does, or 0 when no such promise can be
// made: the medium is closed or others may write to the file. WriteThrough resets it on a write to
// the file, so the next call here draws a new one.
uint64_t KIVPAsciiMediaInterface::kivpContentVersion() {
  // Drawn from one counter for every medium of the process, so that a medium made where
  // another one was, or reopened, never repeats a number handed out before.
  static std::atomic<uint64_t> drawn{0};
  KIVPFrameworkLock lock;
  if (handle_ < 0 || !lockedAgainstWriters_) return 0;
  // fetch_add returns the old value, so the first number drawn is 0 + 1 = 1, and 0 stays free to
  // mean "no version".
  if (contentVersion_ == 0) contentVersion_ = drawn.fetch_add(1, std::memory_order_relaxed) + 1;
  return contentVersion_;
}

// Leaves mediumName_ alone, so that kivpOpen can close and reopen by the same name. Calling it on
// a closed medium just resets the state again.
void KIVPAsciiMediaInterface::CloseStream() {
  if (handle_ >= 0) {
    FlushPendingOutput();  // closing reports no write failure
    close(handle_);        // and with the handle goes the share mode's lock
  }
  handle_ = -1;
  contentVersion_ = 0;
  pending_ = false;
  DropWindows();
  position_ = 0;
  sizeKnown_ = statusKnown_ = false;
}

// File status and names.

void KIVPAsciiMediaInterface::kivpStat(Environment* ev, struct stat* status) {
  if (!kivpRequireArgument(ev, status)) return;
  KIVPFrameworkLock lock;
  if (!RequireStream(ev)) return;
  if (!statusKnown_) {
    int error = RefreshStatus();
    if (error != 0) {
      kivpRaiseSystemError(ev, error);
      return;
    }
  }
  *status = status_;
}

void KIVPAsciiMediaInterface::kivpTruncate(Environment*, int32_t) {}

int32_t KIVPAsciiMediaInterface::kivpQueryBlockSize(Environment*) { return kBlockSize; }

// The buffer must have room for KIVP_ID_BUFFER_SIZE bytes. A longer name is cut to one less than
// that, leaving room for the terminating zero, and a medium without a name gives an empty string.
char* KIVPAsciiMediaInterface::kivpGetMediaName(Environment*, char* buffer) {
  if (buffer == nullptr) return nullptr;
  KIVPFrameworkLock lock;
  size_t length = 0;
  if (mediumName_) {
    length = std::min(mediumName_->size(), KIVP_ID_BUFFER_SIZE - 1);
    std::memcpy(buffer, mediumName_->data(), length);
  }
  buffer[length] = '\0';
  return buffer;
}

std::string KIVPAsciiMediaInterface::MediumName() {
  KIVPFrameworkLock lock;
  return mediumName_.value_or(std::string());
}

int64_t KIVPAsciiMediaInterface::kivpRemainingBytes(Environment* ev) {
  KIVPFrameworkLock lock;
  if (!RequireStream(ev)) return 0;
  if (!sizeKnown_) {
    int error = RefreshStatus();
    if (error != 0) {
      kivpRaiseSystemError(ev, error);
      return 0;
    }
  }
  // A seek may go past the end of the file: with a size of 100 and a position of 120 the answer is
  // 0 and not -20. fileSize_ already counts pending bytes, because WriteThrough raises it as it
  // buffers them.
  return std::max<int64_t>(fileSize_ - position_, 0);
}

// Guards against lengths read from a damaged file. With 10 bytes left, 10 passes, while 11 or -1
// raises. Whenever the result is false an exception is set, and one from kivpRemainingBytes is
// kept as it is.
bool KIVPAsciiMediaInterface::kivpCheckStoredLength(Environment* ev, int32_t length) {
  if (length >= 0) {
    int64_t remaining = kivpRemainingBytes(ev);
    if (kivEnvHasException(ev)) return false;
    if (length <= remaining) return true;
  }
  kivpRaiseException(ev, KIVP_FRAMEWORK_ERROR, KIVP_ERR_DAMAGED_GROUP_FILE);
  return false;
}

void KIVPAsciiMediaInterface::kivpSync(Environment* ev) {
  KIVPFrameworkLock lock;
  if (!RequireStream(ev)) return;
  int error = kivpTakeIoFault(KIVPIoOperation::kFlush);
  if (error != 0) {
    // What the buffer still held is discarded, as a failed hand-over would have.
    if (pending_) {
      pending_ = false;
      windows_[current_].length = 0;
      // fileSize_ had already counted the discarded bytes, so it has to be read from the system
      // again.
      sizeKnown_ = statusKnown_ = false;
    }
  } else {
    error = FlushPendingOutput();
  }
  if (error != 0) {
    kivpRaiseSystemError(ev, error);
    return;
  }
  // The flush above merely hands the bytes to the system; this step asks for them to reach the
  // storage device.
  error = kivpSyncFileDescriptor(handle_);
  if (error != 0) kivpRaiseSystemError(ev, error);
}

// Stream helpers; the caller holds the framework mutex.

bool KIVPAsciiMediaInterface::RequireStream(Environment* ev) {
  assert(kivpFrameworkMutexHeld());
  if (handle_ >= 0) return true;
  kivpRaiseSystemError(ev, EBADF);
  return false;
}

int KIVPAsciiMediaInterface::FlushPendingOutput() {
  if (!pending_) return 0;
  // Cleared before the write, so a failed hand-over is reported once and not tried again. After a
  // success the window keeps its length and serves later reads, since it now matches the file.
  pending_ = false;
  Window& window = windows_[current_];
  int error =
      WriteAllAt(handle_, bytes_.get() + current_ * kBufferSize, window.length, window.start);
  if (error != 0) {
    // A failed hand-over may have written part of it: the size is the system's to tell.
    window.length = 0;
    sizeKnown_ = false;
  }
  return error;
}

// Forgets the cached bytes by length alone. Pending output lives in a window too, so callers flush
// it or clear pending_ first; otherwise it would be lost.
void KIVPAsciiMediaInterface::DropWindows() {
  windows_[0].length = 0;
  windows_[1].length = 0;
}

int KIVPAsciiMediaInterface::RefreshStatus() {
  // Pending bytes go out first, or fstat would report a size without them.
  int error = FlushPendingOutput();
  if (error != 0) return error;
  struct stat status;
  if (fstat(handle_, &status) == -1) return kivpErrnoOr(EIO);
  status_ = status;
  fileSize_ = static_cast<int64_t>(status.st_size);
  sizeKnown_ = statusKnown_ = lockedAgainstWriters_;
  return 0;
}

// Sets *index to the window that holds position_, filling one from the file if neither does. At
// the end of the file the window comes back empty with result 0, so callers must test Holds again.
int KIVPAsciiMediaInterface::FindOrFill(int* index) {
  int error = FlushPendingOutput();
  if (error != 0) return error;
  if (windows_[current_].Holds(position_)) {
    *index = current_;
    return 0;
  }
  // The window not used last is the one checked next and, if need be, refilled. Reading that
  // alternates between two places in the file thus keeps both cached.
  current_ = 1 - current_;
  *index = current_;
  Window& window = windows_[current_];
  if (window.Holds(position_)) return 0;
  window.start = position_;
  // Emptied before the read, so that a failure does not leave old bytes posing as those at the new
  // start.
  window.length = 0;
  ssize_t got = ReadAt(handle_, bytes_.get() + current_ * kBufferSize, kBufferSize, position_);
  if (got < 0) return kivpErrnoOr(EIO);
  window.length = static_cast<size_t>(got);
  return 0;
}

// Returns the number of bytes copied and advances position_ by as much. A short count with *error
// 0 means the end of the file; a failure midway gives both a count and an error.
size_t KIVPAsciiMediaInterface::ReadThrough(void* data, size_t length, int* error) {
  *error = 0;
  auto* out = static_cast<char*>(data);
  // Shortcut for a request that lies wholly in the window used last. If that window starts at 4096
  // with 4096 bytes and position_ is 5000, up to 3192 bytes can be served this way.
  const Window& last = windows_[current_];
  if (!pending_ && last.Holds(position_) &&
      length <= last.length - static_cast<size_t>(position_ - last.start)) {
    std::memcpy(out, bytes_.get() + current_ * kBufferSize + (position_ - last.start), length);
    position_ += static_cast<int64_t>(length);
    return length;
  }
  size_t copied = 0;
  while (copied < length) {
    int index = 0;
    // Cached bytes are used up first. For 5000 bytes of which 1000 are cached, the remaining 4000
    // are below kBufferSize and go through a window; had 4096 or more remained uncached, they
    // would be read directly.
    if (length - copied >= kBufferSize && !windows_[0].Holds(position_) &&
        !windows_[1].Holds(position_)) {
      // A large transfer goes straight into the caller's memory.
      *error = FlushPendingOutput();
      if (*error != 0) break;
      ssize_t got = ReadAt(handle_, out + copied, length - copied, position_);
      if (got < 0) *error = kivpErrnoOr(EIO);
      if (got <= 0) break;
      copied += static_cast<size_t>(got);
      position_ += got;
      continue;
    }
    *error = FindOrFill(&index);
    const Window& window = windows_[index];
    if (*error != 0 || !window.Holds(position_)) break;
    size_t offset = static_cast<size_t>(position_ - window.start);
    size_t count = std::min(length - copied, window.length - offset);
    std::memcpy(out + copied, bytes_.get() + index * kBufferSize + offset, count);
    copied += count;
    position_ += static_cast<int64_t>(count);
  }
  return copied;
}

int KIVPAsciiMediaInterface::ReadOneByte(int* error) {
  *error = 0;
  int index = current_;
  if (pending_ || !windows_[index].Holds(position_)) {
    *error = FindOrFill(&index);
    if (*error != 0 || !windows_[index].Holds(position_)) return -1;
  }
  const Window& window = windows_[index];
  // Going through unsigned char keeps a byte of 0xFF at 255, distinct from the -1 that reports the
  // end of the file or an error.
  auto c = static_cast<unsigned char>(
      bytes_[index * kBufferSize + static_cast<size_t>(position_ - window.start)]);
  ++position_;
  return c;
}

// Small writes gather in the current window while pending_ is set. Pending bytes are one unbroken
// run ending at position_, which holds because reads that need the file and moves elsewhere flush
// them first.
int KIVPAsciiMediaInterface::WriteThrough(const void* data, size_t length) {
  if (!writable_) return EBADF;
  // Captured bytes do not reach the file, so the content version, the windows and the known size
  // all stay valid.
  if (capture_ != nullptr) return CaptureThrough(data, length);
  contentVersion_ = 0;
  // With 4000 bytes pending, 96 more still fit exactly, while 200 more force a hand-over first.
  // This keeps the copy below inside the window.
  if (pending_ && windows_[current_].length + length > kBufferSize) {
    int error = FlushPendingOutput();
    if (error != 0) return error;
  }
  statusKnown_ = false;
  if (!pending_) {
    // What the windows hold may be about to change.
    DropWindows();
    if (length >= kBufferSize) {
      int error = WriteAllAt(handle_, static_cast<const char*>(data), length, position_);
      if (error != 0) {
        sizeKnown_ = false;
        return error;
      }
      position_ += static_cast<int64_t>(length);
      fileSize_ = std::max(fileSize_, position_);
      return 0;
    }
    pending_ = true;
    windows_[current_].start = position_;
  }
  Window& window = windows_[current_];
  std::memcpy(bytes_.get() + current_ * kBufferSize + window.length, data, length);
  window.length += length;
  position_ += static_cast<int64_t>(length);
  fileSize_ = std::max(fileSize_, position_);
  return 0;
}

int KIVPAsciiMediaInterface::MoveTo(int64_t position) {
  // Only negative positions are refused; one past the end of the file is accepted.
  if (position < 0) return EINVAL;
  if (pending_) {
    // Writing on where the pending bytes end needs no hand-over.
    if (position == position_) return 0;
    int error = FlushPendingOutput();
    if (error != 0) return error;
  }
  // Without the lock another writer may have changed what the windows hold.
  if (!lockedAgainstWriters_) DropWindows();
  position_ = position;
  return 0;
}

// Positioning and raw bytes.

void KIVPAsciiMediaInterface::kivpSeekPosition(Environment* ev, int32_t position) {
  KIVPFrameworkLock lock;
  if (!RequireStream(ev)) return;
  int error = MoveTo(position);
  if (error != 0) kivpRaiseSystemError(ev, error);
}

void KIVPAsciiMediaInterface::kivpSeekPositionRel(Environment* ev, int32_t offset) {
  KIVPFrameworkLock lock;
  if (!RequireStream(ev)) return;
  int error = MoveTo(position_ + offset);
  if (error != 0) kivpRaiseSystemError(ev, error);
}

int32_t KIVPAsciiMediaInterface::kivpGetOffset(Environment*) {
  KIVPFrameworkLock lock;
  // -1 stands both for a closed medium and for a position that does not fit the result, from
  // 2147483648 on.
  if (handle_ < 0 || position_ > std::numeric_limits<int32_t>::max()) return -1;
  return static_cast<int32_t>(position_);
}

void KIVPAsciiMediaInterface::kivpReadBytes(Environment* ev, void* buffer, int32_t length) {
  // Tested first, so an empty transfer raises nothing, even with a null buffer or a closed medium.
  if (length <= 0) return;
  if (!kivpRequireArgument(ev, buffer)) return;
  KIVPFrameworkLock lock;
  if (!RequireStream(ev)) return;
  int error = 0;
  // A short transfer is accepted; one that got nothing raises (1, 0) at the end of the file.
  if (ReadThrough(buffer, static_cast<size_t>(length), &error) == 0) {
    kivpRaiseException(ev, KIVP_SYSTEM_ERROR, error);
  }
}

void KIVPAsciiMediaInterface::kivpWriteBytes(Environment* ev, const void* buffer, int32_t length) {
  if (length <= 0) return;
  if (!kivpRequireArgument(ev, buffer)) return;
  KIVPFrameworkLock lock;
  if (!RequireStream(ev)) return;
  int error = TakeWriteFault();
  if (error == 0) error = WriteThrough(buffer, static_cast<size_t>(length));
  if (error != 0) kivpRaiseSystemError(ev, error);
}

// Characters and lines.

void KIVPAsciiMediaInterface::kivpWriteCharacter(Environment* ev, char value) {
  KIVPFrameworkLock lock;
  if (!RequireStream(ev)) return;
  int error = TakeWriteFault();
  if (error == 0) error = WriteThrough(&value, 1);
  if (error != 0) kivpRaiseSystemError(ev, error);
}

void KIVPAsciiMediaInterface::kivpReadCharacter(Environment* ev, char* value) {
  if (!kivpRequireArgument(ev, value)) return;
  KIVPFrameworkLock lock;
  if (!RequireStream(ev)) return;
  int error = 0;
  int c = ReadOneByte(&error);
  if (c < 0) {
    kivpRaiseException(ev, KIVP_SYSTEM_ERROR, error);  // (1, 0): end of file
    return;
  }
  *value = static_cast<char>(c);
}

// Writes the characters as given and adds no line feed; the caller includes one if the line needs
// it. A null or empty line writes nothing but still requires an open stream.
void KIVPAsciiMediaInterface::kivpWriteLine(Environment* ev, const char* line) {
  KIVPFrameworkLock lock;
  if (!RequireStream(ev)) return;
  if (line == nullptr || *line == '\0') return;
  int error = TakeWriteFault();
  if (error == 0) error = WriteThrough(line, std::strlen(line));
  if (error != 0) kivpRaiseSystemError(ev, error);
}

void KIVPAsciiMediaInterface::kivpReadLine(Environment* ev, char* buffer, int32_t size) {
  if (!kivpRequireArgument(ev, buffer)) return;
  if (size < 1) {
    kivpRaiseSystemError(ev, EINVAL);
    return;
  }
  buffer[0] = '\0';
  KIVPFrameworkLock lock;
  if (!RequireStream(ev)) return;
  // At most size - 2 characters, up to and including a line feed.
  if (size <= 2) {
    int error = FlushPendingOutput();
    if (error != 0) kivpRaiseSystemError(ev, error);
    return;
  }
  int32_t length = 0;
  int error = 0;
  // A size of 10 allows 8 characters. A longer line is returned in pieces, since the next call
  // goes on where this one stopped.
  while (length < size - 2) {
    int c = ReadOneByte(&error);
    if (c < 0) break;
    buffer[length++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  // The end of the file gives what was read, or an empty line, and no exception.
  buffer[error != 0 ? 0 : length] = '\0';
  // After an error the buffer is empty, although position_ has moved past the characters read
  // before it.
  if (error != 0) kivpRaiseSystemError(ev, error);
}

KIV_DEFINE_CLASS(KIVPAsciiMediaInterface, KIVPFileMediaAbstractNewClass(2, 1), nullptr)
