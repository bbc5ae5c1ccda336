// Internal: a file medium of class Medium whose bytes are kept in memory (KIVPMemoryBytes)
// instead of a file. Only the byte transfers, positions and status are replaced: numbers,
// strings, type codes and references are Medium's own encodings, which reach the bytes
// through these operations, so the bytes are those Medium writes into a file. Lines, which
// no record holds, are not supported. The medium takes no lock: one user on one thread.
#ifndef KIVP_MEDIA_MEMORY_MEDIA_H
#define KIVP_MEDIA_MEMORY_MEDIA_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "media/memory_bytes.h"

template <typename Medium>
class KIVPMemoryMediaOf : public Medium {
 public:
  // Replaces what the buffer holds; the position goes to 0.
  void kivpLoadBytes(const void* bytes, size_t length) { bytes_.Load(bytes, length); }
  // What the buffer holds.
  const std::string& kivpBytes() const { return bytes_.Bytes(); }
  // The buffer itself.
  KIVPMemoryBytes& kivpMemory() { return bytes_; }

  void kivpStat(Environment* ev, struct stat* status) override { bytes_.Stat(ev, status); }
  void kivpSync(Environment* ev) override { bytes_.Sync(ev); }
  int64_t kivpRemainingBytes(Environment* ev) override { return bytes_.Remaining(ev); }
  void kivpSeekPosition(Environment* ev, int32_t position) override { bytes_.Seek(ev, position); }
  void kivpSeekPositionRel(Environment* ev, int32_t offset) override {
    bytes_.SeekRelative(ev, offset);
  }
  int32_t kivpGetOffset(Environment*) override { return bytes_.Offset(); }
  void kivpReadBytes(Environment* ev, void* buffer, int32_t length) override {
    bytes_.Read(ev, buffer, length);
  }
  void kivpWriteBytes(Environment* ev, const void* buffer, int32_t length) override {
    bytes_.Write(ev, buffer, length);
  }
  void kivpWriteCharacter(Environment* ev, char value) override { bytes_.Write(ev, &value, 1); }
  void kivpReadCharacter(Environment* ev, char* value) override { bytes_.Read(ev, value, 1); }
  // Keeps what the buffer holds and goes to its start.
  void kivpOpen(Environment* ev) override { bytes_.Open(ev); }
  void kivpClose(Environment* ev) override {
    Medium::kivpClose(ev);
    bytes_.Close();
  }

 private:
  KIVPMemoryBytes bytes_;
};

#endif
