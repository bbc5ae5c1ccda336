// KIVPAscii: the text group file's own layout, the header and the table of contents as
// fixed-width text. The rest of the group file's handling reaches these through the
// method table (groups/group_file_*.cpp), and whole tables of a KIVPAscii go through its
// entry layout (groups/table_of_contents_io.cpp).
//
// Every header and TOC line ends with a line feed followed by a carriage return, and every
// number is "%12d": right-aligned in 12 characters. A line is accepted only when it is
// byte for byte what the writer makes of the numbers read from it.
#include <charconv>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

#include "framework/error_messages.h"
#include "framework/raise.h"
#include "groups/group_file_internal.h"
#include "groups/group_file_layout.h"
#include "groups/table_of_contents_layout.h"
#include "kivp/errors.h"
#include "kivp/text_file_media.h"

namespace {

// The layout's names as this file uses them.
namespace file_layout = kivp_group_layout;
constexpr int32_t kCountLineLength = file_layout::kTextCountLineLength;
constexpr int32_t kLastOffsetLineLength = file_layout::kTextLastOffsetLineLength;
constexpr int32_t kHeadingLinesLength = file_layout::kTextHeadingLinesLength;
constexpr int32_t kTocHeadLength = file_layout::kTextTocHeadLength;
constexpr int32_t kEntryLength = file_layout::kTextEntryLength;
constexpr int32_t kFieldWidth = file_layout::kTextFieldWidth;
constexpr auto& kHeaderFormat = file_layout::kTextHeaderFormat;
constexpr auto& kHeaderMarker = file_layout::kTextHeaderMarker;
constexpr auto& kCountLinePrefix = file_layout::kTextCountLinePrefix;
constexpr auto& kLastOffsetLinePrefix = file_layout::kTextLastOffsetLinePrefix;
constexpr auto& kLineEnd = file_layout::kTextLineEnd;
constexpr auto& kHeadingLines = file_layout::kTextHeadingLines;

// Reads exactly length bytes; false (nothing raised) when fewer came.
bool ReadExactly(Environment* ev, KIVPFileMediaAbstract* media, char* buffer, int32_t length) {
  int32_t before = media->kivpGetOffset(ev);
  media->kivpReadBytes(ev, buffer, length);
  if (kivEnvHasException(ev)) return false;
  int32_t after = media->kivpGetOffset(ev);
  return before >= 0 && after - before == length;
}

// A "%12d" field: blanks, an optional minus and digits, exactly as printf writes value:
// the digits fill the field's end, with no leading zero (but a lone "0") and no "-0".
bool ParseField(const char* field, int64_t low, int64_t high, int64_t* value) {
  int i = 0;
  while (i < kFieldWidth && field[i] == ' ') ++i;
  bool negative = i < kFieldWidth && field[i] == '-';
  if (negative) ++i;
  if (i == kFieldWidth) return false;
  if (field[i] == '0' && (negative || i != kFieldWidth - 1)) return false;
  int64_t parsed = 0;
  for (; i < kFieldWidth; ++i) {
    if (field[i] < '0' || field[i] > '9') return false;
    parsed = parsed * 10 + (field[i] - '0');
  }
  if (negative) parsed = -parsed;
  if (parsed < low || parsed > high) return false;
  *value = parsed;
  return true;
}

// Writes value as "%12d" does into the kFieldWidth characters at field (no terminator);
// every 32-bit value fits.
void FormatField(int64_t value, char* field) {
  char digits[24];
  std::to_chars_result end = std::to_chars(digits, digits + sizeof digits, value);
  size_t length = static_cast<size_t>(end.ptr - digits);
  std::memset(field, ' ', kFieldWidth - length);
  std::memcpy(field + kFieldWidth - length, digits, length);
}

bool ParseInt32Field(const char* field, int32_t* value) {
  int64_t parsed = 0;
  if (!ParseField(field, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(),
                  &parsed)) {
    return false;
  }
  *value = static_cast<int32_t>(parsed);
  return true;
}

// A line made of prefix, one field and the line end.
bool ParseFieldLine(const char* line, const char* prefix, int64_t low, int64_t high,
                    int64_t* value) {
  size_t prefixLength = std::strlen(prefix);
  return std::memcmp(line, prefix, prefixLength) == 0 &&
         std::memcmp(line + prefixLength + kFieldWidth, kLineEnd, 2) == 0 &&
         ParseField(line + prefixLength, low, high, value);
}

// "%12d %12u %12d %12d\n\r": num, flag, start and len.
class TextLayout final : public kivp_group_file::EntryLayout {
 public:
  int32_t EntryLength() const override { return kEntryLength; }

  bool Decode(Environment* ev, const char* line, int64_t position, TOCEntry* entry) const override {
    int32_t fields[4];
    for (int i = 0; i < 4; ++i) {
      const char* field = line + i * (kFieldWidth + 1);
      char separator = field[kFieldWidth];
      bool separatorOk =
          i < 3 ? separator == ' ' : std::memcmp(field + kFieldWidth, kLineEnd, 2) == 0;
      if (!separatorOk || !ParseInt32Field(field, &fields[i])) {
        static const char* const kFieldNames[] = {"num", "flag", "start", "len"};
        std::string what = std::string(kFieldNames[i]) + " field " +
                           kivpQuotedBytes(field, kFieldWidth) + " is not a number";
        kivpRaiseFrameworkError(ev, KIVP_ERR_DAMAGED_GROUP_FILE,
                                kivp_group_file::EntryMessage(position, what).c_str());
        return false;
      }
    }
    return kivp_group_file::EntryOfCheckedFields(ev, fields, position, entry);
  }

  void Encode(const TOCEntry& entry, char* line) const override {
    const int64_t fields[4] = {entry.num, entry.flag, entry.start, entry.len};
    for (int i = 0; i < 4; ++i) {
      char* field = line + i * (kFieldWidth + 1);
      FormatField(fields[i], field);
      if (i < 3) field[kFieldWidth] = ' ';
    }
    // The line is bytes for the file, not a C string.
    // NOLINTNEXTLINE(bugprone-not-null-terminated-result)
    std::memcpy(line + kEntryLength - 2, kLineEnd, 2);
  }
};

}  // namespace

const kivp_group_file::EntryLayout& kivp_group_file::TextEntryLayout() {
  static const TextLayout layout;
  return layout;
}

void KIVPAscii::kivpWriteTOCOffset(Environment* ev, int32_t tocOffset) {
  state_->media->kivpSeekPosition(ev, 0);
  if (kivEnvHasException(ev)) return;
  kivpGuarded(ev, [&] {
    const char* name = kivClassNameOf(this);
    std::string header(std::strlen(name) + file_layout::kHeaderLengthPastName + 1, '\0');
    int length = std::snprintf(header.data(), header.size(), kHeaderFormat, name, tocOffset);
    state_->media->kivpWriteBytes(ev, header.data(), length);
  });
}

int32_t KIVPAscii::kivpReadTOCOffset(Environment* ev) {
  state_->media->kivpSeekPosition(ev, 0);
  if (kivEnvHasException(ev)) return 0;
  int32_t length = kivpGetHeaderLength(ev);
  char header[520];
  int32_t tocOffset = 0;
  // Whether the header is laid out as this class writes it, with T in it; the class name it
  // holds goes to name. The class name is the text before the first blank, as "%s" reads it.
  std::string name;
  auto headerIsLaidOut = [&]() {
    if (length <= 0 || length > static_cast<int32_t>(sizeof header) ||
        !ReadExactly(ev, state_->media, header, length)) {
      return false;
    }
    const char* blank = static_cast<const char*>(std::memchr(header, ' ', length));
    size_t nameLength = blank != nullptr ? static_cast<size_t>(blank - header) : 0;
    name.assign(header, nameLength);
    if (nameLength == 0 || name.find_first_of("\t\n\v\f\r") != std::string::npos) return false;
    const char* rest = header + nameLength;
    size_t markerLength = sizeof(kHeaderMarker) - 1;
    return nameLength + markerLength + kFieldWidth + 2 == static_cast<size_t>(length) &&
           std::memcmp(rest, kHeaderMarker, markerLength) == 0 &&
           std::memcmp(rest + markerLength + kFieldWidth, kLineEnd, 2) == 0 &&
           ParseInt32Field(rest + markerLength, &tocOffset);
  };
  bool laidOut = headerIsLaidOut();
  if (kivEnvHasException(ev)) return 0;
  if (!laidOut || !kivpMediaFormatOk(ev, name.c_str())) {
    // Only a file that shows a group file's header has its bytes quoted.
    std::string why = laidOut ? kivp_group_file::OtherManagerMessage(name, kivClassNameOf(this))
                              : kivp_group_file::WrongHeaderMessage(kivClassNameOf(this));
    kivpRaiseFrameworkError(ev, KIVP_ERR_WRONG_GROUP_FILE, why.c_str());
    return 0;
  }
  return tocOffset;
}

void KIVPAscii::kivpWriteTOCMeta(Environment* ev, int32_t tocOffset, TOCMeta* meta) {
  if (tocOffset > 0) {
    state_->media->kivpSeekPosition(ev, tocOffset);
    if (kivEnvHasException(ev)) return;
  }
  char line[64];
  std::snprintf(line, sizeof(line), "%s%12u%s", kCountLinePrefix, meta->objectCount, kLineEnd);
  state_->media->kivpWriteBytes(ev, line, kCountLineLength);
  if (kivEnvHasException(ev)) return;
  std::snprintf(line, sizeof(line), "%s%12d%s", kLastOffsetLinePrefix, meta->lastAssignedOffset,
                kLineEnd);
  state_->media->kivpWriteBytes(ev, line, kLastOffsetLineLength);
  if (kivEnvHasException(ev)) return;
  state_->media->kivpWriteBytes(ev, kHeadingLines, kHeadingLinesLength);
}

void KIVPAscii::kivpReadTOCMeta(Environment* ev, int32_t tocOffset, TOCMeta* meta) {
  state_->media->kivpSeekPosition(ev, tocOffset);
  if (kivEnvHasException(ev)) return;
  char head[kTocHeadLength];
  if (!ReadExactly(ev, state_->media, head, kTocHeadLength)) {
    if (!kivEnvHasException(ev)) {
      kivpRaiseFrameworkError(ev, KIVP_ERR_DAMAGED_GROUP_FILE,
                              kivpAtByte("table of contents head cut short", tocOffset).c_str());
    }
    return;
  }
  int64_t count = 0;
  int64_t lastAssigned = 0;
  if (!ParseFieldLine(head, kCountLinePrefix, 0, std::numeric_limits<int32_t>::max(), &count) ||
      !ParseFieldLine(head + kCountLineLength, kLastOffsetLinePrefix,
                      std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(),
                      &lastAssigned) ||
      std::memcmp(head + kCountLineLength + kLastOffsetLineLength, kHeadingLines,
                  kHeadingLinesLength) != 0) {
    kivpRaiseFrameworkError(
        ev, KIVP_ERR_DAMAGED_GROUP_FILE,
        kivpAtByte("table of contents head " + kivpQuotedBytes(head, kCountLineLength) +
                       " is not as written",
                   tocOffset)
            .c_str());
    return;
  }
  meta->objectCount = static_cast<uint32_t>(count);
  meta->lastAssignedOffset = static_cast<int32_t>(lastAssigned);
}

void KIVPAscii::kivpWriteTOCEntry(Environment* ev, int32_t entryPosition, TOCEntry* entry) {
  if (entryPosition > 0) {
    state_->media->kivpSeekPosition(ev, entryPosition);
    if (kivEnvHasException(ev)) return;
  }
  char line[kEntryLength];
  kivp_group_file::TextEntryLayout().Encode(*entry, line);
  state_->media->kivpWriteBytes(ev, line, kEntryLength);
}

void KIVPAscii::kivpReadTOCEntry(Environment* ev, int32_t entryPosition, TOCEntry* entry) {
  if (entryPosition > 0) {
    state_->media->kivpSeekPosition(ev, entryPosition);
    if (kivEnvHasException(ev)) return;
  }
  char line[kEntryLength];
  int32_t position = state_->media->kivpGetOffset(ev);
  if (!ReadExactly(ev, state_->media, line, kEntryLength)) {
    if (!kivEnvHasException(ev)) {
      kivpRaiseFrameworkError(ev, KIVP_ERR_DAMAGED_GROUP_FILE,
                              kivp_group_file::EntryMessage(position, "cut short").c_str());
    }
    return;
  }
  kivp_group_file::TextEntryLayout().Decode(ev, line, position, entry);
}

int32_t KIVPAscii::kivpCalcTOCEntryPos(Environment*, int32_t index, int32_t tocOffset) {
  return kivp_group_file::EntryPosition(tocOffset, kTocHeadLength, kEntryLength, index);
}
