// Names and messages made safe to print. Everything the tool prints that a file brought
// along (file names, class and attribute names, id strings, the library's messages) may
// hold any byte: a newline would forge a line of output, an escape sequence would reach
// the terminal, and bytes that are not UTF-8 would not survive a JSON string.
#ifndef KIVP_TOOLS_PRINTABLE_TEXT_H
#define KIVP_TOOLS_PRINTABLE_TEXT_H

#include <string>
#include <string_view>

namespace kivp_tool {

// Whether text is well-formed UTF-8 (no overlong forms, no surrogates, nothing above
// U+10FFFF).
bool IsUtf8(std::string_view text);

// text for a line of text output: each byte of a control character (C0, DEL, C1), of a
// character that changes the direction or the lines of the text around it (U+200E,
// U+200F, U+2028 to U+202E, U+2066 to U+2069), and each byte that is no part of a UTF-8
// character written as \xNN; every other character as it is.
std::string Printable(std::string_view text);

// text with each byte that is no part of a UTF-8 character written as \xNN and every
// character as it is: the shown form of a JSON string whose bytes are not UTF-8.
std::string Utf8Shown(std::string_view text);

// The bytes in base64 (RFC 4648, with padding).
std::string Base64(std::string_view bytes);

}  // namespace kivp_tool

#endif
