// KIVPBinaryMemoryMedia, the binary medium over a buffer in memory instead of a file: the
// same primitives, so the same bytes, as KIVPBinaryFileMedia writes into a binary group
// file. A group manager whose records live elsewhere than in a file (a database row)
// encodes and decodes each record with it.
//
// The medium name given to kivpInitReadWrite is the group's name, which a relative
// object reference read from the buffer takes as its group. kivpOpen keeps what the
// buffer holds and goes to its start; a write at the position overwrites or extends it,
// a seek past the end is allowed and a write there fills the gap with zeros. The end of
// the buffer behaves as the end of a file: a read that gets nothing raises KIVP_SYSTEM_ERROR 0.
// Every operation on a medium that is not open raises (1, EBADF); lines, which no record holds,
// are not supported. The medium takes no lock: one group manager on one thread uses it.
#ifndef KIVP_MEDIA_BINARY_MEMORY_MEDIA_H
#define KIVP_MEDIA_BINARY_MEMORY_MEDIA_H

#include <cstdint>
#include <string>

#include "framework/back_end_api.h"
#include "kivp/binary_file_media.h"

class KIVP_BACK_END_API KIVPBinaryMemoryMedia : public KIVPBinaryFileMedia {
 public:
  // Replaces what the buffer holds; the position goes to 0.
  void kivpLoadBytes(const void* bytes, size_t length);
  // What the buffer holds.
  const std::string& kivpBytes() const { return bytes_; }

  void kivpStat(Environment* ev, struct stat* status) override;
  void kivpSync(Environment* ev) override;
  int64_t kivpRemainingBytes(Environment* ev) override;
  void kivpSeekPosition(Environment* ev, int32_t position) override;
  void kivpSeekPositionRel(Environment* ev, int32_t offset) override;
  int32_t kivpGetOffset(Environment* ev) override;
  void kivpReadBytes(Environment* ev, void* buffer, int32_t length) override;
  void kivpWriteBytes(Environment* ev, const void* buffer, int32_t length) override;
  void kivpWriteCharacter(Environment* ev, char value) override;
  void kivpReadCharacter(Environment* ev, char* value) override;
  void kivpOpen(Environment* ev) override;
  void kivpClose(Environment* ev) override;

 private:
  // False, with (1, EBADF) raised, when the medium is not open.
  bool RequireOpen(Environment* ev);
  void MoveTo(Environment* ev, int64_t position);

  std::string bytes_;
  int64_t position_ = 0;
  bool open_ = false;
};

KIV_DECLARE_CLASS(KIVPBinaryMemoryMedia)

#endif
