// KIVPBinary keeps an IO group in one binary group file, exactly as KIVPAscii does, but
// writes through a KIVPBinaryFileMedia and encodes the header and the TOC as binary
// values: header = name length, name, T (then zeros up to H = name length + 20); TOC =
// objectCount, lastAssignedOffset, 16-byte entries.
#ifndef KIVP_BINARY_GROUP_MGR_H
#define KIVP_BINARY_GROUP_MGR_H

#include "kivp/ascii_group_mgr.h"

class KIV_EXPORT KIVPBinary : public KIVPAscii {
 public:
  int32_t kivpReadTOCOffset(Environment* ev) override;
  void kivpWriteTOCOffset(Environment* ev, int32_t tocOffset) override;
  void kivpReadTOCMeta(Environment* ev, int32_t tocOffset, TOCMeta* meta) override;
  void kivpWriteTOCMeta(Environment* ev, int32_t tocOffset, TOCMeta* meta) override;
  void kivpReadTOCEntry(Environment* ev, int32_t entryPosition, TOCEntry* entry) override;
  void kivpWriteTOCEntry(Environment* ev, int32_t entryPosition, TOCEntry* entry) override;
  int32_t kivpCalcTOCEntryPos(Environment* ev, int32_t index, int32_t tocOffset) override;
  KIVPMediaInterfaceAbstract* kivpInstantiateMediaInterface(Environment* ev) override;
};

KIV_DECLARE_CLASS(KIVPBinary)

#endif
