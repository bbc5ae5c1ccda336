// Group files built by hand from the formats, for the tool's tests: records of the
// default encoder/decoder, placed as the test wants (junk between them, out of order,
// sparse offsets), and a TOC behind them.
#ifndef KIVP_TOOLS_TESTS_GROUP_FILE_BUILDER_H
#define KIVP_TOOLS_TESTS_GROUP_FILE_BUILDER_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class GroupFileBuilder {
 public:
  explicit GroupFileBuilder(bool binary) : binary_(binary) {}

  // The primitives of the format.
  std::string String(const std::string& text) const;
  std::string Long(int64_t value) const;
  std::string Double(double value) const;
  // A value of kind long, of kind string, a 'P' reference to id.
  std::string LongValue(int64_t value) const { return Long(4) + Long(value); }
  std::string StringValue(const std::string& text) const { return Long(19) + String(text); }
  std::string ReferenceValue(const std::string& id) const { return Long(15) + "P" + String(id); }

  // A record of class Point written by the default encoder/decoder: each attribute a name
  // and an encoded value, then the end-of-attributes marker.
  std::string Record(const std::vector<std::pair<std::string, std::string>>& attributes) const;

  // Appends bytes behind what is there (a record or junk); returns their position.
  int64_t Add(const std::string& bytes);
  // Lists the bytes at start as the record of offset num.
  void List(int32_t num, int64_t start, int64_t length, int64_t flag = 0) {
    entries_.push_back({num, flag, start, length});
  }
  // The file: header, what was added, and the TOC with the entries in the order listed.
  std::string File(int32_t lastAssigned) const;

 private:
  struct Entry {
    int32_t num;
    int64_t flag;
    int64_t start;
    int64_t length;
  };
  int64_t HeaderLength() const { return binary_ ? 30 : 29; }

  bool binary_;
  std::string body_;
  std::vector<Entry> entries_;
};

#endif
