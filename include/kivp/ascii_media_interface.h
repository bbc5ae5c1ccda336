// KIVPAsciiMediaInterface, the framework's file medium: it opens one named file and
// writes numbers as decimal text followed by one blank, strings as "%d " of their length
// followed by the raw characters, characters as single raw bytes. Every operation on the
// stream, the handle or the name runs under the framework mutex.
//
// Opening: the name's environment-variable references are expanded ((2, 20) when that
// fails), and the file is opened with kivpFileOpen, deny-write unless shareDenyNone (a
// lock that excludes other writers), created when missing if asked, never truncated. Only
// a regular file is opened, without waiting on a FIFO or a device: a directory is refused
// with (1, EISDIR), any other kind of file with (1, EINVAL). When the file is replaced
// (renamed over) while the open waits for it, the open ends on the replacement. Opening
// a medium that is open closes its stream first (the name stays).
//
// Failures are raised as the library's exception: (1, errno) for the system's, (1, 0) for
// end of file. Every stream operation on a medium that is not open raises (1, EBADF)
// (kivpGetOffset answers -1). A null buffer or out-parameter, or a buffer size below 1,
// raises (1, EINVAL). Numbers, strings and type codes read from the file are input: a
// token of more than 255 characters, or a string or type-code length that is negative or
// reaches past the end of the file, raises (2, 45) "damaged group file" before anything
// is allocated for it. Number text is independent of the process's locale.
#ifndef KIVP_ASCII_MEDIA_INTERFACE_H
#define KIVP_ASCII_MEDIA_INTERFACE_H

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "kivp/file_media_abstract.h"

// What kivpInitSpecific is given.
struct MediaOpenSpec {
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
  virtual void kivpInitSpecific(Environment* ev, MediaOpenSpec* openSpec);
  // Hands what was written to the operating system and, when KIVP_SYNC asks for it,
  // forces it to the disk. (1, errno) on failure; what the stream still held is then
  // discarded (a later close cannot write it behind the caller's back) and the position
  // is undefined. Closing does not report write failures: a writer that must know syncs.
  virtual void kivpSync(Environment* ev);
  // The number of bytes between the current position and the end of the file, bytes
  // written but not yet handed to the system included. (1, errno) on failure; the result
  // then means nothing.
  virtual int64_t kivpRemainingBytes(Environment* ev);
  // Whether a length just read from the file (of a string, a type code) can be what
  // follows in it: true for 0 up to kivpRemainingBytes. Otherwise raises (2, 45) and
  // answers false. Readers call it before they allocate for the length.
  virtual bool kivpCheckStoredLength(Environment* ev, int32_t length);
  // Capture: while sink is set, what is written goes to the end of *sink instead of the
  // file, and the position moves on as if it had been written; a null sink ends the
  // capture and puts the position back where it began. A group manager encodes a record
  // this way before it decides whether, and where, the record is written.
  // (media/ascii_media_capture.cpp)
  void kivpCaptureWrites(Environment* ev, std::string* sink);
  // What the medium shows, as a number that no other state of this or any other medium
  // shares: it changes with every open, close and write. Zero when the file may change
  // without this medium's doing (none open, or open without the share mode's lock), so
  // that nothing read from it can be taken as still true.
  uint64_t kivpContentVersion();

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
  // A stretch of the file held in memory: while pending_, bytes written at the position's
  // left that the system has not been handed yet; otherwise bytes of the file as it is.
  struct Window {
    int64_t start = 0;  // the file offset of the first byte
    size_t length = 0;  // 0: the window holds nothing
    bool Holds(int64_t position) const {
      return position >= start && position < start + static_cast<int64_t>(length);
    }
  };

  // Every helper from RequireStream to CloseStream expects the caller to hold the framework
  // mutex.
  // False, with (1, EBADF) raised, when no file is open.
  bool RequireStream(Environment* ev);
  // Hands pending output to the system; 0 or an errno (the pending bytes are then gone).
  // The bytes handed over stay readable in their window.
  int FlushPendingOutput();
  // Makes a window hold the bytes at the position, reading them when no window does:
  // 0 (with nothing held at the end of the file) or an errno. The window's index goes to
  // *index.
  int FindOrFill(int* index);
  // Writes length bytes at the position through the buffer; 0 or an errno.
  int WriteThrough(const void* data, size_t length);
  // Copies up to length bytes from the position, refilling as needed; the count copied,
  // with *error set when a refill failed.
  size_t ReadThrough(void* data, size_t length, int* error);
  // The next byte (0..255), or -1 at the end of the file or with *error set.
  int ReadOneByte(int* error);
  // Moves the position to an absolute offset (0 or above); 0 or an errno.
  int MoveTo(int64_t position);
  // Takes the open file's status from the system (pending output handed over first).
  int RefreshStatus();
  // Forgets what the windows hold.
  void DropWindows();
  // Closes the handle; pending output is handed over, failures unreported. The name stays.
  void CloseStream();
  // Reads one blank-terminated token (at most 255 characters, blank included) into a
  // 256-byte buffer, zero-terminated; false with an exception raised otherwise.
  bool ReadToken(Environment* ev, char* token);
  // Reads a token and converts it with the wrapping 32-bit integer conversion.
  bool ReadIntegerToken(Environment* ev, uint32_t* value);
  // Reads a token and converts it as a double.
  bool ReadDoubleToken(Environment* ev, double* value);
  // Writes an integer's decimal text and one blank in one kivpWriteBytes.
  void WriteDecimal(Environment* ev, int64_t value);
  // A copy of the medium name (empty when none), taken under the mutex.
  std::string MediumName();
  // The two kinds of references that carry a string.
  void ReadPersistentReference(Environment* ev, KIVObject** object);
  void ReadNewInstance(Environment* ev, KIVObject** object);

  // Guarded by the framework mutex.
  int32_t handle_ = -1;
  std::optional<std::string> mediumName_;
  bool readOnly_ = false;
  bool readWrite_ = false;
  bool create_ = false;
  bool shareDenyNone_ = false;
  uint16_t permissions_ = 0;
  // The open file's stream state. The position is kept here, never in the handle, and
  // every transfer names its offset. Two windows, so that reading a table of contents
  // entry by entry and the records it points at each stay in memory. While the share
  // mode's lock keeps other writers out (every open but shareDenyNone), what the windows
  // hold, the file's status taken at the open, and its size as this medium's writes
  // extend it stay true without asking the system again.
  bool writable_ = false;
  bool lockedAgainstWriters_ = false;
  uint64_t contentVersion_ = 0;  // 0: a new one is drawn when next asked for
  std::unique_ptr<char[]> bytes_;  // the windows' bytes, one after the other
  Window windows_[2];
  int current_ = 0;       // the window used last (the other is refilled first)
  bool pending_ = false;  // windows_[current_] holds output not handed over yet
  int64_t position_ = 0;
  int64_t fileSize_ = 0;  // pending output included; true while sizeKnown_
  bool sizeKnown_ = false;
  struct stat status_ = {};  // true while statusKnown_
  bool statusKnown_ = false;
  // While set, writes go here (kivpCaptureWrites); the position they began at.
  std::string* capture_ = nullptr;
  int64_t captureStart_ = 0;
  // Appends a write to capture_; 0 or an errno.
  int CaptureThrough(const void* data, size_t length);
  // The injected fault of the next write (file_system.h), none while capturing: a write
  // into memory is no operation on the file.
  int TakeWriteFault();
};

KIV_DECLARE_CLASS(KIVPAsciiMediaInterface)

#endif
