// KIVPBinaryFileMedia, the medium of binary group files: numbers and string lengths as
// raw little-endian values on every platform (floats not widened), strings as a 4-byte
// length and the characters. Everything else, string reads included (given the length
// that this medium reads), is the text medium's.
//
// Widths: octet 1, short and unsigned short 2, long and unsigned long 4, float 4 (IEEE
// single), double 8 (IEEE double); no alignment, padding, tag or separator. A null string
// is written as the empty one.
//
// Reads go into the caller's variable: a read that gets nothing raises the byte read's
// exception (KIVP_SYSTEM_ERROR 0 at the end of the file) and leaves the variable as it was; a short
// read at the end of the file replaces only the bytes it got and raises nothing. A string
// length read from the file that is negative, cut short by the end of the file or longer
// than what is left of the file raises KIVP_ERR_DAMAGED_GROUP_FILE "damaged group file" before
// anything is allocated; kivpReadStringToBuffer never writes more than size bytes. A null buffer or
// out-parameter, or a buffer size below 1, raises (1, EINVAL).
#ifndef KIVP_BINARY_FILE_MEDIA_H
#define KIVP_BINARY_FILE_MEDIA_H

#include "kivp/text_file_media.h"

// The binary file medium: values in fixed-width little-endian form.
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

 protected:
  // A 4-byte length, checked against what is left of the file.
  bool ReadStringLength(Environment* ev, int32_t* length) override;

 private:
  // Whether the byte transfers are this class's own, which no subclass overrides: then a
  // number or a string goes to the stream under one hold of the framework mutex, and
  // otherwise through kivpReadBytes, kivpWriteBytes and kivpRemainingBytes.
  bool TransfersAreOwn() const;
  void ReadTransfer(Environment* ev, void* bytes, int32_t length);
  void WriteTransfer(Environment* ev, const void* bytes, int32_t length);
  // Writes the width bytes of bits, least significant first, in one transfer.
  void WriteLittleEndian(Environment* ev, uint64_t bits, int width);
  // Reads sizeof(T) bytes over the little-endian image of *value; false with an exception
  // pending (and *value unchanged) when nothing was read. ownAndHeld: the transfers are
  // this class's own and the caller holds the framework mutex.
  template <typename T>
  bool ReadLittleEndian(Environment* ev, T* value, bool ownAndHeld = false);
};

KIV_DECLARE_CLASS(KIVPBinaryFileMedia)

#endif
