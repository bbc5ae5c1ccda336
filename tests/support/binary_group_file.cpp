/*
 * Takes binary group files apart and puts them together, working on strings of bytes in memory.
 * Parsing goes from the header to the TOC it points to and then through the entries, and a count
 * or offset is checked against the size of the bytes before anything is read through it. Records
 * stay undecoded until a caller asks for the one behind an entry. The number reads share one
 * little-endian routine and the number writers another, so the host's byte order never matters.
 */
#include "binary_group_file.h"

#include <cstring>

namespace {

constexpr size_t kHeadLength = 8;
// Four fields of 4 bytes: num, flag, start and len.
constexpr size_t kEntryLength = 16;
constexpr size_t kMaxClassName = 255;

bool Fail(std::string* error, const std::string& reason) {
  if (error != nullptr) *error = reason;
  return false;
}

// Reads the four fields in their stored order; head's version numbers are set only once the whole
// head has been read.
bool ParseRecordHead(BinaryRecordReader* reader, TextRecordHead* head) {
  int32_t major = 0;
  int32_t minor = 0;
  if (!reader->String(&head->className) || !reader->Long(&major) || !reader->Long(&minor) ||
      !reader->String(&head->encoderDecoder)) {
    return false;
  }
  head->major = major;
  head->minor = minor;
  return true;
}

}  // namespace

std::optional<BinaryGroupFile> ParseBinaryGroupFile(const std::string& bytes, std::string* error) {
  BinaryGroupFile file;
  BinaryRecordReader header(bytes, 0, bytes.size());
  int32_t nameLength = 0;
  // The sign is tested before the cast, since a negative length would turn into a huge size_t. The
  // 20 is the length field, the TOC offset and the padding (4 + 4 + 12), so a 10-character name
  // makes a header of 30 bytes.
  if (!header.Long(&nameLength) || nameLength <= 0 ||
      static_cast<size_t>(nameLength) > kMaxClassName ||
      static_cast<size_t>(nameLength) + 20 > bytes.size()) {
    Fail(error, "no class name in the header");
    return std::nullopt;
  }
  size_t headerLength = static_cast<size_t>(nameLength) + 20;
  file.managerClass = bytes.substr(4, static_cast<size_t>(nameLength));
  BinaryRecordReader offset(bytes, 4 + file.managerClass.size(), headerLength);
  // Cannot fail: the size check above left 16 bytes between the name and the header's end.
  offset.Long(&file.tocOffset);
  file.headerPadding = bytes.substr(8 + file.managerClass.size(), 12);
  // A negative offset fails the signed comparison first, so the unsigned sum after it sees no
  // negative value and cannot wrap.
  if (file.tocOffset < static_cast<int64_t>(headerLength) ||
      static_cast<uint64_t>(file.tocOffset) + kHeadLength > bytes.size()) {
    Fail(error, "the TOC offset lies outside the file");
    return std::nullopt;
  }
  BinaryRecordReader toc(bytes, static_cast<size_t>(file.tocOffset), bytes.size());
  toc.UnsignedLong(&file.objectCount);
  toc.Long(&file.lastAssigned);
  // Dividing the bytes that remain, rather than multiplying the count, keeps a huge count from
  // overflowing. With 40 bytes left, 2 entries pass and 3 do not. The reads in the loop below
  // therefore need no checks of their own.
  if (file.objectCount > (bytes.size() - toc.position()) / kEntryLength) {
    Fail(error, "the TOC's entries pass the end of the file");
    return std::nullopt;
  }
  for (uint32_t i = 0; i < file.objectCount; ++i) {
    BinaryGroupEntry entry;
    toc.Long(&entry.num);
    toc.UnsignedLong(&entry.flag);
    toc.Long(&entry.start);
    toc.Long(&entry.len);
    // A record may not begin inside the header, but an empty one may start right at the end of the
    // file.
    if (entry.start < static_cast<int64_t>(headerLength) || entry.len < 0 ||
        static_cast<uint64_t>(entry.start) + static_cast<uint64_t>(entry.len) > bytes.size()) {
      Fail(error, "entry " + std::to_string(i) + "'s record lies outside the file");
      return std::nullopt;
    }
    file.entries.push_back(entry);
  }
  return file;
}

// Holds a reference to bytes, so the string must outlive the reader. An end past the string is cut
// back to its size.
BinaryRecordReader::BinaryRecordReader(const std::string& bytes, size_t begin, size_t end)
    : bytes_(bytes), position_(begin), end_(end < bytes.size() ? end : bytes.size()) {}

bool BinaryRecordReader::Little(size_t width, uint64_t* bits) {
  // The first test covers a begin beyond end, where the unsigned subtraction would wrap. A failed
  // read moves nothing and leaves *bits as it was.
  if (position_ > end_ || end_ - position_ < width) return false;
  uint64_t value = 0;
  for (size_t i = 0; i < width; ++i) {
    // The byte goes through unsigned char so that values from 0x80 up are not sign-extended over
    // the higher bits. The bytes 2C 01 00 00 give 0x2C + (0x01 << 8) = 300.
    value |= static_cast<uint64_t>(static_cast<unsigned char>(bytes_[position_ + i])) << (8 * i);
  }
  position_ += width;
  *bits = value;
  return true;
}

bool BinaryRecordReader::Long(int32_t* value) {
  uint64_t bits = 0;
  if (!Little(4, &bits)) return false;
  *value = static_cast<int32_t>(static_cast<uint32_t>(bits));
  return true;
}

bool BinaryRecordReader::UnsignedLong(uint32_t* value) {
  uint64_t bits = 0;
  if (!Little(4, &bits)) return false;
  *value = static_cast<uint32_t>(bits);
  return true;
}

bool BinaryRecordReader::Double(double* value) {
  uint64_t bits = 0;
  if (!Little(8, &bits)) return false;
  // Copies the bit pattern; a cast would convert the integer's numeric value instead.
  std::memcpy(value, &bits, sizeof(*value));
  return true;
}

bool BinaryRecordReader::String(std::string* value) {
  int32_t length = 0;
  // After a successful Long the position is at most end_, so the subtraction cannot wrap. When the
  // length is bad the cursor stays behind the length field, not before it.
  if (!Long(&length) || length < 0 || static_cast<size_t>(length) > end_ - position_) return false;
  *value = bytes_.substr(position_, static_cast<size_t>(length));
  position_ += static_cast<size_t>(length);
  return true;
}

bool BinaryRecordReader::Character(char* value) {
  if (position_ >= end_) return false;
  *value = bytes_[position_++];
  return true;
}

std::optional<ParsedTestRecord> ParseBinaryTestRecord(const std::string& bytes,
                                                      const BinaryGroupEntry& entry) {
  // Checked here too, because an entry can be built by hand and need not come from
  // ParseBinaryGroupFile.
  if (entry.start < 0 || entry.len < 0 ||
      static_cast<uint64_t>(entry.start) + static_cast<uint64_t>(entry.len) > bytes.size()) {
    return std::nullopt;
  }
  BinaryRecordReader reader(bytes, static_cast<size_t>(entry.start),
                            static_cast<size_t>(entry.start) + static_cast<size_t>(entry.len));
  ParsedTestRecord record;
  int32_t number = 0;
  if (!ParseRecordHead(&reader, &record.head) || !reader.Long(&number) ||
      !reader.String(&record.text) || !reader.Double(&record.real) ||
      !reader.Character(&record.linkTag)) {
    return std::nullopt;
  }
  record.number = number;
  // The tag decides what follows: 'P' is followed by an id string, '0' by nothing.
  if (record.linkTag == 'P' && !reader.String(&record.link)) return std::nullopt;
  if (record.linkTag != '0' && record.linkTag != 'P') return std::nullopt;
  // Bytes left over mean that the entry's length and its contents disagree.
  if (!reader.AtEnd()) return std::nullopt;
  return record;
}

std::string LittleEndian(uint64_t value, size_t width) {
  std::string bytes;
  for (size_t i = 0; i < width; ++i) bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  return bytes;
}

// Keeps the low 32 bits, so signed and unsigned fields can share it: -1 becomes FF FF FF FF and
// the flag 32768 becomes 00 80 00 00.
std::string BinaryLong(int64_t value) { return LittleEndian(static_cast<uint64_t>(value), 4); }

std::string BinaryDouble(double value) {
  uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof(bits));
  return LittleEndian(bits, 8);
}

std::string BinaryString(const std::string& value) {
  return BinaryLong(static_cast<int64_t>(value.size())) + value;
}

std::string BinaryHeader(const std::string& managerClass, int32_t tocOffset) {
  return BinaryString(managerClass) + BinaryLong(tocOffset) + std::string(12, '\0');
}

std::string BinaryToc(int32_t lastAssigned, const std::vector<BinaryGroupEntry>& entries) {
  std::string toc = BinaryLong(static_cast<int64_t>(entries.size())) + BinaryLong(lastAssigned);
  for (const BinaryGroupEntry& entry : entries) {
    toc += BinaryLong(entry.num) + BinaryLong(entry.flag) + BinaryLong(entry.start) +
           BinaryLong(entry.len);
  }
  return toc;
}

std::string BuildBinaryGroupFile(const std::string& managerClass,
                                 const std::vector<std::string>& records,
                                 const std::vector<int32_t>& nums, int32_t lastAssigned,
                                 const std::vector<uint32_t>& flags) {
  std::string body;
  std::vector<BinaryGroupEntry> entries;
  // The length BinaryHeader will produce, needed before the header can be written because the
  // offsets count from the start of the file.
  int32_t headerLength = static_cast<int32_t>(managerClass.size()) + 20;
  for (size_t i = 0; i < records.size(); ++i) {
    BinaryGroupEntry entry;
    // nums must have an element for every record, while flags may be shorter.
    entry.num = nums[i];
    entry.flag = i < flags.size() ? flags[i] : 0;
    // Taken before the record is appended, so it is where the record will begin. With a
    // 10-character class name and records of 50 and 60 bytes, the starts are 30 and 80 and the TOC
    // lies at 140.
    entry.start = headerLength + static_cast<int32_t>(body.size());
    entry.len = static_cast<int32_t>(records[i].size());
    entries.push_back(entry);
    body += records[i];
  }
  int32_t tocOffset = headerLength + static_cast<int32_t>(body.size());
  return BinaryHeader(managerClass, tocOffset) + body + BinaryToc(lastAssigned, entries);
}

std::string BinaryTestRecordBytes(int32_t number, const std::string& text, double real,
                                  const std::string& link) {
  std::string record = BinaryString("TestRecord") + BinaryLong(1) + BinaryLong(0) +
                       BinaryString("TestRecordCodec") + BinaryLong(number) + BinaryString(text) +
                       BinaryDouble(real);
  record += link.empty() ? std::string("0") : "P" + BinaryString(link);
  return record;
}
