// Internal: the bytes of a medium kept in memory instead of a file, with a position, as the
// memory media (media/binary_memory_media.h, media/text_memory_media.h) keep them. The end
// of the buffer behaves as the end of a file: a read that gets nothing raises (1, 0), a
// short read at the end is accepted, a write at the position overwrites or extends the
// buffer, and a seek past the end is allowed (a write there fills the gap with zeros).
// Every operation while not open raises (1, EBADF). It takes no lock: one user on one
// thread at a time.
#ifndef KIVP_MEDIA_MEMORY_BYTES_H
#define KIVP_MEDIA_MEMORY_BYTES_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "framework/back_end_api.h"
#include "kiv/environment.h"

struct stat;

class KIVP_BACK_END_API KIVPMemoryBytes {
 public:
  // Replaces what the buffer holds; the position goes to 0.
  void Load(const void* bytes, size_t length);
  const std::string& Bytes() const { return bytes_; }
  // Moves what the buffer holds into *bytes (whose memory the buffer takes in exchange),
  // leaving the buffer empty at position 0.
  void TakeInto(std::string* bytes);

  // Opening keeps what the buffer holds and goes to its start.
  void Open(Environment* ev);
  void Close() { open_ = false; }

  // A status record that gives the buffer's size, and nothing else.
  void Stat(Environment* ev, struct stat* status);
  void Sync(Environment* ev) { RequireOpen(ev); }
  int64_t Remaining(Environment* ev);
  void Seek(Environment* ev, int64_t position);
  void SeekRelative(Environment* ev, int32_t offset) { Seek(ev, position_ + offset); }
  // -1 while not open.
  int32_t Offset() const { return open_ ? static_cast<int32_t>(position_) : -1; }
  void Read(Environment* ev, void* buffer, int32_t length);
  void Write(Environment* ev, const void* buffer, int32_t length);

 private:
  // False, with (1, EBADF) raised, when not open.
  bool RequireOpen(Environment* ev);

  std::string bytes_;
  int64_t position_ = 0;
  bool open_ = false;
};

#endif
