// KIVPAscii: the header and the table of contents as fixed-width text, and the checked
// reading of a file's table that every operation starts from.
//
// Every header and TOC line ends with a line feed followed by a carriage return, and every
// number is "%12d": right-aligned in 12 characters. A line is accepted only when it is
// byte for byte what the writer makes of the numbers read from it.
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>

#include "groups/ascii_group_mgr_internal.h"
#include "groups/table_of_contents_check.h"
#include "kivp/ascii_media_interface.h"
#include "kivp/errors.h"

namespace {

// 2 for the leading line end, 30 for the text, 12 for the number and 2 for the closing line end.
// The last offset line is 22 + 12 + 2 = 36.
constexpr int32_t kCountLineLength = 46;
constexpr int32_t kLastOffsetLineLength = 36;
constexpr int32_t kHeadingLinesLength = 106;
constexpr int32_t kTocHeadLength = kCountLineLength + kLastOffsetLineLength + kHeadingLinesLength;
// Four fields of 12, three blanks between them and the line end: 48 + 3 + 2.
constexpr int32_t kEntryLength = 53;
constexpr int32_t kFieldWidth = 12;

constexpr char kHeaderFormat[] = "%s OTOC %12d\n\r";
constexpr char kHeaderMarker[] = " OTOC ";
constexpr char kCountLinePrefix[] = "\n\rNumber of Persistent Objects: ";
constexpr char kLastOffsetLinePrefix[] = "Last assigned offset: ";
constexpr char kLineEnd[] = "\n\r";
constexpr char kHeadingLines[] =
    "Num          flag         start        len         \n\r"
    "------------ ------------ ------------ ------------\n\r";
// Positions in the TOC are calculated from these lengths and not searched for, so a text changed
// without its length must stop the build.
static_assert(sizeof(kHeadingLines) - 1 == kHeadingLinesLength);
static_assert(sizeof(kCountLinePrefix) - 1 + kFieldWidth + 2 == kCountLineLength);
static_assert(sizeof(kLastOffsetLinePrefix) - 1 + kFieldWidth + 2 == kLastOffsetLineLength);

// The 0 lets a function returning a number raise and return in one statement. Callers have to look
// at the exception, not at the 0.
int32_t Raise(Environment* ev, int32_t code) {
  kivpRaiseException(ev, KIVP_FRAMEWORK_ERROR, code);
  return 0;
}

// Reads exactly length bytes; false (nothing raised) when fewer came.
bool ReadExactly(Environment* ev, KIVPFileMediaAbstract* media, char* buffer, int32_t length) {
  // The count of bytes read is taken from how far the medium's offset moved. A false result covers
  // both a raised exception and a short read, so callers ask kivEnvHasException before raising
  // their own code.
  int32_t before = media->kivpGetOffset(ev);
  media->kivpReadBytes(ev, buffer, length);
  if (kivEnvHasException(ev)) return false;
  int32_t after = media->kivpGetOffset(ev);
  return before >= 0 && after - before == length;
}

// A "%12d" field: blanks, an optional minus and digits, exactly as printf writes value:
// the digits fill the field's end, with no leading zero (but a lone "0") and no "-0".
bool ParseField(const char* field, int64_t low, int64_t high, int64_t* value) {
  // For "        1234" the blanks end at index 8 and the digits build 1, 12, 123, 1234. A field of
  // blanks alone, or one ending in a minus, leaves no digit and is refused.
  int i = 0;
  while (i < kFieldWidth && field[i] == ' ') ++i;
  bool negative = i < kFieldWidth && field[i] == '-';
  if (negative) ++i;
  if (i == kFieldWidth) return false;
  // A leading 0 is accepted in the last column alone and without a minus, so "000000001234" and
  // "-0" fail although their value is clear.
  if (field[i] == '0' && (negative || i != kFieldWidth - 1)) return false;
  // At most 12 digits can follow, so the 64-bit sum cannot overflow; the limits are applied once
  // the sign is known.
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
  // The text may have at most 12 characters, otherwise the blank count would wrap around. The
  // longest 32-bit value, -2147483648, has 11. For 59 this writes ten blanks and then the two
  // digits.
  char digits[24];
  std::to_chars_result end = std::to_chars(digits, digits + sizeof digits, value);
  size_t length = static_cast<size_t>(end.ptr - digits);
  std::memset(field, ' ', kFieldWidth - length);
  std::memcpy(field + kFieldWidth - length, digits, length);
}

bool ParseInt32Field(const char* field, int32_t* value) {
  // Parsed into a local first, so the caller's value stays as it was when the field is refused.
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
  // The line must hold the prefix, 12 field characters and 2 more; no length is passed, so the
  // caller has to have read the whole line already.
  size_t prefixLength = std::strlen(prefix);
  return std::memcmp(line, prefix, prefixLength) == 0 &&
         std::memcmp(line + prefixLength + kFieldWidth, kLineEnd, 2) == 0 &&
         ParseField(line + prefixLength, low, high, value);
}

}  // namespace

void KIVPAscii::kivpWriteTOCOffset(Environment* ev, int32_t tocOffset) {
  media_->kivpSeekPosition(ev, 0);
  if (kivEnvHasException(ev)) return;
  try {
    const char* name = kivClassNameOf(this);
    // 21 is the marker's 6, the number's 12, the line end's 2 and one for the terminator that
    // snprintf adds. The terminator is not written to the file, as length does not count it.
    std::string header(std::strlen(name) + 21, '\0');
    int length = std::snprintf(header.data(), header.size(), kHeaderFormat, name, tocOffset);
    media_->kivpWriteBytes(ev, header.data(), length);
  } catch (const std::bad_alloc&) {
    kivpRaiseException(ev, KIVP_SYSTEM_ERROR, ENOMEM);
  }
}

int32_t KIVPAscii::kivpReadTOCOffset(Environment* ev) {
  media_->kivpSeekPosition(ev, 0);
  if (kivEnvHasException(ev)) return 0;
  int32_t length = kivpGetHeaderLength(ev);
  // The upper limit is the size of the buffer below, so the read cannot run past it.
  if (length <= 0 || length > 520) return Raise(ev, KIVP_ERR_WRONG_GROUP_FILE);
  char header[520];
  if (!ReadExactly(ev, media_, header, length)) {
    if (kivEnvHasException(ev)) return 0;
    return Raise(ev, KIVP_ERR_WRONG_GROUP_FILE);
  }
  // The class name is the text before the first blank, as "%s" reads it.
  const char* blank = static_cast<const char*>(std::memchr(header, ' ', length));
  size_t nameLength = blank != nullptr ? static_cast<size_t>(blank - header) : 0;
  std::string name(header, nameLength);
  // "%s" would also stop at these characters, so a name containing one is not the name a writer
  // could have put there. kivpMediaFormatOk then decides whether this manager takes files of that
  // class.
  if (nameLength == 0 || name.find_first_of("\t\n\v\f\r") != std::string::npos ||
      !kivpMediaFormatOk(ev, name.c_str())) {
    return Raise(ev, KIVP_ERR_WRONG_GROUP_FILE);
  }
  const char* rest = header + nameLength;
  size_t markerLength = sizeof(kHeaderMarker) - 1;
  int32_t tocOffset = 0;
  // The length comparison must stay first: it ensures that marker, number and line end lie inside
  // the bytes read before the later conditions look at them. For KIVPAscii it is 9 + 6 + 12 + 2 =
  // 29.
  if (nameLength + markerLength + kFieldWidth + 2 != static_cast<size_t>(length) ||
      std::memcmp(rest, kHeaderMarker, markerLength) != 0 ||
      std::memcmp(rest + markerLength + kFieldWidth, kLineEnd, 2) != 0 ||
      !ParseInt32Field(rest + markerLength, &tocOffset)) {
    return Raise(ev, KIVP_ERR_WRONG_GROUP_FILE);
  }
  return tocOffset;
}

void KIVPAscii::kivpWriteTOCMeta(Environment* ev, int32_t tocOffset, TOCMeta* meta) {
  // With 0 or a negative offset the head goes to the medium's current position, which lets a store
  // write it straight behind the last record.
  if (tocOffset > 0) {
    media_->kivpSeekPosition(ev, tocOffset);
    if (kivEnvHasException(ev)) return;
  }
  char line[64];
  std::snprintf(line, sizeof(line), "%s%12u%s", kCountLinePrefix, meta->objectCount, kLineEnd);
  media_->kivpWriteBytes(ev, line, kCountLineLength);
  if (kivEnvHasException(ev)) return;
  std::snprintf(line, sizeof(line), "%s%12d%s", kLastOffsetLinePrefix, meta->lastAssignedOffset,
                kLineEnd);
  media_->kivpWriteBytes(ev, line, kLastOffsetLineLength);
  if (kivEnvHasException(ev)) return;
  media_->kivpWriteBytes(ev, kHeadingLines, kHeadingLinesLength);
}

void KIVPAscii::kivpReadTOCMeta(Environment* ev, int32_t tocOffset, TOCMeta* meta) {
  media_->kivpSeekPosition(ev, tocOffset);
  if (kivEnvHasException(ev)) return;
  // The whole head is read at once and compared in full, headings included. The meta is filled in
  // at the end, so a refused head leaves the caller's values alone.
  char head[kTocHeadLength];
  if (!ReadExactly(ev, media_, head, kTocHeadLength)) {
    if (!kivEnvHasException(ev)) Raise(ev, KIVP_ERR_DAMAGED_GROUP_FILE);
    return;
  }
  int64_t count = 0;
  int64_t lastAssigned = 0;
  // The count is limited to the signed 32-bit range although it is stored unsigned, because
  // entries are later addressed with an int32_t index.
  if (!ParseFieldLine(head, kCountLinePrefix, 0, std::numeric_limits<int32_t>::max(), &count) ||
      !ParseFieldLine(head + kCountLineLength, kLastOffsetLinePrefix,
                      std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(),
                      &lastAssigned) ||
      std::memcmp(head + kCountLineLength + kLastOffsetLineLength, kHeadingLines,
                  kHeadingLinesLength) != 0) {
    Raise(ev, KIVP_ERR_DAMAGED_GROUP_FILE);
    return;
  }
  meta->objectCount = static_cast<uint32_t>(count);
  meta->lastAssignedOffset = static_cast<int32_t>(lastAssigned);
}

void KIVPAscii::kivpWriteTOCEntry(Environment* ev, int32_t entryPosition, TOCEntry* entry) {
  if (entryPosition > 0) {
    media_->kivpSeekPosition(ev, entryPosition);
    if (kivEnvHasException(ev)) return;
  }
  // "%12d %12u %12d %12d\n\r"
  char line[kEntryLength];
  const int64_t fields[4] = {entry->num, entry->flag, entry->start, entry->len};
  for (int i = 0; i < 4; ++i) {
    // The fields start at 0, 13, 26 and 39; the fourth ends at 51, where the line end takes the
    // place of the blank.
    char* field = line + i * (kFieldWidth + 1);
    FormatField(fields[i], field);
    if (i < 3) field[kFieldWidth] = ' ';
  }
  std::memcpy(line + kEntryLength - 2, kLineEnd, 2);
  media_->kivpWriteBytes(ev, line, kEntryLength);
}

void KIVPAscii::kivpReadTOCEntry(Environment* ev, int32_t entryPosition, TOCEntry* entry) {
  if (entryPosition > 0) {
    media_->kivpSeekPosition(ev, entryPosition);
    if (kivEnvHasException(ev)) return;
  }
  char line[kEntryLength];
  if (!ReadExactly(ev, media_, line, kEntryLength)) {
    if (!kivEnvHasException(ev)) Raise(ev, KIVP_ERR_DAMAGED_GROUP_FILE);
    return;
  }
  // The flag is read as a full 32-bit number too, so a value too large for its 16 bits is seen and
  // refused below instead of being cut to a valid one.
  int32_t fields[4];
  for (int i = 0; i < 4; ++i) {
    const char* field = line + i * (kFieldWidth + 1);
    char separator = field[kFieldWidth];
    bool separatorOk =
        i < 3 ? separator == ' ' : std::memcmp(field + kFieldWidth, kLineEnd, 2) == 0;
    if (!separatorOk || !ParseInt32Field(field, &fields[i])) {
      Raise(ev, KIVP_ERR_DAMAGED_GROUP_FILE);
      return;
    }
  }
  // No writer makes a flag other than live or deleted: a torn or changed one is damage.
  if (fields[1] != 0 && fields[1] != KIVP_TOC_DELETED) {
    Raise(ev, KIVP_ERR_DAMAGED_GROUP_FILE);
    return;
  }
  // Reached after all four fields have passed, so a damaged line does not leave a half-filled
  // entry.
  entry->num = fields[0];
  entry->flag = static_cast<uint16_t>(fields[1]);
  entry->start = fields[2];
  entry->len = fields[3];
}

int32_t KIVPAscii::kivpCalcTOCEntryPos(Environment*, int32_t index, int32_t tocOffset) {
  // Calculated in 64 bits and capped at the largest int32_t instead of wrapping to a negative
  // position. ReadFileTable meets the cap as a position beyond the file or as an entry length of
  // 0, and refuses both.
  int64_t position =
      static_cast<int64_t>(tocOffset) + kTocHeadLength + static_cast<int64_t>(kEntryLength) * index;
  if (position > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(position);
}

const KIVPAscii::FileTable* KIVPAscii::KeptTable() {
  // The kept table counts only while the medium reports the content version it was read under;
  // version 0 matches nothing. The pointer still belongs to the manager and ends with
  // ForgetKeptTable.
  if (keptTable_ == nullptr || media_ == nullptr) return nullptr;
  uint64_t version = media_->kivpContentVersion();
  return version != 0 && version == keptVersion_ ? keptTable_ : nullptr;
}

void KIVPAscii::ForgetKeptTable() {
  delete keptTable_;
  keptTable_ = nullptr;
  keptVersion_ = 0;
}

bool KIVPAscii::KeptEntryAt(int32_t entryPosition, TOCEntry* entry) {
  const FileTable* kept = KeptTable();
  if (kept == nullptr) return false;
  // Turns a file position back into an index. With the TOC at 95 and a head of 188, position 336
  // gives the distance 53 and so index 1. A position inside an entry leaves a remainder and is
  // refused.
  int64_t distance = static_cast<int64_t>(entryPosition) - kept->tocOffset - kept->headLength;
  if (distance < 0 || distance % kept->entryLength != 0) return false;
  int64_t index = distance / kept->entryLength;
  if (index >= static_cast<int64_t>(kept->entries.size())) return false;
  *entry = kept->entries[static_cast<size_t>(index)];
  return true;
}

bool KIVPAscii::ReadFileTable(Environment* ev, FileTable* table, bool withEntries) {
  // The same bytes give the same table: what was checked once is not read again.
  if (const FileTable* kept = withEntries ? KeptTable() : nullptr) {
    *table = *kept;
    return true;
  }
  // The checks build on one another: size, header, TOC offset, head, count, entries. Each step
  // relies on limits proved by the ones before, so their order matters. A false result comes with
  // a raised exception.
  table->size = CurrentFileSize(ev);
  if (table->size < 0) return false;
  // The state of a table without objects: -1 lies below 0, the offset a first object can have.
  table->meta = {0, -1};
  table->entries.clear();
  if (table->size == 0) {
    // No store leaves a group file empty: this one lost what it held. Its header is read
    // at the end of the file.
    kivpRaiseException(ev, KIVP_SYSTEM_ERROR, 0);
    return false;
  }
  int32_t headerLength = kivpGetHeaderLength(ev);
  if (table->size < headerLength) {
    Raise(ev, KIVP_ERR_WRONG_GROUP_FILE);
    return false;
  }
  int32_t tocOffset = kivpReadTOCOffset(ev);
  if (kivEnvHasException(ev)) return false;
  // The TOC cannot start inside the header or behind the end of the file. Records lie between the
  // two, so a TOC directly behind the header means there are none before it.
  if (tocOffset < headerLength || tocOffset > table->size) {
    Raise(ev, KIVP_ERR_DAMAGED_GROUP_FILE);
    return false;
  }
  // Head and entry length are taken from the position calculation itself, here 188 and 53, so the
  // table follows the layout that method describes.
  int64_t first = kivpCalcTOCEntryPos(ev, 0, tocOffset);
  int64_t second = kivpCalcTOCEntryPos(ev, 1, tocOffset);
  table->tocOffset = tocOffset;
  table->headLength = static_cast<int32_t>(first - tocOffset);
  table->entryLength = static_cast<int32_t>(second - first);
  if (table->headLength <= 0 || table->entryLength <= 0 || first > table->size) {
    Raise(ev, KIVP_ERR_DAMAGED_GROUP_FILE);
    return false;
  }
  TOCMeta meta = {0, -1};
  kivpReadTOCMeta(ev, tocOffset, &meta);
  if (kivEnvHasException(ev)) return false;
  // Checked before the resize, so a damaged count cannot ask for a huge allocation. In a file of
  // 336 bytes with the first entry at 283, (336 - 283) / 53 allows one object. The subtraction
  // cannot go below zero, as first was compared with the size above.
  if (meta.objectCount > static_cast<uint64_t>(table->size - first) / table->entryLength) {
    Raise(ev, KIVP_ERR_DAMAGED_GROUP_FILE);
    return false;
  }
  table->meta = meta;
  // Without entries the caller gets the checked positions and the meta; such a partial table is
  // not kept, since the kept one must answer for entries too.
  if (!withEntries) return true;
  try {
    table->entries.resize(meta.objectCount);
  } catch (const std::bad_alloc&) {
    kivpRaiseException(ev, KIVP_SYSTEM_ERROR, ENOMEM);
    return false;
  }
  for (uint32_t i = 0; i < meta.objectCount; ++i) {
    if (!ReadCheckedEntry(ev, *table, static_cast<int32_t>(i), &table->entries[i])) {
      table->entries.clear();
      return false;
    }
  }
  // The entries passed one by one; this looks at them together, for contradictions that no single
  // line can show.
  if (kivpFirstContradictingEntry(table->entries)) {
    table->entries.clear();
    Raise(ev, KIVP_ERR_DAMAGED_GROUP_FILE);
    return false;
  }
  uint64_t version = media_->kivpContentVersion();
  // Kept after the last check, so a table that failed is not reused. An existing FileTable is
  // overwritten, not allocated again.
  if (version != 0) {
    if (keptTable_ == nullptr) keptTable_ = new FileTable;
    *keptTable_ = *table;
    keptVersion_ = version;
  }
  return true;
}

bool KIVPAscii::ReadCheckedEntry(Environment* ev, const FileTable& table, int32_t index,
                                 TOCEntry* entry) {
  // 64-bit arithmetic keeps a large index from wrapping before the limits below are applied.
  int64_t position = static_cast<int64_t>(table.tocOffset) + table.headLength +
                     static_cast<int64_t>(table.entryLength) * index;
  if (index < 0 || static_cast<uint32_t>(index) >= table.meta.objectCount ||
      position + table.entryLength > table.size || position > std::numeric_limits<int32_t>::max()) {
    Raise(ev, KIVP_ERR_DAMAGED_GROUP_FILE);
    return false;
  }
  TOCEntry read = {};
  kivpReadTOCEntry(ev, static_cast<int32_t>(position), &read);
  if (kivEnvHasException(ev)) return false;
  // The record must lie behind the header and end within the file. The sum is made in 64 bits
  // because two valid 32-bit numbers can exceed the range together. A start of 59 with a length of
  // 2000000000 is a well-formed line for kivpReadTOCEntry, but is refused here unless the file is
  // that long. Deleted entries are held to the same limits.
  if (read.start < kivpGetHeaderLength(ev) || read.len < 0 ||
      static_cast<int64_t>(read.start) + read.len > table.size) {
    Raise(ev, KIVP_ERR_DAMAGED_GROUP_FILE);
    return false;
  }
  *entry = read;
  return true;
}
