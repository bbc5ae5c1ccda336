// The binary medium's encodings of numbers and string lengths. Writes build the little-endian
// bytes from the value by arithmetic, so the file is the same on every host; reads put the
// bytes read over the variable's own bytes arranged little-endian, so that a short read
// changes exactly the bytes it got.
#include "kivp/binary_file_media.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <limits>
#include <typeinfo>

#include "framework/framework_mutex.h"
#include "kivp/errors.h"
#include "media/media_errors.h"

static_assert(std::numeric_limits<double>::is_iec559 && sizeof(double) == 8,
              "doubles are stored as IEEE 754 double precision");
static_assert(std::numeric_limits<float>::is_iec559 && sizeof(float) == 4,
              "floats are stored as IEEE 754 single precision");
static_assert(std::endian::native == std::endian::little || std::endian::native == std::endian::big,
              "hosts of mixed byte order are not supported");

namespace {

constexpr int kLongWidth = 4;

// A string of up to this many characters goes out with its length in one transfer.
constexpr size_t kShortString = 252;

// Turns a variable's bytes into little-endian order and back (the same permutation).
void ArrangeLittleEndian(unsigned char* bytes, size_t size) {
  if constexpr (std::endian::native == std::endian::big) std::reverse(bytes, bytes + size);
}

// The width bytes of bits, least significant first.
void PutLittleEndian(unsigned char* bytes, uint64_t bits, int width) {
  for (int i = 0; i < width; ++i) bytes[i] = static_cast<unsigned char>(bits >> (8 * i));
}

}  // namespace

bool KIVPBinaryFileMedia::TransfersAreOwn() const {
  return typeid(*this) == typeid(KIVPBinaryFileMedia);
}

void KIVPBinaryFileMedia::ReadTransfer(Environment* ev, void* bytes, int32_t length) {
  if (!TransfersAreOwn()) {
    kivpReadBytes(ev, bytes, length);
    return;
  }
  KIVPFrameworkLock lock;
  ReadBytesHeld(ev, bytes, length);
}

void KIVPBinaryFileMedia::WriteTransfer(Environment* ev, const void* bytes, int32_t length) {
  if (!TransfersAreOwn()) {
    kivpWriteBytes(ev, bytes, length);
    return;
  }
  KIVPFrameworkLock lock;
  WriteBytesHeld(ev, bytes, length);
}

void KIVPBinaryFileMedia::WriteLittleEndian(Environment* ev, uint64_t bits, int width) {
  unsigned char bytes[sizeof(uint64_t)];
  PutLittleEndian(bytes, bits, width);
  WriteTransfer(ev, bytes, width);
}

template <typename T>
bool KIVPBinaryFileMedia::ReadLittleEndian(Environment* ev, T* value, bool ownAndHeld) {
  if (value == nullptr) {
    kivpRaiseSystemError(ev, EINVAL);
    return false;
  }
  unsigned char bytes[sizeof(T)];
  std::memcpy(bytes, value, sizeof(T));
  ArrangeLittleEndian(bytes, sizeof(T));
  if (ownAndHeld) {
    kivpExpectFrameworkMutexHeld();
    ReadBytesHeld(ev, bytes, static_cast<int32_t>(sizeof(T)));
  } else {
    ReadTransfer(ev, bytes, static_cast<int32_t>(sizeof(T)));
  }
  if (kivEnvHasException(ev)) return false;
  ArrangeLittleEndian(bytes, sizeof(T));
  std::memcpy(value, bytes, sizeof(T));
  return true;
}

// Writing numbers.

void KIVPBinaryFileMedia::kivpWriteOctet(Environment* ev, uint8_t value) {
  WriteLittleEndian(ev, value, 1);
}

void KIVPBinaryFileMedia::kivpWriteShort(Environment* ev, int16_t value) {
  WriteLittleEndian(ev, static_cast<uint16_t>(value), 2);
}

void KIVPBinaryFileMedia::kivpWriteUnsignedShort(Environment* ev, uint16_t value) {
  WriteLittleEndian(ev, value, 2);
}

void KIVPBinaryFileMedia::kivpWriteLong(Environment* ev, int32_t value) {
  WriteLittleEndian(ev, static_cast<uint32_t>(value), kLongWidth);
}

void KIVPBinaryFileMedia::kivpWriteUnsignedLong(Environment* ev, uint32_t value) {
  WriteLittleEndian(ev, value, kLongWidth);
}

void KIVPBinaryFileMedia::kivpWriteDouble(Environment* ev, double value) {
  WriteLittleEndian(ev, std::bit_cast<uint64_t>(value), 8);
}

void KIVPBinaryFileMedia::kivpWriteFloat(Environment* ev, float value) {
  WriteLittleEndian(ev, std::bit_cast<uint32_t>(value), 4);
}

// Reading numbers.

void KIVPBinaryFileMedia::kivpReadOctet(Environment* ev, uint8_t* value) {
  ReadLittleEndian(ev, value);
}

void KIVPBinaryFileMedia::kivpReadShort(Environment* ev, int16_t* value) {
  ReadLittleEndian(ev, value);
}

void KIVPBinaryFileMedia::kivpReadUnsignedShort(Environment* ev, uint16_t* value) {
  ReadLittleEndian(ev, value);
}

void KIVPBinaryFileMedia::kivpReadLong(Environment* ev, int32_t* value) {
  ReadLittleEndian(ev, value);
}

void KIVPBinaryFileMedia::kivpReadUnsignedLong(Environment* ev, uint32_t* value) {
  ReadLittleEndian(ev, value);
}

void KIVPBinaryFileMedia::kivpReadDouble(Environment* ev, double* value) {
  ReadLittleEndian(ev, value);
}

void KIVPBinaryFileMedia::kivpReadFloat(Environment* ev, float* value) {
  ReadLittleEndian(ev, value);
}

// Strings.

void KIVPBinaryFileMedia::kivpWriteString(Environment* ev, const char* value) {
  // A null string is written as the empty one, so that the reader gets a string back.
  const char* text = value != nullptr ? value : "";
  size_t length = std::strlen(text);
  if (length > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
    kivpRaiseSystemError(ev, EOVERFLOW);
    return;
  }
  if (!TransfersAreOwn()) {
    kivpWriteLong(ev, static_cast<int32_t>(length));
    if (kivEnvHasException(ev)) return;
    kivpWriteBytes(ev, text, static_cast<int32_t>(length));
    return;
  }
  // The length and a short string's characters in one transfer, a longer one's after it.
  unsigned char record[kLongWidth + kShortString];
  PutLittleEndian(record, length, kLongWidth);
  bool whole = length <= kShortString;
  // Bytes for the file, not a C string.
  // NOLINTNEXTLINE(bugprone-not-null-terminated-result)
  if (whole) std::memcpy(record + kLongWidth, text, length);
  KIVPFrameworkLock lock;
  WriteBytesHeld(ev, record, static_cast<int32_t>(kLongWidth + (whole ? length : 0)));
  if (whole || kivEnvHasException(ev)) return;
  WriteBytesHeld(ev, text, static_cast<int32_t>(length));
}

bool KIVPBinaryFileMedia::ReadStringLength(Environment* ev, int32_t* length) {
  // Taken before the length is read, so that a length cut short by the end of the file
  // (which reads nothing more than the bytes it got) is refused even where it reads as 0.
  // Both under one hold of the framework mutex, which the string's characters share.
  KIVPFrameworkLock lock;
  bool own = TransfersAreOwn();
  int64_t remaining = own ? RemainingBytesHeld(ev) : kivpRemainingBytes(ev);
  if (kivEnvHasException(ev)) return false;
  int32_t stored = 0;
  if (own) {
    ReadLittleEndian(ev, &stored, true);
  } else {
    kivpReadLong(ev, &stored);
  }
  if (kivEnvHasException(ev)) return false;
  if (stored < 0 || stored > remaining - kLongWidth) {
    kivpRaiseDamageAt(ev, kivpGetOffset(ev) - kLongWidth,
                      kivpStoredLengthRefusal(stored, remaining - kLongWidth));
    return false;
  }
  *length = stored;
  return true;
}

KIV_DEFINE_CLASS(KIVPBinaryFileMedia, KIVPAsciiMediaInterfaceNewClass(2, 1), nullptr)
