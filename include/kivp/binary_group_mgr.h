// KIVPBinary keeps an IO group in one binary group file, exactly as KIVPAscii does, but
// writes through a KIVPBinaryFileMedia and encodes the header and the TOC as binary
// values: header = name length, name, T (then zeros up to H = name length + 20); TOC =
// objectCount, lastAssignedOffset, 16-byte entries. Every value is little-endian.
//
// File layout (n = length of the manager's class name, 10 for "KIVPBinary"; H = n + 20):
//   0          4   n
//   4          n   the class name, without terminator
//   n + 4      4   T, the TOC offset
//   n + 8      12  zero in a file this class created
//   H              object records, binary
//   T          4   objectCount
//   T + 4      4   lastAssignedOffset
//   T + 8 + 16 i   entry i: num, flag (0 or 32768), start, len, 4 bytes each
//
// Everything else (appending stores, full rewrites, deletion by flag, copying, the
// checks of a file's table against its size, the media stack) is KIVPAscii's. A group
// whose identifiers name "KIVPBinary" as their manager class is kept this way.
#ifndef KIVP_BINARY_GROUP_MGR_H
#define KIVP_BINARY_GROUP_MGR_H

#include "kivp/ascii_group_mgr.h"

// The group manager of binary group files.
class KIV_EXPORT KIVPBinary : public KIVPAscii {
 public:
  // T from the header, or 0 on failure. A header that does not name this manager's class
  // (a text group file, a name length no class name has, a file that ends inside the
  // header) raises KIVP_ERR_WRONG_GROUP_FILE; no class name longer than 499 characters is accepted.
  int32_t kivpReadTOCOffset(Environment* ev) override;
  // Writes the class name (length and characters) and T at 0; the 12 bytes behind are
  // left as they are.
  void kivpWriteTOCOffset(Environment* ev, int32_t tocOffset) override;
  // Always seeks to tocOffset. A TOC head cut short by the end of the file raises
  // KIVP_ERR_DAMAGED_GROUP_FILE and leaves *meta unchanged.
  void kivpReadTOCMeta(Environment* ev, int32_t tocOffset, TOCMeta* meta) override;
  // Seeks to tocOffset only when it is positive, else writes at the current position.
  void kivpWriteTOCMeta(Environment* ev, int32_t tocOffset, TOCMeta* meta) override;
  // Seeks to entryPosition only when it is positive. The flag keeps the low 16 bits of
  // its stored value. An entry cut short by the end of the file raises KIVP_ERR_DAMAGED_GROUP_FILE
  // and leaves *entry unchanged.
  void kivpReadTOCEntry(Environment* ev, int32_t entryPosition, TOCEntry* entry) override;
  // Seeks to entryPosition only when it is positive; the flag is widened to 32 bits.
  void kivpWriteTOCEntry(Environment* ev, int32_t entryPosition, TOCEntry* entry) override;
  // tocOffset + 8 + 16 index, held within the 32-bit range.
  int32_t kivpCalcTOCEntryPos(Environment* ev, int32_t index, int32_t tocOffset) override;
  // A new KIVPBinaryFileMedia. The caller owns it; kivpNewMediaInterface keeps the one it
  // asks for as the manager's media interface.
  KIVPMediaInterfaceAbstract* kivpInstantiateMediaInterface(Environment* ev) override;

 private:
  // The current media interface as a file medium; null with KIVP_ERR_NO_TARGET_MEDIUM raised when
  // none.
  KIVPFileMediaAbstract* FileMedia(Environment* ev);
};

KIV_DECLARE_CLASS(KIVPBinary)

#endif
