// One interface over the two group-file formats, for tests whose logic is the same for
// both: the format's manager class, where things lie in its files, and its independent
// reader and writer (text_group_file.h, binary_group_file.h) behind common types. A test
// parameterised over AllGroupFileFormats() runs once with each format's manager and checks
// what it wrote with that format's own reader.
#ifndef KIVP_TESTS_SUPPORT_GROUP_FILE_FORMAT_H
#define KIVP_TESTS_SUPPORT_GROUP_FILE_FORMAT_H

#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "text_group_file.h"

struct GroupFileEntry {
  int64_t num = 0;
  int64_t flag = 0;  // 0 live, 32768 deleted
  int64_t start = 0;
  int64_t len = 0;
  bool deleted() const { return (flag & 0x8000) != 0; }
};

struct GroupFileContents {
  std::string managerClass;
  std::string headerPadding;  // what the header holds behind the TOC offset ("" in text files)
  int64_t tocOffset = 0;
  int64_t objectCount = 0;
  int64_t lastAssigned = 0;
  std::vector<GroupFileEntry> entries;
};

// Where things lie in a file of the format whose header names the format's own manager.
struct GroupFileLayout {
  int64_t headerLength;           // the first record starts here
  int64_t rewrittenHeaderLength;  // the header bytes a store rewrites; the rest stays
  int64_t tocHeadLength;          // from the TOC offset to the first entry
  int64_t entryLength;
  int64_t fieldWidth;  // of each number in the TOC
  int64_t flagField;   // where an entry's flag, start and length fields begin within it
  int64_t startField;
  int64_t lengthField;
};

class GroupFileFormat {
 public:
  GroupFileFormat(const char* name, const char* managerClass, const GroupFileLayout& layout,
                  std::string cleanPadding);
  GroupFileFormat(const GroupFileFormat&) = delete;
  GroupFileFormat& operator=(const GroupFileFormat&) = delete;
  virtual ~GroupFileFormat() = default;

  // "Text" or "Binary": names the format in test names.
  const char* name() const { return name_; }
  // "KIVPAscii" or "KIVPBinary".
  const char* managerClass() const { return managerClass_; }
  const GroupFileLayout& layout() const { return layout_; }
  // The header padding the library writes.
  const std::string& cleanPadding() const { return cleanPadding_; }
  // Where entry i of a TOC at tocOffset begins.
  int64_t EntryPosition(int64_t tocOffset, int64_t i) const {
    return tocOffset + layout_.tocHeadLength + i * layout_.entryLength;
  }

  // The file bytes hold, every entry's record inside it; nothing (and a reason in *error)
  // when they are not a file of this format.
  virtual std::optional<GroupFileContents> Parse(const std::string& bytes,
                                                 std::string* error = nullptr) const = 0;
  // The TestRecord record of entry, which must fill the entry's bytes exactly.
  virtual std::optional<ParsedTestRecord> ParseThing(const std::string& bytes,
                                                     const GroupFileEntry& entry) const = 0;
  // A number as a TOC field holds it.
  virtual std::string Field(int64_t value) const = 0;
  // A string as a record holds it.
  virtual std::string String(const std::string& value) const = 0;
  // A TestRecordCodec record of class TestRecord 1.0; link is "" for a null reference or
  // an id string.
  virtual std::string ThingRecord(int32_t number, const std::string& text, double real,
                                  const std::string& link = std::string()) const = 0;
  // A whole file of the format's manager: header, the records in order, the TOC listing
  // them under nums (flags 0 unless given), last assigned offset lastAssigned.
  virtual std::string Build(const std::vector<std::string>& records,
                            const std::vector<int32_t>& nums, int32_t lastAssigned,
                            const std::vector<uint32_t>& flags = {}) const = 0;

  // The number each live object's record holds, by offset (-999 for a record that does
  // not parse); empty when bytes are not a file of this format.
  std::map<int64_t, int64_t> NumbersByOffset(const std::string& bytes) const;

 private:
  const char* name_;
  const char* managerClass_;
  GroupFileLayout layout_;
  std::string cleanPadding_;
};

const GroupFileFormat& TextGroupFileFormat();
const GroupFileFormat& BinaryGroupFileFormat();
// The format that is not format.
const GroupFileFormat& OtherGroupFileFormat(const GroupFileFormat& format);
// Both formats, text first: the values of a test parameterised over the format.
std::vector<const GroupFileFormat*> AllGroupFileFormats();

// Prints the format's name, so that a test's parameter reads as "Text" or "Binary".
void PrintTo(const GroupFileFormat* format, std::ostream* os);

#endif
