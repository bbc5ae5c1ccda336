// An independent structural reader of group files in both formats, written from the file
// formats and sharing no reading code with the library, only the formats' constants
// (groups/group_file_layout.h, media/reference_tags.h, the type-code kinds of
// kiv/typecode.h, the end marker): it reads every byte the header, the table of contents
// and the live records claim and reports each rule a file breaks, with the byte offset
// where it found the fault. It never allocates more than the file holds.
//
// What it checks:
//   header      the text header "KIVPAscii OTOC %12d\n\r" or the binary header (length 10,
//               "KIVPBinary", T, 12 reserved bytes); any other start is a foreign file
//   toc         T lies behind the header and the TOC's head and entries inside the file;
//               every line of a text TOC is exactly what the writer makes of its numbers
//   entry       the flag is 0 (live) or 32768 (deleted); the record lies behind the header
//               and inside the file; no offset is live twice (an offset above the last
//               assigned one is no fault: other writers leave such entries, and the
//               library's reader lifts the group's last offset over them)
//   record      every live record parses to its end: class name, versions, encoder/
//               decoder name and, for the default encoder/decoder, every attribute value
//               and the end-of-attributes marker exactly at the record's end; numbers are
//               exactly decimal digits in their type's range, followed by one blank; no
//               string holds a zero byte; no two live entries share record bytes; no
//               record overlaps the TOC
// References to other groups are collected, not followed: the caller checks them against
// the files they name (group_checks.h).
//
// Work and memory stay proportional to the file's size: of live records that share bytes
// only one is decoded (so the decoded records never overlap), and a file's findings past
// the first kMaxKeptFindings are counted, not kept.
#ifndef KIVP_TOOLS_GROUP_FILE_SCANNER_H
#define KIVP_TOOLS_GROUP_FILE_SCANNER_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "scanned_value.h"

namespace kivp_tool {

enum class GroupFormat { kEmpty, kText, kBinary, kForeign };

// The name users see: "text", "binary", "empty", "foreign".
const char* FormatName(GroupFormat format);

struct Finding {
  int64_t offset;       // byte offset in the file where the rule is broken
  std::string rule;     // "header", "toc", "entry", "record" or "reference"
  std::string message;  // what is wrong, in a sentence without a final period
};

// The findings of one file: the first kMaxKeptFindings in full, the others counted.
inline constexpr size_t kMaxKeptFindings = 1000;
class FindingList {
 public:
  void Add(Finding finding);
  bool empty() const { return kept_.empty(); }
  size_t size() const { return kept_.size(); }
  const Finding& front() const { return kept_.front(); }
  std::vector<Finding>::const_iterator begin() const { return kept_.begin(); }
  std::vector<Finding>::const_iterator end() const { return kept_.end(); }
  // How many findings were counted beyond those kept.
  size_t omitted() const { return omitted_; }

 private:
  std::vector<Finding> kept_;
  size_t omitted_ = 0;
};

struct ScannedEntry {
  int64_t position;  // of the entry in the file
  int32_t num;       // the object's group offset
  int64_t flag;      // as stored, before any masking
  int32_t start;
  int32_t len;
  bool live() const { return flag == 0; }
  bool deleted() const;  // the flag a deletion sets, and nothing else
};

struct ScannedAttribute {
  int64_t offset;  // of the attribute's name
  std::string name;
  ScannedValue value;
};

struct ScannedRecord {
  size_t entryIndex;  // the live entry that names the record
  std::string className;
  int32_t major = 0;
  int32_t minor = 0;
  std::string encoderDecoder;
  bool decoded = false;  // the attributes were written by the default encoder/decoder
  std::vector<ScannedAttribute> attributes;
  std::string opaque;  // the data of another encoder/decoder, as stored
  bool sound = false;  // parsed to its end without a finding
};

struct ScannedGroup {
  GroupFormat format = GroupFormat::kForeign;
  int64_t size = 0;
  int32_t headerLength = 0;
  int32_t tocOffset = 0;
  bool tableRead = false;  // the TOC's head and every entry were read
  uint32_t objectCount = 0;
  int32_t lastAssignedOffset = -1;
  int64_t tocLength = 0;  // head and entries
  std::vector<ScannedEntry> entries;
  // In TOC order, one for each live entry whose bounds hold and whose bytes no other live
  // record shares, and one for each group of live records that share bytes (the first
  // such entry in TOC order).
  std::vector<ScannedRecord> records;
  FindingList findings;
  bool damaged() const { return !findings.empty(); }
  // Bytes that neither the header, the TOC's head, a live entry nor a live record covers.
  int64_t DeadBytes() const;
  size_t LiveCount() const;
};

// Scans the whole file held in bytes.
ScannedGroup ScanGroupFile(std::string_view bytes);
// Scans only the header and the table of contents: records are neither read nor checked.
ScannedGroup ScanGroupTable(std::string_view bytes);

// The record of the live entry for group offset num, or null (also when the entry's bytes
// are another's, which a finding then reports).
const ScannedRecord* FindRecord(const ScannedGroup& group, int32_t num);

}  // namespace kivp_tool

#endif
