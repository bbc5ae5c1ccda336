// An independent reader and writer of binary group files, made from the file format alone
// and sharing no code with the library: tests use it to check what the library wrote
// (after a kill, in a stress run) and to build fixture files "by another writer".
//
// The format, every number little-endian: a header of the class name's length n (4
// bytes), the name, the TOC offset T (4 bytes) and 12 bytes up to n + 20; object records;
// at T the object count and the last assigned offset (4 bytes each), then 16-byte entries
// of num, flag, start and len (4 bytes each). A record holds the class name (a string),
// the major and minor version (4-byte numbers), the encoder/decoder name (a string), then
// the encoder/decoder's data. A string is its length (4 bytes) and its characters.
#ifndef KIVP_TESTS_SUPPORT_BINARY_GROUP_FILE_H
#define KIVP_TESTS_SUPPORT_BINARY_GROUP_FILE_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "text_group_file.h"

struct BinaryGroupEntry {
  int32_t num = 0;
  uint32_t flag = 0;  // 0 live, 32768 deleted, as stored (all 32 bits)
  int32_t start = 0;
  int32_t len = 0;
  bool deleted() const { return (flag & 0x8000) != 0; }
};

struct BinaryGroupFile {
  std::string managerClass;
  std::string headerPadding;  // the bytes from n + 8 to the header's end
  int32_t tocOffset = 0;
  uint32_t objectCount = 0;
  int32_t lastAssigned = 0;
  std::vector<BinaryGroupEntry> entries;
};

// Parses bytes as a binary group file, every entry's record inside the file. Nothing
// (and a reason in *error) when they are not one.
std::optional<BinaryGroupFile> ParseBinaryGroupFile(const std::string& bytes,
                                                    std::string* error = nullptr);

// A cursor over the binary primitives between begin and end of bytes. Each read fails
// (false) rather than pass end.
class BinaryRecordReader {
 public:
  BinaryRecordReader(const std::string& bytes, size_t begin, size_t end);
  bool Long(int32_t* value);
  bool UnsignedLong(uint32_t* value);
  bool Double(double* value);
  bool String(std::string* value);
  bool Character(char* value);
  size_t position() const { return position_; }
  bool AtEnd() const { return position_ == end_; }

 private:
  bool Little(size_t width, uint64_t* bits);

  const std::string& bytes_;
  size_t position_;
  size_t end_;
};

// The TestRecordCodec record (tests/support/test_record.h) of entry, which must fill the
// entry's bytes exactly.
std::optional<ParsedTestRecord> ParseBinaryTestRecord(const std::string& bytes,
                                                      const BinaryGroupEntry& entry);

// Writers of the format's pieces, for fixture files and expected bytes.
std::string LittleEndian(uint64_t value, size_t width);
std::string BinaryLong(int64_t value);  // 4 bytes
std::string BinaryDouble(double value);
std::string BinaryString(const std::string& value);
std::string BinaryHeader(const std::string& managerClass, int32_t tocOffset);  // n + 20 bytes
std::string BinaryToc(int32_t lastAssigned, const std::vector<BinaryGroupEntry>& entries);

// A whole file: header, the records in order, the TOC listing them under nums (flags 0
// unless given), last assigned offset lastAssigned.
std::string BuildBinaryGroupFile(const std::string& managerClass,
                                 const std::vector<std::string>& records,
                                 const std::vector<int32_t>& nums, int32_t lastAssigned,
                                 const std::vector<uint32_t>& flags = {});

// A TestRecordCodec record of class TestRecord 1.0; link is "" for a null reference or
// an id string.
std::string BinaryTestRecordBytes(int32_t number, const std::string& text, double real,
                                  const std::string& link = std::string());

#endif
