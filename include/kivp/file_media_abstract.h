// KIVPFileMediaAbstract, a medium with a byte position, raw byte transfer, typed
// primitives, lines and type codes. Group managers and encoder/decoders hold media as
// this class and never depend on which encoding is in use. Values carry no type tag, so
// every read must mirror the write that produced it. Every body here does nothing
// (kivpGetOffset answers 0, kivpRemainingBytes -1; out-parameters are left untouched);
// concrete media override what they support and report failures by raising in the
// Environment, leaving out-parameters unset.
#ifndef KIVP_FILE_MEDIA_ABSTRACT_H
#define KIVP_FILE_MEDIA_ABSTRACT_H

#include <cstdint>

#include "kiv/typecode.h"
#include "kivp/media_interface_abstract.h"

class KIVPPersistentObject;

// A medium over one file: a byte position, raw bytes, typed values, lines, type codes.
class KIV_EXPORT KIVPFileMediaAbstract : public KIVPMediaInterfaceAbstract {
 public:
  // Remembers the medium's name for reading and writing (created when opened if missing).
  virtual void kivpInitReadWrite(Environment* ev, const char* mediumName);
  // Remembers the medium's name for reading only (it must exist when opened).
  virtual void kivpInitReadOnly(Environment* ev, const char* mediumName);
  // Moves the position to a byte offset from the start of the file.
  virtual void kivpSeekPosition(Environment* ev, int32_t position);
  // Moves the position by offset bytes (negative: towards the start).
  virtual void kivpSeekPositionRel(Environment* ev, int32_t offset);
  // The position: the byte offset from the start of the file.
  virtual int32_t kivpGetOffset(Environment* ev);
  // Reads up to length bytes into buffer.
  virtual void kivpReadBytes(Environment* ev, void* buffer, int32_t length);
  // Writes length bytes from buffer at the position.
  virtual void kivpWriteBytes(Environment* ev, const void* buffer, int32_t length);

  // Writers of one value each, in the medium's encoding:
  virtual void kivpWriteOctet(Environment* ev, uint8_t value);
  virtual void kivpWriteShort(Environment* ev, int16_t value);
  virtual void kivpWriteUnsignedShort(Environment* ev, uint16_t value);
  virtual void kivpWriteLong(Environment* ev, int32_t value);
  virtual void kivpWriteUnsignedLong(Environment* ev, uint32_t value);
  virtual void kivpWriteDouble(Environment* ev, double value);
  virtual void kivpWriteFloat(Environment* ev, float value);
  virtual void kivpWriteCharacter(Environment* ev, char value);

  // Writes a reference to object (any KIVObject or null) that kivpReadKivobject turns
  // back into an object; relativeTo may ask for the relative form within one group.
  virtual void kivpWriteKivobject(Environment* ev, KIVObject* object,
                                  KIVPPersistentObject* relativeTo);
  // Writes a zero-terminated string so that its length is recoverable (null as empty).
  virtual void kivpWriteString(Environment* ev, const char* value);

  // Readers of one value each, mirrors of the writers; the value goes to *value:
  virtual void kivpReadOctet(Environment* ev, uint8_t* value);
  virtual void kivpReadShort(Environment* ev, int16_t* value);
  virtual void kivpReadUnsignedShort(Environment* ev, uint16_t* value);
  virtual void kivpReadLong(Environment* ev, int32_t* value);
  virtual void kivpReadUnsignedLong(Environment* ev, uint32_t* value);
  virtual void kivpReadDouble(Environment* ev, double* value);
  virtual void kivpReadFloat(Environment* ev, float* value);
  virtual void kivpReadCharacter(Environment* ev, char* value);

  // Reads a reference written by kivpWriteKivobject and produces the object (or null).
  virtual void kivpReadKivobject(Environment* ev, KIVObject** object);
  // Reads a string allocated with kivMemAlloc; the caller frees it with kivMemFree.
  virtual void kivpReadString(Environment* ev, char** value);
  // Reads a string into buffer, zero-terminated, cut to fit size bytes.
  virtual void kivpReadStringToBuffer(Environment* ev, char* buffer, int32_t size);
  // Writes line and a line end.
  virtual void kivpWriteLine(Environment* ev, const char* line);
  // Reads one line into buffer (size bytes), zero-terminated.
  virtual void kivpReadLine(Environment* ev, char* buffer, int32_t size);
  // Writes a type code so that kivpReadTypeCode can rebuild it.
  virtual void kivpWriteTypeCode(Environment* ev, TypeCode typeCode);
  // Rebuilds a type code written by kivpWriteTypeCode; the caller owns it.
  virtual void kivpReadTypeCode(Environment* ev, TypeCode* typeCode);
  // Hands what was written to the medium's storage, forcing it to the disk where the
  // medium and its settings ask for that. Here: does nothing.
  virtual void kivpSync(Environment* ev);
  // The number of bytes between the current position and the end of the medium, or -1
  // when the medium cannot tell (as here).
  virtual int64_t kivpRemainingBytes(Environment* ev);
  // Reads a reference as kivpReadKivobject does, but a reference to a persistent object
  // produces a new KIVPPersistentId naming it (the caller ends it), and nothing is brought
  // into memory. Here: kivpReadKivobject.
  virtual void kivpReadKivobjectId(Environment* ev, KIVObject** object);

  void kivpOpen(Environment* ev) override;
  void kivpClose(Environment* ev) override;
};

KIV_DECLARE_CLASS(KIVPFileMediaAbstract)

#endif
