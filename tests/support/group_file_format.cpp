#include "group_file_format.h"

#include <cstdio>

#include "binary_group_file.h"

namespace {

// A file as either format's reader gives it, in the common types.
template <typename File>
GroupFileContents ContentsOf(const File& file) {
  GroupFileContents contents;
  contents.managerClass = file.managerClass;
  contents.tocOffset = file.tocOffset;
  contents.objectCount = file.objectCount;
  contents.lastAssigned = file.lastAssigned;
  for (const auto& entry : file.entries) {
    contents.entries.push_back({entry.num, entry.flag, entry.start, entry.len});
  }
  return contents;
}

class TextFormat : public GroupFileFormat {
 public:
  TextFormat() : GroupFileFormat("Text", "KIVPAscii", {29, 29, 188, 53, 12, 13, 26, 39}, "") {}

  std::optional<GroupFileContents> Parse(const std::string& bytes,
                                         std::string* error) const override {
    std::optional<TextGroupFile> file = ParseTextGroupFile(bytes, error);
    if (!file) return std::nullopt;
    return ContentsOf(*file);
  }

  std::optional<ParsedTestRecord> ParseThing(const std::string& bytes,
                                             const GroupFileEntry& entry) const override {
    return ParseTestRecord(bytes, {entry.num, entry.flag, entry.start, entry.len});
  }

  std::string Field(int64_t value) const override {
    char text[32];
    std::snprintf(text, sizeof(text), "%12lld", static_cast<long long>(value));
    return text;
  }

  std::string String(const std::string& value) const override { return TextString(value); }

  std::string ThingRecord(int32_t number, const std::string& text, double real,
                          const std::string& link) const override {
    return TestRecordBytes(number, text, real, link);
  }

  std::string Build(const std::vector<std::string>& records, const std::vector<int32_t>& nums,
                    int32_t lastAssigned, const std::vector<uint32_t>& flags) const override {
    return BuildTextGroupFile(managerClass(), records,
                              std::vector<int64_t>(nums.begin(), nums.end()), lastAssigned,
                              std::vector<int64_t>(flags.begin(), flags.end()));
  }
};

class BinaryFormat : public GroupFileFormat {
 public:
  BinaryFormat()
      : GroupFileFormat("Binary", "KIVPBinary", {30, 18, 8, 16, 4, 4, 8, 12},
                        std::string(12, '\0')) {}

  std::optional<GroupFileContents> Parse(const std::string& bytes,
                                         std::string* error) const override {
    std::optional<BinaryGroupFile> file = ParseBinaryGroupFile(bytes, error);
    if (!file) return std::nullopt;
    GroupFileContents contents = ContentsOf(*file);
    contents.headerPadding = file->headerPadding;
    return contents;
  }

  std::optional<ParsedTestRecord> ParseThing(const std::string& bytes,
                                             const GroupFileEntry& entry) const override {
    BinaryGroupEntry binary;
    binary.num = static_cast<int32_t>(entry.num);
    binary.flag = static_cast<uint32_t>(entry.flag);
    binary.start = static_cast<int32_t>(entry.start);
    binary.len = static_cast<int32_t>(entry.len);
    return ParseBinaryTestRecord(bytes, binary);
  }

  std::string Field(int64_t value) const override { return BinaryLong(value); }

  std::string String(const std::string& value) const override { return BinaryString(value); }

  std::string ThingRecord(int32_t number, const std::string& text, double real,
                          const std::string& link) const override {
    return BinaryTestRecordBytes(number, text, real, link);
  }

  std::string Build(const std::vector<std::string>& records, const std::vector<int32_t>& nums,
                    int32_t lastAssigned, const std::vector<uint32_t>& flags) const override {
    return BuildBinaryGroupFile(managerClass(), records, nums, lastAssigned, flags);
  }
};

}  // namespace

GroupFileFormat::GroupFileFormat(const char* name, const char* managerClass,
                                 const GroupFileLayout& layout, std::string cleanPadding)
    : name_(name), managerClass_(managerClass), layout_(layout), cleanPadding_(cleanPadding) {}

std::map<int64_t, int64_t> GroupFileFormat::NumbersByOffset(const std::string& bytes) const {
  std::map<int64_t, int64_t> numbers;
  std::optional<GroupFileContents> file = Parse(bytes);
  if (!file) return numbers;
  for (const GroupFileEntry& entry : file->entries) {
    if (entry.deleted()) continue;
    std::optional<ParsedTestRecord> record = ParseThing(bytes, entry);
    numbers[entry.num] = record ? record->number : -999;
  }
  return numbers;
}

// Both are made on first use and never changed after.
const GroupFileFormat& TextGroupFileFormat() {
  static const TextFormat format;
  return format;
}

const GroupFileFormat& BinaryGroupFileFormat() {
  static const BinaryFormat format;
  return format;
}

const GroupFileFormat& OtherGroupFileFormat(const GroupFileFormat& format) {
  return &format == &TextGroupFileFormat() ? BinaryGroupFileFormat() : TextGroupFileFormat();
}

std::vector<const GroupFileFormat*> AllGroupFileFormats() {
  return {&TextGroupFileFormat(), &BinaryGroupFileFormat()};
}

void PrintTo(const GroupFileFormat* format, std::ostream* os) { *os << format->name(); }
