/*
 * Builds the bytes of a group file in memory, in the text or the binary encoding chosen at
 * construction. Record composes a record from String, Long and already encoded values; Add appends
 * it to the body and returns the position that List needs for its table entry. File then joins
 * header, body and table, and changes nothing, so it can be called again after more additions.
 */
#include "group_file_builder.h"

#include <cstdio>
#include <cstring>

namespace {

// Low byte first: Little(258, 4) gives 02 01 00 00. Bits above width are dropped, so a negative
// number cast to unsigned keeps its two's complement form.
std::string Little(uint64_t value, int width) {
  std::string bytes;
  for (int i = 0; i < width; ++i) bytes.push_back(static_cast<char>(value >> (8 * i) & 0xff));
  return bytes;
}

std::string Field(int64_t value) {
  char field[16];
  std::snprintf(field, sizeof field, "%12lld", static_cast<long long>(value));
  return field;
}

}  // namespace

std::string GroupFileBuilder::String(const std::string& text) const {
  return binary_ ? Little(text.size(), 4) + text : std::to_string(text.size()) + " " + text;
}

std::string GroupFileBuilder::Long(int64_t value) const {
  return binary_ ? Little(static_cast<uint64_t>(value), 4) : std::to_string(value) + " ";
}

std::string GroupFileBuilder::Double(double value) const {
  if (binary_) {
    uint64_t bits;
    std::memcpy(&bits, &value, 8);
    return Little(bits, 8);
  }
  char text[64];
  // 17 decimals give 18 significant digits, enough to read the same double back.
  std::snprintf(text, sizeof text, "%.17e ", value);
  return text;
}

std::string GroupFileBuilder::Record(
    const std::vector<std::pair<std::string, std::string>>& attributes) const {
  std::string record = String("Point") + Long(1) + Long(0) + String("KIVPAttrEncoderDecoder");
  for (const auto& [name, value] : attributes) record += String(name) + value;
  return record + String("$_EOA_$");
}

int64_t GroupFileBuilder::Add(const std::string& bytes) {
  // Taken before the append, so it is where bytes will begin. It holds only while HeaderLength
  // matches the header File writes: 4 + 10 + 4 + 12 = 30 binary, 15 + 12 + 2 = 29 text.
  int64_t at = HeaderLength() + static_cast<int64_t>(body_.size());
  body_ += bytes;
  return at;
}

std::string GroupFileBuilder::File(int32_t lastAssigned) const {
  int64_t toc = HeaderLength() + static_cast<int64_t>(body_.size());
  std::string file;
  std::string tocBytes;
  if (binary_) {
    file = Little(10, 4) + "KIVPBinary" + Little(static_cast<uint64_t>(toc), 4) +
           std::string(12, '\0');
    tocBytes = Little(entries_.size(), 4) + Little(static_cast<uint32_t>(lastAssigned), 4);
    for (const Entry& e : entries_) {
      tocBytes +=
          Little(static_cast<uint32_t>(e.num), 4) + Little(static_cast<uint64_t>(e.flag), 4) +
          Little(static_cast<uint64_t>(e.start), 4) + Little(static_cast<uint64_t>(e.length), 4);
    }
  } else {
    file = "KIVPAscii OTOC " + Field(toc) + "\n\r";
    tocBytes = "\n\rNumber of Persistent Objects: " + Field(static_cast<int64_t>(entries_.size())) +
               "\n\rLast assigned offset: " + Field(lastAssigned) +
               "\n\rNum          flag         start        len         \n\r"
               "------------ ------------ ------------ ------------\n\r";
    for (const Entry& e : entries_) {
      tocBytes += Field(e.num) + " " + Field(e.flag) + " " + Field(e.start) + " " +
                  Field(e.length) + "\n\r";
    }
  }
  return file + body_ + tocBytes;
}
