/*
 * Reads and writes a file at a 64-bit position through two windows of kBufferSize bytes, or reads
 * from a kept copy of the whole file. OpenFile or OpenNewFile fills a KIVPOpenedFile, Attach takes
 * it over, and ReserveBuffers must have succeeded before bytes pass through a window. Written
 * bytes wait in the current window until a flush, which goes before any refill or status request.
 * While a capture is on, writes go to its sink and the file stays as it is. Errors are returned as
 * errno values, with 0 for success.
 */
#include "media/file_stream.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <new>

#include "framework/operation.h"
#include "kivp/system_services.h"

int KIVPFileStream::OpenFile(const KIVPOperation& operation, const char* path, bool readWrite,
                             bool create, bool shareDenyNone, KIVPOpenedFile* opened) {
  KIVPFileSystem* fileSystem = operation.FileSystem();
  KIVPKeptCopies* copies = operation.KeptCopies();
  int32_t flags =
      (readWrite ? KIVP_OPEN_READWRITE : KIVP_OPEN_READ) | (create ? KIVP_OPEN_CREATE : 0);
  int32_t share = shareDenyNone ? KIVP_SHARE_DENY_NONE : KIVP_SHARE_DENY_WRITE;
  // A copy is used only where writers are denied, since otherwise the file could change behind it.
  bool keeping = !shareDenyNone && kivpReadingOnly(&operation);
  std::string systemPath;
  if (keeping) {
    try {
      systemPath = kivpSystemPath(path);
    } catch (const std::bad_alloc&) {
      return ENOMEM;
    }
    // A hit opens no file: the handle stays -1, and the size comes from the status stored with the
    // copy.
    if (std::shared_ptr<const KIVPKeptCopy> kept = copies->Find(fileSystem, systemPath)) {
      opened->fileSystem = fileSystem;
      opened->handle = -1;
      opened->status = kept->status;
      opened->writable = readWrite;
      opened->lockedAgainstWriters = true;
      opened->kept = std::move(kept);
      opened->copies = copies;
      return 0;
    }
  }
  // Cleared first, so that a failure which sets no errno is returned as EIO and not as some older
  // number.
  errno = 0;
  struct stat status = {};
  int handle = kivpOpenRegularFile(fileSystem, path, flags, share,
                                   KIVP_PERMISSION_READ | KIVP_PERMISSION_WRITE, &status,
                                   KIVPFinalLink::kFollow, &operation);
  if (handle < 0) return errno != 0 ? errno : EIO;
  opened->fileSystem = fileSystem;
  opened->handle = handle;
  opened->status = status;
  opened->writable = readWrite;
  opened->lockedAgainstWriters = !shareDenyNone;
  opened->copies = copies;
  opened->kept = keeping ? copies->Keep(fileSystem, systemPath, handle, status) : nullptr;
  return 0;
}

int KIVPFileStream::OpenNewFile(const KIVPFilePlace& place, const std::string& name, int32_t mode,
                                KIVPOpenedFile* opened) {
  errno = 0;
  struct stat status = {};
  int handle = kivpCreateNewFile(place, name, mode, &status);
  if (handle < 0) return errno != 0 ? errno : EIO;
  opened->fileSystem = place.FileSystem();
  opened->handle = handle;
  opened->status = status;
  opened->writable = true;
  opened->lockedAgainstWriters = true;
  opened->kept = nullptr;
  return 0;
}

// One allocation serves both windows, window i starting at i * kBufferSize. It is left
// uninitialized because a window's length tells which bytes count, and it survives Close for the
// next file.
int KIVPFileStream::ReserveBuffers() {
  if (bytes_ != nullptr) return 0;
  try {
    bytes_ = std::make_unique_for_overwrite<char[]>(2 * kBufferSize);
  } catch (const std::bad_alloc&) {
    return ENOMEM;
  }
  return 0;
}

void KIVPFileStream::Attach(const KIVPOpenedFile& opened) {
  // Flushes and closes the file attached before. From here on the stream owns the new handle and
  // closes it.
  Close();
  fileSystem_ = opened.fileSystem;
  handle_ = opened.handle;
  contentVersion_ = 0;
  writable_ = opened.writable;
  lockedAgainstWriters_ = opened.lockedAgainstWriters;
  position_ = 0;
  status_ = opened.status;
  fileSize_ = static_cast<int64_t>(opened.status.st_size);
  // Without the lock another writer may change the file, so size and status are then asked for
  // each time.
  sizeKnown_ = statusKnown_ = opened.lockedAgainstWriters;
  kept_ = opened.kept;
  copies_ = opened.copies;
  if (kept_ != nullptr) {
    // The copy becomes window 0 as a whole, and kept_ keeps its bytes alive while the window
    // points at them.
    windows_[0] = {0, kept_->size, kept_->bytes.get()};
    current_ = 0;
  }
  firstWrite_ = true;
}

uint64_t KIVPFileStream::ContentVersion() {
  // Drawn from one counter for every stream of the process, so that a stream made where
  // another one was, or opened again, never repeats a number handed out before.
  static std::atomic<uint64_t> drawn{0};
  // 0 means that no version can be promised, as the stream is closed or others may write.
  if (!IsOpen() || !lockedAgainstWriters_) return 0;
  // Drawn on the first request after an attach or a write. Relaxed order is enough, because only
  // the uniqueness of the number matters.
  if (contentVersion_ == 0) contentVersion_ = drawn.fetch_add(1, std::memory_order_relaxed) + 1;
  return contentVersion_;
}

void KIVPFileStream::Close() {
  if (handle_ >= 0) {
    Flush();                      // closing reports no write failure
    fileSystem_->Close(handle_);  // and with the handle goes the share mode's lock
  }
  fileSystem_ = nullptr;
  handle_ = -1;
  kept_.reset();
  contentVersion_ = 0;
  pending_ = false;
  // Window 0 may still point into the copy released above; a length of 0 keeps it from being read.
  DropWindows();
  position_ = 0;
  sizeKnown_ = statusKnown_ = false;
}

int KIVPFileStream::Flush() {
  if (!pending_) return 0;
  // Cleared before the attempt, so a failed write is reported once and not repeated. After a
  // success the window keeps its bytes and can serve reads.
  pending_ = false;
  Window& window = windows_[current_];
  int error = fileSystem_->WriteAt(handle_, window.data, window.length, window.start);
  if (error != 0) {
    // A failed hand-over may have written part of it: the size is the file system's to tell.
    window.length = 0;
    sizeKnown_ = false;
  }
  return error;
}

int KIVPFileStream::Sync(bool force) {
  int error = Flush();
  if (error != 0 || !force) return error;
  return fileSystem_->Sync(handle_);
}

int KIVPFileStream::Status(struct stat* status) {
  if (!statusKnown_) {
    int error = RefreshStatus();
    if (error != 0) return error;
  }
  *status = status_;
  return 0;
}

int KIVPFileStream::RemainingBytes(int64_t* remaining) {
  if (!sizeKnown_) {
    int error = RefreshStatus();
    if (error != 0) return error;
  }
  *remaining = std::max<int64_t>(fileSize_ - position_, 0);
  return 0;
}

// Forgets the contents without writing them, so nothing may be pending when it is called.
void KIVPFileStream::DropWindows() {
  windows_[0].length = 0;
  windows_[1].length = 0;
}

int KIVPFileStream::RefreshStatus() {
  // The pending bytes must be in the file before its size is asked for, or the answer would leave
  // them out.
  int error = Flush();
  if (error != 0) return error;
  struct stat status;
  error = fileSystem_->HandleStatus(handle_, &status);
  if (error != 0) return error;
  status_ = status;
  fileSize_ = static_cast<int64_t>(status.st_size);
  sizeKnown_ = statusKnown_ = lockedAgainstWriters_;
  return 0;
}

// Yields the window for the current position. At the end of the file this succeeds with an empty
// window, so callers must still ask whether it holds the position.
int KIVPFileStream::FindOrFill(int* index) {
  int error = Flush();
  if (error != 0) return error;
  if (kept_ != nullptr) {
    // Window 0 holds the whole file.
    current_ = 0;
    *index = 0;
    return 0;
  }
  if (windows_[current_].Holds(position_)) {
    *index = current_;
    return 0;
  }
  // Refilling the window that was not used last lets reads alternate between two places without
  // reloading each time.
  current_ = 1 - current_;
  *index = current_;
  Window& window = windows_[current_];
  if (window.Holds(position_)) return 0;
  window.start = position_;
  // Emptied before the read, so that a failed one leaves no stale bytes under the new start.
  window.length = 0;
  window.data = bytes_.get() + current_ * kBufferSize;
  size_t got = 0;
  error = fileSystem_->ReadAt(handle_, bytes_.get() + current_ * kBufferSize, kBufferSize,
                              position_, &got);
  if (error != 0) return error;
  window.length = got;
  return 0;
}

// Returns -1 both at the end and on failure; error tells them apart. The cast to unsigned char
// makes a byte 0xff come back as 255 and not as -1.
int KIVPFileStream::ReadByteRefilling(int* error) {
  int index = 0;
  *error = FindOrFill(&index);
  const Window& window = windows_[index];
  if (*error != 0 || !window.Holds(position_)) return -1;
  auto c = static_cast<unsigned char>(window.data[position_ - window.start]);
  ++position_;
  return c;
}

// Returns the number of bytes copied; fewer than asked for with error 0 means the end of the file.
// Asked for 10 with 4 left in a window, it copies 4, refills and copies 6.
size_t KIVPFileStream::ReadRefilling(void* data, size_t length, int* error) {
  *error = 0;
  auto* out = static_cast<char*>(data);
  size_t copied = 0;
  while (copied < length) {
    int index = 0;
    // Bytes already in a window are used first; what remains may then qualify for the direct way.
    if (length - copied >= kBufferSize && kept_ == nullptr && !windows_[0].Holds(position_) &&
        !windows_[1].Holds(position_)) {
      // A large transfer goes straight into the caller's memory.
      *error = Flush();
      if (*error != 0) break;
      size_t wanted = length - copied;
      size_t got = 0;
      *error = fileSystem_->ReadAt(handle_, out + copied, wanted, position_, &got);
      copied += got;
      position_ += static_cast<int64_t>(got);
      if (*error != 0 || got < wanted) break;  // an error, or the end of the file
      continue;
    }
    *error = FindOrFill(&index);
    const Window& window = windows_[index];
    if (*error != 0 || !window.Holds(position_)) break;
    size_t offset = static_cast<size_t>(position_ - window.start);
    size_t count = std::min(length - copied, window.length - offset);
    std::memcpy(out + copied, window.data + offset, count);
    copied += count;
    position_ += static_cast<int64_t>(count);
  }
  return copied;
}

// Hands what is captured so far to the old sink, then switches to the new one. Captured writes
// advance the position although the file gets nothing, so ending with null moves it back: a
// capture begun at 100 that took 30 bytes stands at 130 and returns to 100.
int KIVPFileStream::Capture(std::string* sink) {
  int error = HandOverCaptured();
  if (sink == nullptr) {
    if (capture_ != nullptr) position_ = captureStart_;
    capture_ = nullptr;
    return error;
  }
  capture_ = sink;
  captureStart_ = position_;
  return error;
}

int KIVPFileStream::HandOverCaptured() {
  if (capture_ == nullptr || captured_ == 0) return 0;
  size_t length = captured_;
  // Reset before the append, so that bytes which failed to reach the sink are not offered again.
  captured_ = 0;
  try {
    capture_->append(captureBytes_.get(), length);
  } catch (const std::bad_alloc&) {
    return ENOMEM;
  }
  return 0;
}

int KIVPFileStream::WriteBeyondCaptureRoom(const void* data, size_t length) {
  if (capture_ != nullptr && length == 0) return 0;  // captures nothing
  if (capture_ != nullptr && captured_ + length > kCaptureRoom) {
    // No room is kept for a record this long: it goes to its sink as it is written.
    int error = HandOverCaptured();
    // The earlier bytes must reach the sink before this record, or their order would be reversed.
    if (error != 0) return error;
    try {
      capture_->append(static_cast<const char*>(data), length);
    } catch (const std::bad_alloc&) {
      return ENOMEM;
    }
    position_ += static_cast<int64_t>(length);
    return 0;
  }
  if (capture_ != nullptr) {
    // Doubled at least, so that the room grows a few times only.
    size_t room =
        std::min(kCaptureRoom, std::max({captureRoom_ * 2, captured_ + length, size_t{256}}));
    std::unique_ptr<char[]> bytes(new (std::nothrow) char[room]);
    if (bytes == nullptr) return ENOMEM;
    if (captured_ > 0) std::memcpy(bytes.get(), captureBytes_.get(), captured_);
    captureBytes_ = std::move(bytes);
    captureRoom_ = room;
    return Write(data, length);
  }
  if (!writable_ || handle_ < 0) return EBADF;
  // Nothing is pending at a first write, so DropWindows below empties the window that may point
  // into the released copy.
  if (firstWrite_) {
    // From here on the file holds what no copy of it kept by this thread does.
    firstWrite_ = false;
    kept_.reset();
    if (copies_ != nullptr) copies_->Forget(status_);
  }
  contentVersion_ = 0;
  if (pending_ && windows_[current_].length + length > kBufferSize) {
    int error = Flush();
    if (error != 0) return error;
  }
  // The size stays known, because the writes below keep fileSize_ up to date themselves.
  statusKnown_ = false;
  if (!pending_) {
    // What the windows hold may be about to change.
    DropWindows();
    if (length >= kBufferSize) {
      int error = fileSystem_->WriteAt(handle_, data, length, position_);
      if (error != 0) {
        sizeKnown_ = false;
        return error;
      }
      position_ += static_cast<int64_t>(length);
      // Overwriting does not shrink the file: 20 bytes written at 10 into a file of 100 leave the
      // size at 100.
      fileSize_ = std::max(fileSize_, position_);
      return 0;
    }
    pending_ = true;
    windows_[current_].start = position_;
    // Points back at the stream's own buffer, as the window may have shown a kept copy.
    windows_[current_].data = bytes_.get() + current_ * kBufferSize;
  }
  Window& window = windows_[current_];
  // Appending is right because MoveTo flushes on any change of position, so pending bytes end
  // where this write begins.
  std::memcpy(bytes_.get() + current_ * kBufferSize + window.length, data, length);
  window.length += length;
  position_ += static_cast<int64_t>(length);
  fileSize_ = std::max(fileSize_, position_);
  return 0;
}

// A position past the end is accepted; a negative one is refused before anything changes.
int KIVPFileStream::MoveTo(int64_t position) {
  if (position < 0) return EINVAL;
  if (pending_) {
    // Writing on where the pending bytes end needs no hand-over.
    if (position == position_) return 0;
    int error = Flush();
    if (error != 0) return error;
  }
  // Without the lock another writer may have changed what the windows hold.
  if (!lockedAgainstWriters_) DropWindows();
  position_ = position;
  return 0;
}
