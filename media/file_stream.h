// Internal: the transport under both file media. A stream opens one file on a file system
// with a share mode, keeps the position itself (every transfer names its offset), holds
// two buffer windows, and answers the file's status, its remaining bytes and syncs. It
// knows nothing of how values are encoded. Its caller serialises every call (the media
// hold the framework mutex), except OpenFile, which touches no stream.
#ifndef KIVP_MEDIA_FILE_STREAM_H
#define KIVP_MEDIA_FILE_STREAM_H

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "framework/file_system.h"
#include "media/kept_file_copies.h"

class KIVPOperation;

// A file opened for a stream but not yet taken over by one.
struct KIVPOpenedFile {
  KIVPFileSystem* fileSystem = nullptr;
  int handle = -1;          // -1 when a kept copy stands in for the file
  struct stat status = {};  // taken once the share mode's lock was held
  bool writable = false;
  bool lockedAgainstWriters = false;  // no other writer can change the file while open
  // The file's bytes kept for the operation that opened it (kept_file_copies.h).
  std::shared_ptr<const KIVPKeptCopy> kept;
  // That operation's copies, which a write to the file drops it from; null when it keeps
  // none.
  KIVPKeptCopies* copies = nullptr;
};

class KIVPFileStream {
 public:
  // The size of one buffer window: one read from the file system fills it.
  static constexpr size_t kBufferSize = 4096;
  // The most room the stream keeps for captured bytes; a longer record goes to its sink
  // as it is written.
  static constexpr size_t kCaptureRoom = 65536;

  KIVPFileStream() = default;
  KIVPFileStream(const KIVPFileStream&) = delete;
  KIVPFileStream& operator=(const KIVPFileStream&) = delete;
  ~KIVPFileStream() { Close(); }

  // Opens path (its name already expanded) as kivpOpenRegularFile does: for reading and
  // writing or reading only, created when missing if asked, never truncated, deny-write
  // unless shareDenyNone (a lock that keeps other writers out). 0 or an errno value. Waits
  // while another opener holds the file, so it is called without the framework mutex.
  // On the operation's file system. While the operation reads only, the copy it kept of
  // the file stands in for it (no handle, no lock: reads come from the copy, writes are
  // refused with EBADF), and a file opened with the lock is read whole and kept.
  static int OpenFile(const KIVPOperation& operation, const char* path, bool readWrite, bool create,
                      bool shareDenyNone, KIVPOpenedFile* opened);
  // Makes the file name in place's directory as kivpCreateNewFile does (new, never through
  // a link, with the permission bits mode from the start) and opens it for reading and
  // writing with the lock that keeps other writers out. 0 or an errno value.
  static int OpenNewFile(const KIVPFilePlace& place, const std::string& name, int32_t mode,
                         KIVPOpenedFile* opened);
  // Makes sure the windows' memory exists; 0 or ENOMEM.
  int ReserveBuffers();
  // Takes over an opened file (closing the one open before), positioned at its start.
  // ReserveBuffers must have succeeded, unless a kept copy stands in for the file.
  void Attach(const KIVPOpenedFile& opened);
  // Closes the file; pending output is handed over, failures unreported.
  void Close();

  bool IsOpen() const { return handle_ >= 0 || kept_ != nullptr; }
  // The file system and handle of the open file, for forcing several files at once.
  KIVPFileSystem* FileSystem() const { return fileSystem_; }
  int Handle() const { return handle_; }
  // A number for what the stream shows that no other state of any stream of the process
  // shares: drawn afresh after every attach, close and write. 0 while no file is open or
  // another writer could change it (no share mode's lock).
  uint64_t ContentVersion();
  int64_t Position() const { return position_; }
  // Moves the position to an absolute offset (0 or above); 0 or an errno value.
  int MoveTo(int64_t position);

  // Copies up to length bytes from the position, refilling as needed; the count copied,
  // with *error set when a refill failed. Bytes the current window holds are copied here.
  size_t Read(void* data, size_t length, int* error) {
    const Window& window = windows_[current_];
    if (pending_ || !window.Holds(position_) ||
        length > window.length - static_cast<size_t>(position_ - window.start)) {
      return ReadRefilling(data, length, error);
    }
    *error = 0;
    std::memcpy(data, window.data + (position_ - window.start), length);
    position_ += static_cast<int64_t>(length);
    return length;
  }
  // The next byte (0..255), or -1 at the end of the file or with *error set.
  int ReadByte(int* error) {
    const Window& window = windows_[current_];
    if (pending_ || !window.Holds(position_)) return ReadByteRefilling(error);
    *error = 0;
    auto c = static_cast<unsigned char>(window.data[position_ - window.start]);
    ++position_;
    return c;
  }
  // Writes length bytes at the position through the buffer; 0 or an errno value (EBADF
  // when the file is open for reading only, ENOMEM when a capture cannot hold them).
  int Write(const void* data, size_t length) {
    if (capture_ != nullptr && length != 0 && length <= captureRoom_ - captured_) {
      std::memcpy(captureBytes_.get() + captured_, data, length);
      captured_ += length;
      position_ += static_cast<int64_t>(length);
      return 0;
    }
    return WriteBeyondCaptureRoom(data, length);
  }
  // While sink is set, writes go to the end of *sink instead of the file, the position
  // advancing as if they had reached it; a null sink ends that and moves the position back
  // to where the capture began. The bytes are gathered in the stream and reach the sink
  // when its capture ends (or another sink takes over). A store encodes its records this
  // way before it knows which of them it writes. 0, or ENOMEM when the sink could not
  // take the bytes.
  int Capture(std::string* sink);

  // Hands pending output to the file system; 0 or an errno value (the pending bytes are
  // then gone). The bytes handed over stay readable in their window.
  int Flush();
  // Flushes and, with force (the operation's sync setting), forces the data to the disk.
  int Sync(bool force);
  // The open file's status record (pending output handed over first when it must be
  // asked for); 0 or an errno value.
  int Status(struct stat* status);
  // The bytes between the position and the end of the file, pending output included.
  int RemainingBytes(int64_t* remaining);

 private:
  // A stretch of the file held in memory: while pending_, bytes written at the position's
  // left that the file system has not been handed yet; otherwise bytes of the file as it is.
  // A window's bytes are its part of the stream's buffer, or, while a kept copy stands in
  // for the file or was read when it was opened, the whole copy (window 0 only).
  struct Window {
    int64_t start = 0;  // the file offset of the first byte
    size_t length = 0;  // 0: the window holds nothing
    const char* data = nullptr;
    bool Holds(int64_t position) const {
      return position >= start && position < start + static_cast<int64_t>(length);
    }
  };

  // Makes a window hold the bytes at the position, reading them when no window does:
  // 0 (with nothing held at the end of the file) or an errno value. The window's index
  // goes to *index.
  int FindOrFill(int* index);
  int ReadByteRefilling(int* error);
  // Read's way when the current window does not hold all the bytes.
  size_t ReadRefilling(void* data, size_t length, int* error);
  // Takes the open file's status from the file system (pending output handed over first).
  int RefreshStatus();
  // Forgets what the windows hold.
  void DropWindows();
  // Write's way when no capture has room for the bytes: the capture's room grown, or the
  // file's buffer.
  int WriteBeyondCaptureRoom(const void* data, size_t length);
  // Hands the captured bytes to the capture's sink; 0 or ENOMEM.
  int HandOverCaptured();

  KIVPFileSystem* fileSystem_ = nullptr;
  int handle_ = -1;
  // What the windows hold, the file's status taken at the open, and its size as this
  // stream's writes extend it stay true without asking the file system again while the
  // share mode's lock keeps other writers out (every open but shareDenyNone).
  bool writable_ = false;
  bool lockedAgainstWriters_ = false;
  uint64_t contentVersion_ = 0;    // 0: drawn when next asked for
  std::unique_ptr<char[]> bytes_;  // the windows' bytes, one after the other
  // Two windows, so that reading a table of contents entry by entry and the records it
  // points at each stay in memory.
  Window windows_[2];
  int current_ = 0;       // the window used last (the other is refilled first)
  bool pending_ = false;  // windows_[current_] holds output not handed over yet
  int64_t position_ = 0;
  int64_t fileSize_ = 0;  // pending output included; true while sizeKnown_
  bool sizeKnown_ = false;
  struct stat status_ = {};  // true while statusKnown_
  bool statusKnown_ = false;
  std::string* capture_ = nullptr;  // see Capture
  // The bytes captured for capture_ and not handed over yet: captured_ of captureRoom_.
  std::unique_ptr<char[]> captureBytes_;
  size_t captureRoom_ = 0;
  size_t captured_ = 0;
  // The file's bytes as read when it was opened, while nothing was written since.
  std::shared_ptr<const KIVPKeptCopy> kept_;
  KIVPKeptCopies* copies_ = nullptr;  // those of the operation that opened the file
  bool firstWrite_ = false;           // no write since the attach
  int64_t captureStart_ = 0;
};

#endif
