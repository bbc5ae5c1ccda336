// KIVPAsciiMediaInterface, the framework's file medium: it opens one named file and
// writes numbers as decimal text followed by one blank, strings as "%d " of their length
// followed by the raw characters, characters as single raw bytes. Every operation on the
// stream, the handle or the name runs under the framework mutex.
#ifndef KIVP_ASCII_MEDIA_INTERFACE_H
#define KIVP_ASCII_MEDIA_INTERFACE_H

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "kivp/file_media_abstract.h"

// What kivpInitSpecific is given.
struct MediaOpenSpec {
  const char* name;  // medium name, possibly holding environment-variable references
  unsigned char readOnly;  // carried, not consulted when opening
  unsigned char readWrite;  // open for reading and writing; otherwise reading only
  unsigned char create;  // create the file when it does not exist
  unsigned char shareDenyNone;  // others may write; otherwise they may only read
  uint16_t permissions;  // carried, not consulted when opening
};

class KIV_EXPORT KIVPAsciiMediaInterface : public KIVPFileMediaAbstract {
 public:
  // Fills status with the open file's status record (only the size is relied on).
  virtual void kivpStat(Environment* ev, struct stat* status);
  // Does nothing: the file keeps its length.
  virtual void kivpTruncate(Environment* ev, int32_t length);
  // 4096: the preferred size of one bulk transfer.
  virtual int32_t kivpQueryBlockSize(Environment* ev);
  // Copies the stored medium name, unexpanded, into buffer and returns it.
  virtual char* kivpGetMediaName(Environment* ev, char* buffer);
  // Initialises the media interface for the named file (closing it first if open).
  virtual void kivpInitSpecific(Environment* ev, MediaOpenSpec* spec);

  void kivpInitReadWrite(Environment* ev, const char* mediumName) override;
  void kivpInitReadOnly(Environment* ev, const char* mediumName) override;
  void kivpSeekPosition(Environment* ev, int32_t position) override;
  void kivpSeekPositionRel(Environment* ev, int32_t offset) override;
  int32_t kivpGetOffset(Environment* ev) override;
  void kivpReadBytes(Environment* ev, void* buffer, int32_t length) override;
  void kivpWriteBytes(Environment* ev, const void* buffer, int32_t length) override;
  void kivpWriteOctet(Environment* ev, uint8_t value) override;
  void kivpWriteShort(Environment* ev, int16_t value) override;
  void kivpWriteUnsignedShort(Environment* ev, uint16_t value) override;
  void kivpWriteLong(Environment* ev, int32_t value) override;
  void kivpWriteUnsignedLong(Environment* ev, uint32_t value) override;
  void kivpWriteDouble(Environment* ev, double value) override;
  void kivpWriteFloat(Environment* ev, float value) override;
  void kivpWriteCharacter(Environment* ev, char value) override;
  void kivpWriteKivobject(Environment* ev, KIVObject* object,
                          KIVPPersistentObject* relativeTo) override;
  void kivpWriteString(Environment* ev, const char* value) override;
  void kivpReadOctet(Environment* ev, uint8_t* value) override;
  void kivpReadShort(Environment* ev, int16_t* value) override;
  void kivpReadUnsignedShort(Environment* ev, uint16_t* value) override;
  void kivpReadLong(Environment* ev, int32_t* value) override;
  void kivpReadUnsignedLong(Environment* ev, uint32_t* value) override;
  void kivpReadDouble(Environment* ev, double* value) override;
  void kivpReadFloat(Environment* ev, float* value) override;
  void kivpReadCharacter(Environment* ev, char* value) override;
  void kivpReadKivobject(Environment* ev, KIVObject** object) override;
  void kivpReadString(Environment* ev, char** value) override;
  void kivpReadStringToBuffer(Environment* ev, char* buffer, int32_t size) override;
  void kivpWriteLine(Environment* ev, const char* line) override;
  void kivpReadLine(Environment* ev, char* buffer, int32_t size) override;
  void kivpWriteTypeCode(Environment* ev, TypeCode typeCode) override;
  void kivpReadTypeCode(Environment* ev, TypeCode* typeCode) override;
  void kivpOpen(Environment* ev) override;
  void kivpClose(Environment* ev) override;

  void kivInit() override;
  void kivUninit() override;

 private:
  FILE* stream_ = nullptr;
  int32_t handle_ = -1;
  std::optional<std::string> mediumName_;
  bool readOnly_ = false;
  bool readWrite_ = false;
  bool create_ = false;
  bool shareDenyNone_ = false;
  uint16_t permissions_ = 0;
};

KIV_DECLARE_CLASS(KIVPAsciiMediaInterface)

#endif
