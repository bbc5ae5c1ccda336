// KIVPAsciiMediaInterface, the framework's file medium: it opens one named file and
// writes numbers as decimal text followed by one blank, strings as "%d " of their length
// followed by the raw characters, characters as single raw bytes. Every operation on the
// stream, the handle or the name runs under the framework mutex.
//
// The file itself (opening with share modes, buffering, positions, status, syncs) is an
// internal stream that the medium owns; the medium keeps its name and the encoding.
//
// Opening: the name's environment-variable references are expanded (KIVP_ERR_BAD_ID_STRING when
// that fails), and the file is opened with kivpFileOpen, deny-write unless shareDenyNone (a
// lock that excludes other writers), created when missing if asked, never truncated. Only
// a regular file is opened, without waiting on a FIFO or a device: a directory is refused
// with (1, EISDIR), any other kind of file with (1, EINVAL). With KIVP_CONFINE, a file
// outside the allowed directories, also one a link swapped in meanwhile leads to, is
// refused with KIVP_ERR_GROUP_OUTSIDE_ALLOWED_DIRECTORIES. When the file is replaced
// (renamed over) while the open waits for it, the open ends on the replacement. Opening
// a medium that is open closes its stream first (the name stays).
//
// Failures are raised as the library's exception: KIVP_SYSTEM_ERROR with the errno for the
// system's, KIVP_SYSTEM_ERROR 0 for end of file. Every stream operation on a medium that is not
// open raises (1, EBADF) (kivpGetOffset answers -1). A null buffer or out-parameter, or a buffer
// size below 1, raises (1, EINVAL). Numbers, strings and type codes read from the file are input: a
// token of more than 255 characters, or a string or type-code length that is negative or
// reaches past the end of the file, raises KIVP_ERR_DAMAGED_GROUP_FILE "damaged group file" before
// anything is allocated for it; so does a string holding a zero byte, which no writer makes and a
// C string would cut short. Number text is independent of the process's locale.
#ifndef KIVP_TEXT_FILE_MEDIA_H
#define KIVP_TEXT_FILE_MEDIA_H

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kivp/file_media_abstract.h"
#include "kivp/thread_annotations.h"

struct stat;
class KIVPFilePlace;
class KIVPFileStream;
struct KIVPOpenedFile;

// What kivpInitSpecific is given.
struct MediaOpenRequest {
  const char* name;             // medium name, possibly holding environment-variable references
  unsigned char readOnly;       // carried, not consulted when opening
  unsigned char readWrite;      // open for reading and writing; otherwise reading only
  unsigned char create;         // create the file when it does not exist
  unsigned char shareDenyNone;  // others may write; otherwise they may only read
  uint16_t permissions;         // carried, not consulted when opening
};

// The text file medium.
class KIV_EXPORT KIVPAsciiMediaInterface : public KIVPFileMediaAbstract {
 public:
  // Defined where the stream is complete; they do nothing else.
  KIVPAsciiMediaInterface();
  ~KIVPAsciiMediaInterface() override;

  // Fills status with the open file's status record (only the size is relied on).
  virtual void kivpStat(Environment* ev, struct stat* status);
  // Does nothing: the file keeps its length.
  virtual void kivpTruncate(Environment* ev, int32_t length);
  // 4096: the preferred size of one bulk transfer.
  virtual int32_t kivpQueryBlockSize(Environment* ev);
  // Copies the stored medium name, unexpanded (empty when none), into buffer and returns
  // it. buffer holds KIVP_ID_BUFFER_SIZE (256) bytes: at most 255 characters are copied.
  virtual char* kivpGetMediaName(Environment* ev, char* buffer);
  // Initialises the media interface for the named file (closing it first if open).
  virtual void kivpInitSpecific(Environment* ev, MediaOpenRequest* request);
  // Whether a length just read from the file (of a string, a type code) can be what
  // follows in it: true for 0 up to kivpRemainingBytes. Otherwise raises
  // KIVP_ERR_DAMAGED_GROUP_FILE and answers false. Readers call it before they allocate for the
  // length.
  virtual bool kivpCheckStoredLength(Environment* ev, int32_t length);
  // Capture: while sink is set, what is written goes to the end of *sink instead of the
  // file, and the position moves on as if it had been written; a null sink ends the
  // capture and puts the position back where it began. A group manager encodes a record
  // this way before it decides whether, and where, the record is written.
  void kivpCaptureWrites(Environment* ev, std::string* sink);
  // What the medium shows, as a number that no other state of this or any other medium
  // shares: it changes with every open, close and write. Zero when the file may change
  // without this medium's doing (none open, or open without the share mode's lock), so
  // that nothing read from it can be taken as still true.
  uint64_t kivpContentVersion();
  // Reads a string as this class's kivpReadString does (the same bytes consumed, the same
  // exceptions raised) into *text, whose memory is reused; after an exception *text holds
  // nothing of use.
  void kivpReadStringInto(Environment* ev, std::string* text);

  // Hands what was written to the operating system and, when KIVP_SYNC asks for it,
  // forces it to the disk. KIVP_SYSTEM_ERROR with the errno on failure; what the stream still held
  // is then discarded (a later close cannot write it behind the caller's back) and the position
  // is undefined. Closing does not report write failures: a writer that must know syncs.
  void kivpSync(Environment* ev) override;
  // kivpSync of each of media, the forcings to the disk done together (perhaps at the same
  // time); the outcome for each, 0 or the errno value, in the order of media. Raises
  // nothing.
  static std::vector<int> kivpSyncTogether(const std::vector<KIVPAsciiMediaInterface*>& media);
  // Hands what was written to the operating system without forcing it to the disk.
  // KIVP_SYSTEM_ERROR with the errno on failure; what the stream still held is then discarded.
  void kivpFlush(Environment* ev);
  // The number of bytes between the current position and the end of the file, bytes
  // written but not yet handed to the system included. KIVP_SYSTEM_ERROR with the errno on failure;
  // the result then means nothing.
  int64_t kivpRemainingBytes(Environment* ev) override;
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
  void kivpReadKivobjectId(Environment* ev, KIVObject** object) override;
  void kivpReadString(Environment* ev, char** value) override;
  void kivpReadStringToBuffer(Environment* ev, char* buffer, int32_t size) override;
  void kivpWriteLine(Environment* ev, const char* line) override;
  void kivpReadLine(Environment* ev, char* buffer, int32_t size) override;
  void kivpWriteTypeCode(Environment* ev, TypeCode typeCode) override;
  void kivpReadTypeCode(Environment* ev, TypeCode* typeCode) override;
  void kivpOpen(Environment* ev) override;
  // Opens the file in place of kivpOpen as a new one, for reading and writing with the
  // lock that keeps other writers out: made by this open as name in the directory that
  // place holds, and refused with (1, EEXIST) when anything has that name (a symbolic link
  // is never followed). It has the permission bits mode (-1: those kivpOpen gives a file it
  // makes) from the start, whatever the file-creation mask. The medium's name still says
  // what messages show. A group manager writes a replacement file this way.
  void kivpOpenNewFile(Environment* ev, const KIVPFilePlace& place, const std::string& name,
                       int32_t mode);
  // Closes this medium's file and continues on the one other has open, under the lock
  // other took, at its start; other is left without a file. A group manager that renamed
  // (or linked) a replacement file to the group file's name goes on with it this way, so
  // that no other opener gets the new file in between. (1, EBADF) when other has none.
  void kivpContinueOn(Environment* ev, KIVPAsciiMediaInterface* other);
  void kivpClose(Environment* ev) override;

  void kivInit() override;
  void kivUninit() override;

 protected:
  // Reads the length that starts a stored string and checks it against what is left of
  // the file; false with an exception raised otherwise. The encoding's own: the text
  // medium reads a number token.
  virtual bool ReadStringLength(Environment* ev, int32_t* length);

  // What kivpReadBytes does once it holds the framework mutex, for a run of transfers
  // under one hold of it. The buffer is the caller's own (never null).
  void ReadBytesHeld(Environment* ev, void* buffer, int32_t length) KIVP_REQUIRES_FRAMEWORK_MUTEX;
  // What kivpWriteBytes does once it holds the framework mutex; the buffer as above.
  void WriteBytesHeld(Environment* ev, const void* buffer,
                      int32_t length) KIVP_REQUIRES_FRAMEWORK_MUTEX;
  // What kivpRemainingBytes and kivpGetOffset do once they hold the framework mutex:
  int64_t RemainingBytesHeld(Environment* ev) KIVP_REQUIRES_FRAMEWORK_MUTEX;
  int32_t OffsetHeld() KIVP_REQUIRES_FRAMEWORK_MUTEX;

 private:
  // False, with (1, EBADF) raised, when no file is open. Expects the framework mutex held.
  bool RequireStream(Environment* ev) KIVP_REQUIRES_FRAMEWORK_MUTEX;
  // The first step of an open: the stream closed (made when there is none) and the medium
  // name expanded into *path; false with an exception raised.
  bool StartOpen(Environment* ev, std::string* path) KIVP_REQUIRES_FRAMEWORK_MUTEX;
  // The last step of an open, for reading and writing or for reading only and creating the
  // file with create, whose file opening answered error: the failure raised (naming path,
  // saying why, and how long the open waited for another opener), or the opened file
  // attached to the stream at its start.
  void FinishOpen(Environment* ev, int error, const std::string& path, bool readWrite, bool create,
                  const KIVPOpenedFile& opened, int64_t waitedMilliseconds);
  // Reads a stored string's length, then its characters into the length + 1 zeroed bytes
  // that room(length) gives (null: it raised); false with an exception pending otherwise.
  // Under one hold of the framework mutex.
  template <typename Room>
  bool ReadStringWith(Environment* ev, Room room);
  // Reads one blank-terminated token (at most 255 characters, blank included) into a
  // 256-byte buffer, zero-terminated; false with an exception raised otherwise.
  bool ReadToken(Environment* ev, char* token);
  // Reads a token and converts it with the wrapping 32-bit integer conversion.
  bool ReadIntegerToken(Environment* ev, uint32_t* value);
  // Reads a token and converts it as a double.
  bool ReadDoubleToken(Environment* ev, double* value);
  // Writes text this class formatted: straight to the stream under one hold of the
  // framework mutex, or through kivpWriteBytes in a subclass, which may replace it.
  void WriteText(Environment* ev, const char* text, int32_t length);
  // Writes an integer's decimal text and one blank in one transfer.
  void WriteDecimal(Environment* ev, int64_t value);
  // A copy of the medium name (empty when none), taken under the mutex.
  std::string MediumName();
  // The two kinds of references that carry a string.
  // Reads the persistent reference that follows its tag; with onlyId, into a new
  // identifier, bringing nothing into memory.
  void ReadPersistentReference(Environment* ev, KIVObject** object, bool onlyId);
  void ReadReference(Environment* ev, KIVObject** object, bool onlyId);
  void ReadNewInstance(Environment* ev, KIVObject** object);

  std::unique_ptr<KIVPFileStream> stream_  // made at the first open
      KIVP_GUARDED_BY_FRAMEWORK_MUTEX KIVP_PT_GUARDED_BY(kivpFrameworkMutexCapability);
  std::optional<std::string> mediumName_ KIVP_GUARDED_BY_FRAMEWORK_MUTEX;
  bool readOnly_ KIVP_GUARDED_BY_FRAMEWORK_MUTEX = false;
  bool readWrite_ KIVP_GUARDED_BY_FRAMEWORK_MUTEX = false;
  bool create_ KIVP_GUARDED_BY_FRAMEWORK_MUTEX = false;
  bool shareDenyNone_ KIVP_GUARDED_BY_FRAMEWORK_MUTEX = false;
  uint16_t permissions_ KIVP_GUARDED_BY_FRAMEWORK_MUTEX = 0;
};

KIV_DECLARE_CLASS(KIVPAsciiMediaInterface)

#endif
