// KIVPBinaryFileMedia, the medium of binary group files: numbers and string lengths as
// raw little-endian values on every platform (floats not widened), strings as a 4-byte
// length and the characters. Everything else is the text medium's.
#ifndef KIVP_BINARY_FILE_MEDIA_H
#define KIVP_BINARY_FILE_MEDIA_H

#include "kivp/ascii_media_interface.h"

class KIV_EXPORT KIVPBinaryFileMedia : public KIVPAsciiMediaInterface {
 public:
  void kivpWriteOctet(Environment* ev, uint8_t value) override;
  void kivpWriteShort(Environment* ev, int16_t value) override;
  void kivpWriteUnsignedShort(Environment* ev, uint16_t value) override;
  void kivpWriteLong(Environment* ev, int32_t value) override;
  void kivpWriteUnsignedLong(Environment* ev, uint32_t value) override;
  void kivpWriteDouble(Environment* ev, double value) override;
  void kivpWriteFloat(Environment* ev, float value) override;
  void kivpWriteString(Environment* ev, const char* value) override;
  void kivpReadOctet(Environment* ev, uint8_t* value) override;
  void kivpReadShort(Environment* ev, int16_t* value) override;
  void kivpReadUnsignedShort(Environment* ev, uint16_t* value) override;
  void kivpReadLong(Environment* ev, int32_t* value) override;
  void kivpReadUnsignedLong(Environment* ev, uint32_t* value) override;
  void kivpReadDouble(Environment* ev, double* value) override;
  void kivpReadFloat(Environment* ev, float* value) override;
  void kivpReadString(Environment* ev, char** value) override;
  void kivpReadStringToBuffer(Environment* ev, char* buffer, int32_t size) override;
};

KIV_DECLARE_CLASS(KIVPBinaryFileMedia)

#endif
