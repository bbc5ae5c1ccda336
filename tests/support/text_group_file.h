// An independent reader and writer of text group files, made from the file format alone
// and sharing no code with the library: tests use it to check what the library wrote
// (after a kill, a fault, a stress run) and to build fixture files "by another writer".
//
// The format: a header "<class> OTOC %12d\n\r" giving the TOC offset T; object records;
// at T the count line "\n\rNumber of Persistent Objects: %12d\n\r", the line
// "Last assigned offset: %12d\n\r", two heading lines, then 53-byte entries
// "%12d %12d %12d %12d\n\r" (num, flag, start, len). A record holds the class name (a
// string), the major and minor version (numbers), the encoder/decoder name (a string),
// then the encoder/decoder's data. Numbers are decimal text followed by one blank;
// strings are their length as a number followed by the raw bytes.
#ifndef KIVP_TESTS_SUPPORT_TEXT_GROUP_FILE_H
#define KIVP_TESTS_SUPPORT_TEXT_GROUP_FILE_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct TextGroupEntry {
  int64_t num = 0;
  int64_t flag = 0;  // 0 live, 32768 deleted
  int64_t start = 0;
  int64_t len = 0;
  bool deleted() const { return (flag & 0x8000) != 0; }
};

struct TextGroupFile {
  std::string managerClass;
  int64_t tocOffset = 0;
  int64_t objectCount = 0;
  int64_t lastAssigned = 0;
  std::vector<TextGroupEntry> entries;
};

// Parses bytes as a text group file, every line checked exactly, every entry's record
// inside the file. Nothing (and a reason in *error) when they are not one.
std::optional<TextGroupFile> ParseTextGroupFile(const std::string& bytes,
                                                std::string* error = nullptr);

// A cursor over the text primitives between begin and end of bytes. Each read fails
// (false) rather than pass end.
class TextRecordReader {
 public:
  TextRecordReader(const std::string& bytes, size_t begin, size_t end);
  bool Token(std::string* token);  // up to and without the blank that ends it
  bool Long(int64_t* value);
  bool Double(double* value);
  bool String(std::string* value);
  bool Character(char* value);
  size_t position() const { return position_; }
  bool AtEnd() const { return position_ == end_; }

 private:
  const std::string& bytes_;
  size_t position_;
  size_t end_;
};

// The part of a record that every record has.
struct TextRecordHead {
  std::string className;
  int64_t major = 0;
  int64_t minor = 0;
  std::string encoderDecoder;
};

// A record written by the test codec TestRecordCodec (tests/support/test_record.h).
struct ParsedTestRecord {
  TextRecordHead head;
  int64_t number = 0;
  std::string text;
  double real = 0;
  char linkTag = 0;  // '0' null, 'P' persistent (link holds the id string), 'N'
  std::string link;
};

// The TestRecord record of entry, which must fill the entry's bytes exactly.
std::optional<ParsedTestRecord> ParseTestRecord(const std::string& bytes,
                                                const TextGroupEntry& entry);

// Writers of the format's pieces, for fixture files.
std::string TextHeader(const std::string& managerClass, int64_t tocOffset);
std::string TextToc(int64_t lastAssigned, const std::vector<TextGroupEntry>& entries);
std::string TextNumber(int64_t value);
std::string TextDouble(double value);
std::string TextString(const std::string& value);

// A whole file: header, the records in order, the TOC listing them under nums (flags 0
// unless given), last assigned offset lastAssigned.
std::string BuildTextGroupFile(const std::string& managerClass,
                               const std::vector<std::string>& records,
                               const std::vector<int64_t>& nums, int64_t lastAssigned,
                               const std::vector<int64_t>& flags = {});

// A TestRecordCodec record of class TestRecord 1.0; link is "" for a null reference or
// an id string.
std::string TestRecordBytes(int64_t number, const std::string& text, double real,
                            const std::string& link = std::string());

#endif
