// MemoryFileMedia, a file media for tests of encoder/decoders: it keeps every typed
// primitive written to it, in order, and reads them back in the same order, so that a
// test can check the exact primitive sequence of a record and feed any sequence to a
// reader. Object references are kept as pointers and type codes as references.
//
// The position (kivpGetOffset, kivpSeekPosition) counts primitives. A write at the end
// appends; a write before it replaces the primitive there. A read past the end raises
// KIVP_SYSTEM_ERROR 0, end of file; a read of another type than the one stored raises
// KIVP_ERR_DAMAGED_GROUP_FILE and leaves the position where it was.
#ifndef KIVP_TESTS_SUPPORT_MEMORY_FILE_MEDIA_H
#define KIVP_TESTS_SUPPORT_MEMORY_FILE_MEDIA_H

#include <cstddef>
#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "kiv/class_records.h"
#include "kiv/typecode.h"
#include "kivp/file_media_abstract.h"

// One primitive as the media received it.
class Primitive {
 public:
  enum class Type {
    kOctet,
    kShort,
    kUnsignedShort,
    kLong,
    kUnsignedLong,
    kDouble,
    kFloat,
    kCharacter,
    kObject,
    kString,
    kTypeCode,
    kBytes,
    kLine,
  };

  static Primitive Octet(uint8_t value);
  static Primitive Short(int16_t value);
  static Primitive UnsignedShort(uint16_t value);
  static Primitive Long(int32_t value);
  static Primitive UnsignedLong(uint32_t value);
  static Primitive Double(double value);
  static Primitive Float(float value);
  static Primitive Character(char value);
  static Primitive Object(KIVObject* value);
  static Primitive String(const std::string& value);
  // Holds its own reference to value.
  static Primitive TypeCodeOf(TypeCode value);
  static Primitive Bytes(const std::string& value);
  static Primitive Line(const std::string& value);

  Primitive(const Primitive& other);
  Primitive& operator=(const Primitive& other);
  ~Primitive();

  Type type() const { return type_; }
  int64_t integer() const { return integer_; }
  double real() const { return real_; }
  const std::string& text() const { return text_; }
  KIVObject* object() const { return object_; }
  TypeCode typeCode() const { return typeCode_; }

  // Same type and value (type codes compared with tcEqual, doubles exactly).
  bool operator==(const Primitive& other) const;

 private:
  explicit Primitive(Type type) : type_(type) {}

  Type type_;
  int64_t integer_ = 0;
  double real_ = 0;
  std::string text_;
  KIVObject* object_ = nullptr;
  TypeCode typeCode_ = nullptr;  // one reference held
};

// Prints "long 4", "string \"abc\"" and so on, for test failure messages.
void PrintTo(const Primitive& primitive, std::ostream* out);
std::ostream& operator<<(std::ostream& out, const Primitive& primitive);

class MemoryFileMedia : public KIVPFileMediaAbstract {
 public:
  // The primitives held, in order.
  const std::vector<Primitive>& primitives() const { return primitives_; }
  // Replaces the contents and goes to the start.
  void load(std::vector<Primitive> primitives);
  void clear();
  // From now on, after `operations` more reads or writes have succeeded, every read and
  // write raises (1, EIO) and changes nothing. max() never fails (the default).
  void failAfter(size_t operations);
  // The number of read and write calls made (failed ones included).
  size_t operationCount() const { return operations_; }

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

 private:
  bool failing(Environment* ev);
  void put(Environment* ev, const Primitive& primitive);
  // The next primitive when it has the type asked for (the position moves past it), or
  // null with the exception raised.
  const Primitive* take(Environment* ev, Primitive::Type type);

  std::vector<Primitive> primitives_;
  size_t position_ = 0;
  size_t operations_ = 0;
  size_t failAfter_ = std::numeric_limits<size_t>::max();
};

KIV_DECLARE_CLASS(MemoryFileMedia)

// A MemoryFileMedia made with kivCreateInstance and ended with kivDestroyObject.
class ScopedMemoryMedia {
 public:
  ScopedMemoryMedia();
  ScopedMemoryMedia(const ScopedMemoryMedia&) = delete;
  ScopedMemoryMedia& operator=(const ScopedMemoryMedia&) = delete;
  ~ScopedMemoryMedia();

  MemoryFileMedia* get() const { return media_; }
  MemoryFileMedia* operator->() const { return media_; }

 private:
  MemoryFileMedia* media_;
};

#endif
