/*
 * Parses and builds the text form of a group file: a header, the records, then a TOC whose offset
 * the header gives. ParseTextGroupFile goes from header to TOC to entries, checking each offset
 * before using it, and ParseTestRecord decodes the bytes of one entry through TextRecordReader.
 * The builders produce the same layout, and BuildTextGroupFile joins them into a whole file.
 * Header and TOC fields have a fixed width and are read by position, while records consist of
 * blank-terminated tokens and length-prefixed strings, so constants, parser and builders must
 * change together.
 */
#include "text_group_file.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t kWidth = 12;
constexpr char kCountPrefix[] = "\n\rNumber of Persistent Objects: ";
constexpr char kLastPrefix[] = "Last assigned offset: ";
constexpr char kHeadings[] =
    "Num          flag         start        len         \n\r"
    "------------ ------------ ------------ ------------\n\r";
constexpr size_t kHeadLength = 46 + 36 + 106;
// Four 12-character fields, three separating blanks and a two-byte line end: 48 + 3 + 2.
constexpr size_t kEntryLength = 53;

// Twelve is a minimum width: a longer value widens the field and shifts everything after it.
std::string Field(int64_t value) {
  char text[32];
  std::snprintf(text, sizeof(text), "%12lld", static_cast<long long>(value));
  return text;
}

// A 12-character field exactly as "%12d" prints a 32-bit value.
bool ReadField(const std::string& bytes, size_t at, int64_t* value) {
  if (at + kWidth > bytes.size()) return false;
  std::string field = bytes.substr(at, kWidth);
  size_t first = field.find_first_not_of(' ');
  if (first == std::string::npos) return false;
  char* end = nullptr;
  long long parsed = std::strtoll(field.c_str() + first, &end, 10);
  // Printing the number again rejects spellings that strtoll accepts but the format does not
  // produce: a field ending in 007 parses to 7, which prints as eleven blanks and a 7.
  if (*end != '\0' || Field(parsed) != field) return false;
  // Twelve characters can hold more than 32 bits, for example 999999999999.
  if (parsed < INT32_MIN || parsed > INT32_MAX) return false;
  *value = parsed;
  return true;
}

bool Expect(const std::string& bytes, size_t at, const std::string& literal) {
  // The length test must come first, because compare throws when at lies past the end.
  return at + literal.size() <= bytes.size() && bytes.compare(at, literal.size(), literal) == 0;
}

bool Fail(std::string* error, const std::string& reason) {
  if (error != nullptr) *error = reason;
  return false;
}

bool ParseRecordHead(TextRecordReader* reader, TextRecordHead* head) {
  return reader->String(&head->className) && reader->Long(&head->major) &&
         reader->Long(&head->minor) && reader->String(&head->encoderDecoder);
}

}  // namespace

std::optional<TextGroupFile> ParseTextGroupFile(const std::string& bytes, std::string* error) {
  TextGroupFile file;
  size_t blank = bytes.find(' ');
  if (blank == std::string::npos || blank == 0 || blank > 255) {
    Fail(error, "no class name in the header");
    return std::nullopt;
  }
  file.managerClass = bytes.substr(0, blank);
  // After the name come 6 bytes of marker, a 12-byte field and a 2-byte line end. A 12-letter
  // class name gives 32, the lowest offset accepted for the TOC or a record.
  size_t headerLength = blank + 20;
  if (!Expect(bytes, blank, " OTOC ") || !ReadField(bytes, blank + 6, &file.tocOffset) ||
      !Expect(bytes, blank + 18, "\n\r")) {
    Fail(error, "the header does not parse");
    return std::nullopt;
  }
  int64_t t = file.tocOffset;
  // The lower bound also rules out negative offsets, which makes the unsigned casts below valid.
  if (t < static_cast<int64_t>(headerLength) ||
      static_cast<uint64_t>(t) + kHeadLength > bytes.size()) {
    Fail(error, "the TOC offset lies outside the file");
    return std::nullopt;
  }
  size_t at = static_cast<size_t>(t);
  if (!Expect(bytes, at, kCountPrefix) || !ReadField(bytes, at + 32, &file.objectCount) ||
      !Expect(bytes, at + 44, "\n\r") || !Expect(bytes, at + 46, kLastPrefix) ||
      !ReadField(bytes, at + 68, &file.lastAssigned) || !Expect(bytes, at + 80, "\n\r") ||
      !Expect(bytes, at + 82, kHeadings) || file.objectCount < 0) {
    Fail(error, "the TOC's head does not parse");
    return std::nullopt;
  }
  at += kHeadLength;
  // The check above keeps at within the file, so the subtraction cannot wrap. With 100 bytes left,
  // 100 / 53 = 1, so a count of 2 is refused before any entry is read.
  if (static_cast<uint64_t>(file.objectCount) > (bytes.size() - at) / kEntryLength) {
    Fail(error, "the TOC's entries pass the end of the file");
    return std::nullopt;
  }
  for (int64_t i = 0; i < file.objectCount; ++i, at += kEntryLength) {
    TextGroupEntry entry;
    if (!ReadField(bytes, at, &entry.num) || !Expect(bytes, at + 12, " ") ||
        !ReadField(bytes, at + 13, &entry.flag) || !Expect(bytes, at + 25, " ") ||
        !ReadField(bytes, at + 26, &entry.start) || !Expect(bytes, at + 38, " ") ||
        !ReadField(bytes, at + 39, &entry.len) || !Expect(bytes, at + 51, "\n\r")) {
      Fail(error, "entry " + std::to_string(i) + " does not parse");
      return std::nullopt;
    }
    // ReadField limits both values to 32 bits, so their 64-bit sum cannot overflow.
    if (entry.start < static_cast<int64_t>(headerLength) || entry.len < 0 ||
        static_cast<uint64_t>(entry.start + entry.len) > bytes.size()) {
      Fail(error, "entry " + std::to_string(i) + "'s record lies outside the file");
      return std::nullopt;
    }
    file.entries.push_back(entry);
  }
  return file;
}

TextRecordReader::TextRecordReader(const std::string& bytes, size_t begin, size_t end)
    : bytes_(bytes), position_(begin), end_(end < bytes.size() ? end : bytes.size()) {}

bool TextRecordReader::Token(std::string* token) {
  size_t blank = bytes_.find(' ', position_);
  // The blank must lie inside the record; one found beyond end_ belongs to later data. On failure
  // the position does not move.
  if (blank == std::string::npos || blank >= end_) return false;
  *token = bytes_.substr(position_, blank - position_);
  position_ = blank + 1;
  return true;
}

bool TextRecordReader::Long(int64_t* value) {
  std::string token;
  // An empty token, as from two blanks in a row, is refused because strtoll would turn it into 0.
  if (!Token(&token) || token.empty()) return false;
  char* end = nullptr;
  *value = std::strtoll(token.c_str(), &end, 10);
  return *end == '\0';
}

bool TextRecordReader::Double(double* value) {
  std::string token;
  if (!Token(&token) || token.empty()) return false;
  char* end = nullptr;
  *value = std::strtod(token.c_str(), &end);
  return *end == '\0';
}

bool TextRecordReader::String(std::string* value) {
  int64_t length = 0;
  // The length counts raw bytes, so the text may itself contain blanks: "5 a b c" yields "a b c".
  // A successful Long leaves position_ at or before end_, so the subtraction cannot wrap.
  if (!Long(&length) || length < 0 || static_cast<uint64_t>(length) > end_ - position_) {
    return false;
  }
  *value = bytes_.substr(position_, static_cast<size_t>(length));
  position_ += static_cast<size_t>(length);
  return true;
}

bool TextRecordReader::Character(char* value) {
  if (position_ >= end_) return false;
  *value = bytes_[position_++];
  return true;
}

std::optional<ParsedTestRecord> ParseTestRecord(const std::string& bytes,
                                                const TextGroupEntry& entry) {
  if (entry.start < 0 || entry.len < 0 ||
      static_cast<uint64_t>(entry.start + entry.len) > bytes.size()) {
    return std::nullopt;
  }
  TextRecordReader reader(bytes, static_cast<size_t>(entry.start),
                          static_cast<size_t>(entry.start + entry.len));
  ParsedTestRecord record;
  if (!ParseRecordHead(&reader, &record.head) || !reader.Long(&record.number) ||
      !reader.String(&record.text) || !reader.Double(&record.real) ||
      !reader.Character(&record.linkTag)) {
    return std::nullopt;
  }
  // Tag '0' stands alone as a null link, while 'P' is followed by a length-prefixed id string.
  if (record.linkTag == 'P' && !reader.String(&record.link)) return std::nullopt;
  if (record.linkTag != '0' && record.linkTag != 'P') return std::nullopt;
  // Bytes left over mean that the entry's length and the record's content disagree.
  if (!reader.AtEnd()) return std::nullopt;
  return record;
}

std::string TextHeader(const std::string& managerClass, int64_t tocOffset) {
  return managerClass + " OTOC " + Field(tocOffset) + "\n\r";
}

std::string TextToc(int64_t lastAssigned, const std::vector<TextGroupEntry>& entries) {
  std::string toc = kCountPrefix + Field(static_cast<int64_t>(entries.size())) + "\n\r" +
                    kLastPrefix + Field(lastAssigned) + "\n\r" + kHeadings;
  for (const TextGroupEntry& entry : entries) {
    toc += Field(entry.num) + " " + Field(entry.flag) + " " + Field(entry.start) + " " +
           Field(entry.len) + "\n\r";
  }
  return toc;
}

// The trailing blank is the terminator that Token searches for, so it is needed even after the
// last number.
std::string TextNumber(int64_t value) { return std::to_string(value) + " "; }

std::string TextDouble(double value) {
  char text[64];
  // Seventeen decimals in exponent form are enough for strtod to recover the same double.
  std::snprintf(text, sizeof(text), "%.17e ", value);
  return text;
}

// "hi" becomes "2 hi"; no blank follows the text, since its length already marks the end.
std::string TextString(const std::string& value) { return TextNumber(value.size()) + value; }

std::string BuildTextGroupFile(const std::string& managerClass,
                               const std::vector<std::string>& records,
                               const std::vector<int64_t>& nums, int64_t lastAssigned,
                               const std::vector<int64_t>& flags) {
  std::string body;
  std::vector<TextGroupEntry> entries;
  // Offsets count from the start of the file. With manager class "AB" and records of 3 and 5
  // bytes, the header takes 22, the records start at 22 and 25, and the TOC at 30.
  int64_t headerLength = static_cast<int64_t>(managerClass.size()) + 20;
  for (size_t i = 0; i < records.size(); ++i) {
    TextGroupEntry entry;
    // A short or empty nums falls back to the record's index, and a short flags to 0, so tests
    // list only the values they care about.
    entry.num = i < nums.size() ? nums[i] : static_cast<int64_t>(i);
    entry.flag = i < flags.size() ? flags[i] : 0;
    entry.start = headerLength + static_cast<int64_t>(body.size());
    entry.len = static_cast<int64_t>(records[i].size());
    body += records[i];
    entries.push_back(entry);
  }
  return TextHeader(managerClass, headerLength + static_cast<int64_t>(body.size())) + body +
         TextToc(lastAssigned, entries);
}

std::string TestRecordBytes(int64_t number, const std::string& text, double real,
                            const std::string& link) {
  // Follows the order ParseTestRecord reads: class name, version 1 and 0, codec name, then the
  // fields. An empty link writes the null tag.
  return TextString("TestRecord") + TextNumber(1) + TextNumber(0) + TextString("TestRecordCodec") +
         TextNumber(number) + TextString(text) + TextDouble(real) +
         (link.empty() ? std::string("0") : "P" + TextString(link));
}
