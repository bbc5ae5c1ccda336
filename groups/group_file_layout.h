// The byte layout of the two group-file formats' headers and tables of contents (the
// layouts are drawn in docs/file_formats.md): what the group managers write and read, and
// what the kivp tool's scanner checks a file against. Constants only, so that the scanner
// uses them without linking the library.
#ifndef KIVP_GROUPS_GROUP_FILE_LAYOUT_H
#define KIVP_GROUPS_GROUP_FILE_LAYOUT_H

#include <cstdint>

namespace kivp_group_layout {

// Both formats: the header is the manager's class name and 20 bytes more; an entry's
// flag is 0 for a live object and kDeletedFlag for a deleted one (KIVP_TOC_DELETED).
inline constexpr int32_t kHeaderLengthPastName = 20;
inline constexpr uint16_t kDeletedFlag = 0x8000;

// Text (KIVPAscii): every line ends with a line feed and a carriage return, every number
// is "%12d". The header is "<class name> OTOC <T>"; the TOC's head is the count line, the
// last offset line and two heading lines, then one line per entry.
inline constexpr char kTextManager[] = "KIVPAscii";
inline constexpr int32_t kTextFieldWidth = 12;
inline constexpr char kTextLineEnd[] = "\n\r";
inline constexpr char kTextHeaderFormat[] = "%s OTOC %12d\n\r";
inline constexpr char kTextHeaderMarker[] = " OTOC ";
inline constexpr char kTextCountLinePrefix[] = "\n\rNumber of Persistent Objects: ";
inline constexpr char kTextLastOffsetLinePrefix[] = "Last assigned offset: ";
inline constexpr char kTextHeadingLines[] =
    "Num          flag         start        len         \n\r"
    "------------ ------------ ------------ ------------\n\r";
inline constexpr int32_t kTextCountLineLength = 46;
inline constexpr int32_t kTextLastOffsetLineLength = 36;
inline constexpr int32_t kTextHeadingLinesLength = 106;
inline constexpr int32_t kTextTocHeadLength =
    kTextCountLineLength + kTextLastOffsetLineLength + kTextHeadingLinesLength;
inline constexpr int32_t kTextEntryLength = 53;  // four fields, three blanks, the line end

static_assert(sizeof(kTextHeaderMarker) - 1 + kTextFieldWidth + 2 == kHeaderLengthPastName);
static_assert(sizeof(kTextHeadingLines) - 1 == kTextHeadingLinesLength);
static_assert(sizeof(kTextCountLinePrefix) - 1 + kTextFieldWidth + 2 == kTextCountLineLength);
static_assert(sizeof(kTextLastOffsetLinePrefix) - 1 + kTextFieldWidth + 2 ==
              kTextLastOffsetLineLength);
static_assert(4 * (kTextFieldWidth + 1) + 1 == kTextEntryLength);

// Binary (KIVPBinary): 32-bit little-endian words. The header is the name's length, the
// name, T and 12 bytes the manager does not write; the TOC's head is the count and the
// last offset, then four words per entry.
inline constexpr char kBinaryManager[] = "KIVPBinary";
inline constexpr int32_t kBinaryWordLength = 4;
inline constexpr int32_t kBinaryTocHeadLength = 2 * kBinaryWordLength;
inline constexpr int32_t kBinaryEntryLength = 4 * kBinaryWordLength;

static_assert(2 * kBinaryWordLength + 12 == kHeaderLengthPastName);

}  // namespace kivp_group_layout

#endif
