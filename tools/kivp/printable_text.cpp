/*
 * Decodes text one UTF-8 character at a time and writes as \xNN whatever may not be shown.
 * CharacterAt does the decoding for the two escaping functions and for IsUtf8; Escaped walks the
 * text and asks a predicate which well-formed characters to keep. Base64 stands apart and takes
 * bytes without decoding them.
 */
#include "printable_text.h"

#include <fmt/format.h>

#include <cstdint>

namespace kivp_tool {
namespace {

// The length of the UTF-8 character at text[at] and its code point, or 0 when the bytes
// there are no well-formed character.
size_t CharacterAt(std::string_view text, size_t at, uint32_t* codePoint) {
  auto byte = [&](size_t i) { return static_cast<uint8_t>(text[at + i]); };
  uint8_t lead = byte(0);
  if (lead < 0x80) {
    *codePoint = lead;
    return 1;
  }
  size_t length = 0;
  uint32_t value = 0;
  // The smallest code point that needs this many bytes. The bytes C0 80 decode to 0, below 0x80,
  // and are refused as an overlong form.
  uint32_t least = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 2;
    value = lead & 0x1Fu;
    least = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    value = lead & 0x0Fu;
    least = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    value = lead & 0x07u;
    least = 0x10000;
  } else {
    return 0;
  }
  if (text.size() - at < length) return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    // Each further byte adds six bits: C3 A9 gives 3 << 6 | 0x29, which is 0xE9.
    value = value << 6 | (byte(i) & 0x3Fu);
  }
  if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  *codePoint = value;
  return length;
}

bool Unprintable(uint32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x200E || c == 0x200F ||
         (c >= 0x2028 && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// text with the bytes of each character that keep says no to written as \xNN.
template <typename Keep>
std::string Escaped(std::string_view text, Keep keep) {
  std::string out;
  out.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    uint32_t c = 0;
    size_t length = CharacterAt(text, at, &c);
    if (length != 0 && keep(c)) {
      out.append(text.substr(at, length));
      at += length;
      continue;
    }
    // A malformed byte is escaped alone and decoding resumes right behind it, so a good character
    // after a stray byte survives. A well-formed but unwanted character is escaped whole: U+2028
    // becomes \xe2\x80\xa8.
    for (size_t i = 0; i < (length == 0 ? 1 : length); ++i) {
      out += fmt::format("\\x{:02x}", static_cast<uint8_t>(text[at + i]));
    }
    at += length == 0 ? 1 : length;
  }
  return out;
}

}  // namespace

bool IsUtf8(std::string_view text) {
  for (size_t at = 0; at < text.size();) {
    uint32_t c = 0;
    size_t length = CharacterAt(text, at, &c);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

std::string Printable(std::string_view text) {
  // Escapes are plain ASCII, so a second pass over the result changes nothing.
  return Escaped(text, [](uint32_t c) { return !Unprintable(c); });
}

std::string Utf8Shown(std::string_view text) {
  return Escaped(text, [](uint32_t) { return true; });
}

std::string Base64(std::string_view bytes) {
  static constexpr char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (size_t at = 0; at < bytes.size(); at += 3) {
    size_t left = bytes.size() - at;
    // Three bytes make 24 bits, cut into four digits. Missing bytes count as zero and their digits
    // become "=": "Ma" gives "TWE=".
    uint32_t group = static_cast<uint32_t>(static_cast<uint8_t>(bytes[at])) << 16;
    if (left > 1) group |= static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 1])) << 8;
    if (left > 2) group |= static_cast<uint8_t>(bytes[at + 2]);
    out += kDigits[group >> 18 & 63];
    out += kDigits[group >> 12 & 63];
    out += left > 1 ? kDigits[group >> 6 & 63] : '=';
    out += left > 2 ? kDigits[group & 63] : '=';
  }
  return out;
}

}  // namespace kivp_tool
