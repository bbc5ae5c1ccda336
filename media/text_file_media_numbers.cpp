// The text medium's encodings of numbers, strings and type codes: each number is decimal
// text followed by exactly one blank, a string is "%d " of its length followed by its raw
// bytes, a type code is its buffer form framed the same way.
#include <locale.h>
#include <stdlib.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "framework/error_messages.h"
#include "framework/framework_mutex.h"
#include "kiv/memory.h"
#include "kiv/owned.h"
#include "kiv/typecode_buffer.h"
#include "kivp/binary_file_media.h"
#include "kivp/errors.h"
#include "kivp/text_file_media.h"
#include "media/file_stream.h"
#include "media/media_errors.h"

namespace {

// The buffer that holds one formatted number or one token read, terminator included.
constexpr size_t kNumberBufferSize = 256;
constexpr int kDoubleDigits = 17;

bool IsCSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Leading white space, one optional sign, then decimal digits accumulated in 32 bits
// that wrap, up to the first other character; no digits give 0. "4294967295" read as a
// signed value thus gives -1, and "300" kept to 8 bits gives 44. False when the digits
// are followed by anything but white space (the blank that ends the token, or a newline
// that other writers put there): such a token is damage, not a number.
bool ConvertWrapping(const char* text, uint32_t* value) {
  while (IsCSpace(*text)) ++text;
  bool negative = false;
  if (*text == '-' || *text == '+') {
    negative = *text == '-';
    ++text;
  }
  const char* digits = text;
  uint32_t magnitude = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    magnitude = magnitude * 10u + static_cast<uint32_t>(*text - '0');
  }
  if (text != digits && !IsCSpace(*text)) return false;
  *value = negative ? 0u - magnitude : magnitude;
  return true;
}

// The "C" locale, so that number text never depends on the process's locale. Made once,
// thread-safely, and never changed.
locale_t CLocale() {
  static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return locale;
}

// The standard library's conversion; false, as for integers, when the number it read is
// followed by anything but white space.
bool ConvertDouble(const char* text, double* value) {
  locale_t locale = CLocale();
  char* end = nullptr;
  *value =
      locale != static_cast<locale_t>(nullptr) ? strtod_l(text, &end, locale) : strtod(text, &end);
  return end == text || IsCSpace(*end);
}

// Raises KIVP_ERR_DAMAGED_GROUP_FILE for token, just read, that is not a number.
void RefuseToken(KIVPAsciiMediaInterface* media, Environment* ev, const char* token) {
  size_t length = std::strlen(token);
  kivpRaiseDamageAt(ev, media->kivpGetOffset(ev) - static_cast<int64_t>(length),
                    kivpQuotedBytes(token, length) + " is not a number");
}

// Whether media is one of the library's own file media, whose kivpReadBytes is this
// class's: their string characters are read under the hold the string already has.
bool ReadsItsOwnBytes(const KIVPAsciiMediaInterface& media) {
  const std::type_info& type = typeid(media);
  return type == typeid(KIVPAsciiMediaInterface) || type == typeid(KIVPBinaryFileMedia);
}

// False, with KIVP_ERR_DAMAGED_GROUP_FILE raised, when the length bytes of a string just read into
// text hold a zero byte: no writer puts one in a string, and the C string handed out would end
// there, cutting the string short.
bool RefuseZeroByte(KIVPAsciiMediaInterface* media, Environment* ev, const char* text,
                    int32_t length) {
  const void* zero = std::memchr(text, '\0', static_cast<size_t>(length));
  if (zero == nullptr) return true;
  kivpRaiseDamageAt(ev, media->kivpGetOffset(ev) - length + (static_cast<const char*>(zero) - text),
                    "a string holding a zero byte");
  return false;
}

}  // namespace

// Tokens.

bool KIVPAsciiMediaInterface::ReadToken(Environment* ev, char* token) {
  KIVPFrameworkLock lock;  // for the whole token, so that no other reader splits it
  if (!RequireStream(ev)) return false;
  size_t length = 0;
  int64_t start = OffsetHeld();
  for (;;) {
    if (length == kNumberBufferSize - 1) {
      // No writer makes a token this long: the file is not what it should be.
      kivpRaiseDamageAt(ev, start,
                        "number " + kivpQuotedBytes(token, length) + " without its blank");
      return false;
    }
    int error = 0;
    int c = stream_->ReadByte(&error);
    if (c < 0) {
      kivpRaiseSystemError(ev, error);  // KIVP_SYSTEM_ERROR 0: end of file
      return false;
    }
    token[length++] = static_cast<char>(c);
    if (c == ' ') break;
  }
  token[length] = '\0';
  return true;
}

bool KIVPAsciiMediaInterface::ReadIntegerToken(Environment* ev, uint32_t* value) {
  char token[kNumberBufferSize];
  if (!ReadToken(ev, token)) return false;
  if (ConvertWrapping(token, value)) return true;
  RefuseToken(this, ev, token);
  return false;
}

bool KIVPAsciiMediaInterface::ReadDoubleToken(Environment* ev, double* value) {
  char token[kNumberBufferSize];
  if (!ReadToken(ev, token)) return false;
  if (ConvertDouble(token, value)) return true;
  RefuseToken(this, ev, token);
  return false;
}

// Writing numbers.

void KIVPAsciiMediaInterface::WriteText(Environment* ev, const char* text, int32_t length) {
  // A subclass that replaces kivpWriteBytes sees every transfer, as it always did.
  if (typeid(*this) != typeid(KIVPAsciiMediaInterface)) {
    kivpWriteBytes(ev, text, length);
    return;
  }
  KIVPFrameworkLock lock;
  WriteBytesHeld(ev, text, length);
}

void KIVPAsciiMediaInterface::WriteDecimal(Environment* ev, int64_t value) {
  // The text "%d " or "%u " gives: std::to_chars writes the same digits.
  char buffer[32];
  std::to_chars_result end = std::to_chars(buffer, buffer + sizeof buffer - 1, value);
  *end.ptr = ' ';
  WriteText(ev, buffer, static_cast<int32_t>(end.ptr + 1 - buffer));
}

void KIVPAsciiMediaInterface::kivpWriteOctet(Environment* ev, uint8_t value) {
  WriteDecimal(ev, value);
}

void KIVPAsciiMediaInterface::kivpWriteShort(Environment* ev, int16_t value) {
  WriteDecimal(ev, value);
}

void KIVPAsciiMediaInterface::kivpWriteUnsignedShort(Environment* ev, uint16_t value) {
  WriteDecimal(ev, value);
}

void KIVPAsciiMediaInterface::kivpWriteLong(Environment* ev, int32_t value) {
  WriteDecimal(ev, value);
}

void KIVPAsciiMediaInterface::kivpWriteUnsignedLong(Environment* ev, uint32_t value) {
  WriteDecimal(ev, value);
}

void KIVPAsciiMediaInterface::kivpWriteDouble(Environment* ev, double value) {
  // What "%.17e " gives in the "C" locale, whatever the process's locale is.
  char buffer[kNumberBufferSize];
  std::to_chars_result end = std::to_chars(buffer, buffer + sizeof buffer - 1, value,
                                           std::chars_format::scientific, kDoubleDigits);
  *end.ptr = ' ';
  WriteText(ev, buffer, static_cast<int32_t>(end.ptr + 1 - buffer));
}

void KIVPAsciiMediaInterface::kivpWriteFloat(Environment* ev, float value) {
  KIVPAsciiMediaInterface::kivpWriteDouble(ev, static_cast<double>(value));
}

// Reading numbers: the out value changes only when the token was read.

void KIVPAsciiMediaInterface::kivpReadOctet(Environment* ev, uint8_t* value) {
  uint32_t bits;
  if (kivpRequireArgument(ev, value) && ReadIntegerToken(ev, &bits))
    *value = static_cast<uint8_t>(bits);
}

void KIVPAsciiMediaInterface::kivpReadShort(Environment* ev, int16_t* value) {
  uint32_t bits;
  if (kivpRequireArgument(ev, value) && ReadIntegerToken(ev, &bits))
    *value = static_cast<int16_t>(bits);
}

void KIVPAsciiMediaInterface::kivpReadUnsignedShort(Environment* ev, uint16_t* value) {
  uint32_t bits;
  if (kivpRequireArgument(ev, value) && ReadIntegerToken(ev, &bits))
    *value = static_cast<uint16_t>(bits);
}

void KIVPAsciiMediaInterface::kivpReadLong(Environment* ev, int32_t* value) {
  uint32_t bits;
  if (kivpRequireArgument(ev, value) && ReadIntegerToken(ev, &bits))
    *value = static_cast<int32_t>(bits);
}

void KIVPAsciiMediaInterface::kivpReadUnsignedLong(Environment* ev, uint32_t* value) {
  uint32_t bits;
  if (kivpRequireArgument(ev, value) && ReadIntegerToken(ev, &bits)) *value = bits;
}

void KIVPAsciiMediaInterface::kivpReadDouble(Environment* ev, double* value) {
  double number;
  if (kivpRequireArgument(ev, value) && ReadDoubleToken(ev, &number)) *value = number;
}

void KIVPAsciiMediaInterface::kivpReadFloat(Environment* ev, float* value) {
  double number;
  if (kivpRequireArgument(ev, value) && ReadDoubleToken(ev, &number))
    *value = static_cast<float>(number);
}

// Strings.

void KIVPAsciiMediaInterface::kivpWriteString(Environment* ev, const char* value) {
  // A null string is written as the empty one, so that the reader gets a string back.
  const char* text = value != nullptr ? value : "";
  size_t length = std::strlen(text);
  char prefix[kNumberBufferSize];
  if (length > static_cast<size_t>(std::numeric_limits<int32_t>::max()) - sizeof prefix) {
    kivpRaiseSystemError(ev, EOVERFLOW);
    return;
  }
  std::to_chars_result end = std::to_chars(prefix, prefix + sizeof prefix - 1, length);
  *end.ptr = ' ';
  size_t prefixLength = static_cast<size_t>(end.ptr + 1 - prefix);
  // One write for the whole string; a short one is put together in place.
  if (prefixLength + length <= sizeof prefix) {
    // Bytes for the file, not a C string.
    // NOLINTNEXTLINE(bugprone-not-null-terminated-result)
    std::memcpy(prefix + prefixLength, text, length);
    WriteText(ev, prefix, static_cast<int32_t>(prefixLength + length));
    return;
  }
  kivpGuarded(ev, [&] {
    std::string record;
    record.reserve(prefixLength + length);
    record.append(prefix, prefixLength).append(text, length);
    kivpWriteBytes(ev, record.data(), static_cast<int32_t>(record.size()));
  });
}

bool KIVPAsciiMediaInterface::ReadStringLength(Environment* ev, int32_t* length) {
  int32_t stored = 0;
  kivpReadLong(ev, &stored);
  if (kivEnvHasException(ev) || !kivpCheckStoredLength(ev, stored)) return false;
  *length = stored;
  return true;
}

template <typename Room>
bool KIVPAsciiMediaInterface::ReadStringWith(Environment* ev, Room room) {
  KIVPFrameworkLock lock;
  int32_t length = 0;
  if (!ReadStringLength(ev, &length)) return false;
  char* text = room(length);
  if (text == nullptr) return false;
  if (ReadsItsOwnBytes(*this)) {
    ReadBytesHeld(ev, text, length);
  } else {
    kivpReadBytes(ev, text, length);
  }
  return !kivEnvHasException(ev) && RefuseZeroByte(this, ev, text, length);
}

void KIVPAsciiMediaInterface::kivpReadString(Environment* ev, char** value) {
  if (!kivpRequireArgument(ev, value)) return;
  KIVOwnedMemory<char> text;
  bool read = ReadStringWith(ev, [&](int32_t length) -> char* {
    text.reset(static_cast<char*>(kivMemAllocZeroed(static_cast<size_t>(length) + 1, 1)));
    if (text == nullptr) kivpRaiseOutOfMemory(ev);
    return text.get();
  });
  // Nothing is handed out when the bytes could not be read.
  if (read) *value = text.release();
}

void KIVPAsciiMediaInterface::kivpReadStringInto(Environment* ev, std::string* text) {
  if (!kivpRequireArgument(ev, text)) return;
  ReadStringWith(ev, [&](int32_t length) -> char* {
    bool made = kivpGuarded(ev, false, [&] {
      text->assign(static_cast<size_t>(length), '\0');
      return true;
    });
    return made ? text->data() : nullptr;
  });
}

void KIVPAsciiMediaInterface::kivpReadStringToBuffer(Environment* ev, char* buffer, int32_t size) {
  if (buffer == nullptr || size < 1) {
    kivpRaiseSystemError(ev, EINVAL);
    return;
  }
  KIVPFrameworkLock lock;  // once for the length and the characters
  int32_t length = 0;
  if (!ReadStringLength(ev, &length)) return;
  // A string cut to fit leaves its other characters unread: the next read starts there.
  if (size - 1 < length) length = size - 1;
  std::memset(buffer, 0, static_cast<size_t>(length));
  kivpReadBytes(ev, buffer, length);
  if (!kivEnvHasException(ev)) RefuseZeroByte(this, ev, buffer, length);
  buffer[length] = '\0';
}

// Type codes.

void KIVPAsciiMediaInterface::kivpWriteTypeCode(Environment* ev, TypeCode typeCode) {
  int32_t size = getTypeCodeBufSize(typeCode, ev);
  if (kivEnvHasException(ev)) return;
  kivpGuarded(ev, [&] {
    std::vector<unsigned char> buffer(static_cast<size_t>(size));
    putTypeCodeInBuf(typeCode, ev, buffer.data(), size);
    if (kivEnvHasException(ev)) return;
    kivpWriteLong(ev, size);
    if (kivEnvHasException(ev)) return;
    kivpWriteBytes(ev, buffer.data(), size);
  });
}

void KIVPAsciiMediaInterface::kivpReadTypeCode(Environment* ev, TypeCode* typeCode) {
  if (!kivpRequireArgument(ev, typeCode)) return;
  *typeCode = nullptr;
  int32_t size = 0;
  kivpReadLong(ev, &size);
  if (kivEnvHasException(ev) || !kivpCheckStoredLength(ev, size)) return;
  kivpGuarded(ev, [&] {
    std::vector<unsigned char> buffer(static_cast<size_t>(size));
    kivpReadBytes(ev, buffer.data(), size);
    if (kivEnvHasException(ev)) return;
    TypeCode rebuilt = nullptr;
    if (getTypeCodeFromBuf(ev, buffer.data(), size, &rebuilt) == 0) {
      if (!kivEnvHasException(ev)) {
        kivpRaiseFrameworkError(ev, KIVP_ERR_BAD_STORED_TYPE_CODE,
                                kivpAtByte("stored type code of " + std::to_string(size) + " bytes",
                                           kivpGetOffset(ev) - size)
                                    .c_str());
      }
      return;
    }
    *typeCode = rebuilt;
  });
}
