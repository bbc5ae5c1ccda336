// Header and table of contents of both formats, then the live records.
#include "group_file_scanner.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>
#include <tuple>
#include <utility>

#include "groups/group_file_layout.h"
#include "record_scanner.h"

namespace kivp_tool {
namespace {

// The formats' layout as the library writes it.
namespace file_layout = kivp_group_layout;
// References keep the array types, so sizeof minus one counts the letters of a name; with pointers
// the lengths derived below would come out wrong.
constexpr auto& kTextManager = file_layout::kTextManager;
constexpr auto& kBinaryManager = file_layout::kBinaryManager;
constexpr int32_t kTextHeaderLength =
    static_cast<int32_t>(sizeof(kTextManager) - 1) + file_layout::kHeaderLengthPastName;
constexpr int32_t kBinaryNameLength = static_cast<int32_t>(sizeof(kBinaryManager) - 1);
constexpr int32_t kBinaryHeaderLength = kBinaryNameLength + file_layout::kHeaderLengthPastName;
constexpr int32_t kBinaryTocOffsetAt = file_layout::kBinaryWordLength + kBinaryNameLength;
constexpr int32_t kTextTocOffsetAt =
    static_cast<int32_t>(sizeof(kTextManager) - 1 + sizeof(file_layout::kTextHeaderMarker) - 1);
constexpr int kFieldWidth = file_layout::kTextFieldWidth;
constexpr auto& kLineEnd = file_layout::kTextLineEnd;
constexpr auto& kCountPrefix = file_layout::kTextCountLinePrefix;
constexpr auto& kLastOffsetPrefix = file_layout::kTextLastOffsetLinePrefix;
constexpr auto& kHeadingLines = file_layout::kTextHeadingLines;
constexpr int64_t kTextTocHead = file_layout::kTextTocHeadLength;
constexpr int64_t kTextEntry = file_layout::kTextEntryLength;
constexpr int64_t kBinaryTocHead = file_layout::kBinaryTocHeadLength;
constexpr int64_t kBinaryEntry = file_layout::kBinaryEntryLength;
// Where the heading lines start in the text TOC.
constexpr int64_t kHeadingsAt =
    file_layout::kTextCountLineLength + file_layout::kTextLastOffsetLineLength;

// The layout one format gives the TOC.
struct TocLayout {
  int64_t head;
  int64_t entry;
};

// Runs its stages in order, each relying on bounds the one before has proved: Header() finds the
// format and the TOC's offset, TocHead() shows that the claimed entries fit, Entries() checks
// where each record lies, Records() decodes. Bytes and group are borrowed, so both must outlive
// the scanner.
class Scanner {
 public:
  Scanner(std::string_view bytes, bool records, ScannedGroup* group)
      : bytes_(bytes), records_(records), group_(group) {
    group_->size = static_cast<int64_t>(bytes.size());
  }

  // tableRead becomes true only when Entries() found no fault, not merely when the entries could
  // be parsed. Records() depends on that, since it uses starts and lengths without checking them
  // against the file again. An empty file counts as a table read, without a finding.
  void Run() {
    if (bytes_.empty()) {
      group_->format = GroupFormat::kEmpty;
      group_->tableRead = true;
      return;
    }
    if (!Header()) return;
    TocLayout layout =
        binary() ? TocLayout{kBinaryTocHead, kBinaryEntry} : TocLayout{kTextTocHead, kTextEntry};
    if (!TocHead(layout) || !Entries(layout)) return;
    group_->tableRead = true;
    if (records_) Records();
  }

 private:
  bool binary() const { return group_->format == GroupFormat::kBinary; }
  // Returns false in every case, so a stage can report and fail in one statement.
  bool Find(int64_t offset, const char* rule, std::string message) {
    group_->findings.Add({offset, rule, std::move(message)});
    return false;
  }
  std::string_view At(int64_t offset, int64_t length) const {
    return bytes_.substr(static_cast<size_t>(offset), static_cast<size_t>(length));
  }
  // Copies the bytes because a word may lie at an unaligned address, and takes them in the
  // machine's byte order. The caller must have checked that four bytes are there. Widening keeps
  // values above 2147483647 positive.
  int64_t U32(int64_t offset) const {
    uint32_t value = 0;
    std::memcpy(&value, bytes_.data() + offset, 4);
    return value;
  }
  // The cast brings back the sign: the bytes FF FF FF FF are 4294967295 in U32() and -1 here.
  int64_t I32(int64_t offset) const { return static_cast<int32_t>(U32(offset)); }

  // A "%12d" field exactly as printf writes it: blanks, an optional minus, digits without a
  // leading zero (but a lone "0"), no "-0".
  static std::optional<int64_t> Field(std::string_view field) {
    size_t i = 0;
    while (i < field.size() && field[i] == ' ') ++i;
    bool negative = i < field.size() && field[i] == '-';
    if (negative) ++i;
    if (i == field.size()) return std::nullopt;
    if (field[i] == '0' && (negative || i != field.size() - 1)) return std::nullopt;
    // Callers pass at most kFieldWidth characters, so the sum cannot overflow 64 bits before the
    // range check; 2147483648 gets through the loop and is refused after it.
    int64_t value = 0;
    for (; i < field.size(); ++i) {
      if (field[i] < '0' || field[i] > '9') return std::nullopt;
      value = value * 10 + (field[i] - '0');
    }
    value = negative ? -value : value;
    if (value < std::numeric_limits<int32_t>::min() ||
        value > std::numeric_limits<int32_t>::max()) {
      return std::nullopt;
    }
    return value;
  }

  // A text line made of prefix, one field and the line end, at offset.
  std::optional<int64_t> FieldLine(int64_t offset, std::string_view prefix) const {
    // The caller must know that the line lies inside the file: with the prefix intact but fewer
    // than kFieldWidth bytes behind it, the second substr below would throw. The 2 is the length
    // of the line end.
    std::string_view line = At(offset, static_cast<int64_t>(prefix.size()) + kFieldWidth + 2);
    if (line.substr(0, prefix.size()) != prefix ||
        line.substr(prefix.size() + kFieldWidth) != kLineEnd) {
      return std::nullopt;
    }
    return Field(line.substr(prefix.size(), kFieldWidth));
  }

  bool Header() {
    size_t size = bytes_.size();
    // The size test comes first because U32(0) reads without one. The format is set before the
    // whole header is known to be there, so a file cut soon after the name is reported as a
    // damaged binary group and not as foreign.
    if (size >= static_cast<size_t>(kBinaryTocOffsetAt) && U32(0) == kBinaryNameLength &&
        At(file_layout::kBinaryWordLength, kBinaryNameLength) == kBinaryManager) {
      group_->format = GroupFormat::kBinary;
      group_->headerLength = kBinaryHeaderLength;
      if (size < static_cast<size_t>(kBinaryHeaderLength)) {
        return Find(0, "header", "the file ends inside the binary header");
      }
      group_->tocOffset = static_cast<int32_t>(I32(kBinaryTocOffsetAt));
      return true;
    }
    std::string_view name = bytes_.substr(0, std::strlen(kTextManager) + 1);
    if (name == std::string(kTextManager) + " ") {
      group_->format = GroupFormat::kText;
      group_->headerLength = kTextHeaderLength;
      std::optional<int64_t> toc;
      if (size >= static_cast<size_t>(kTextHeaderLength)) {
        toc = FieldLine(std::strlen(kTextManager), file_layout::kTextHeaderMarker);
      }
      if (!toc) return Find(0, "header", "the text header is not \"KIVPAscii OTOC %12d\\n\\r\"");
      group_->tocOffset = static_cast<int32_t>(*toc);
      return true;
    }
    group_->format = GroupFormat::kForeign;
    return Find(0, "header", "not a group file: the header names neither KIVPAscii nor KIVPBinary");
  }

  bool TocHead(const TocLayout& layout) {
    int64_t toc = group_->tocOffset;
    int64_t headerEnd = group_->headerLength;
    // Both sides are signed, so a file smaller than the TOC's head makes the right side negative
    // and fails here instead of wrapping round. Past this test the head can be read without
    // another bounds check.
    if (toc < headerEnd || toc > group_->size - layout.head) {
      return Find(binary() ? kBinaryTocOffsetAt : kTextTocOffsetAt, "toc",
                  fmt::format("the TOC offset {} leaves no room for the TOC between the header's "
                              "end {} and the file's end {}",
                              toc, headerEnd, group_->size));
    }
    int64_t count = 0;
    if (binary()) {
      // Unsigned, so a count with the top bit set is a huge number that the capacity test below
      // refuses, not a negative one that would pass it.
      count = U32(toc);
      group_->lastAssignedOffset = static_cast<int32_t>(I32(toc + 4));
    } else {
      std::optional<int64_t> countField = FieldLine(toc, kCountPrefix);
      if (!countField || *countField < 0) {
        return Find(toc, "toc",
                    "the count line is not \"\\n\\rNumber of Persistent Objects: %12d\"");
      }
      std::optional<int64_t> last =
          FieldLine(toc + file_layout::kTextCountLineLength, kLastOffsetPrefix);
      if (!last)
        return Find(toc + file_layout::kTextCountLineLength, "toc",
                    "the line \"Last assigned offset: %12d\" is malformed");
      if (At(toc + kHeadingsAt, file_layout::kTextHeadingLinesLength) != kHeadingLines) {
        return Find(toc + kHeadingsAt, "toc", "the TOC's heading lines are changed");
      }
      count = *countField;
      group_->lastAssignedOffset = static_cast<int32_t>(*last);
    }
    // The division gives the number of whole entries that fit: 100 bytes behind the head hold 6
    // entries of 16 bytes, and a claim of 7 is refused. This bounds the loop in Entries() by the
    // file's size, whatever count is stored, and lets it read each entry without a bounds check.
    if (count > (group_->size - toc - layout.head) / layout.entry) {
      return Find(toc, "toc",
                  fmt::format("the TOC claims {} entries; the file holds at most {}", count,
                              (group_->size - toc - layout.head) / layout.entry));
    }
    group_->objectCount = static_cast<uint32_t>(count);
    group_->tocLength = layout.head + count * layout.entry;
    return true;
  }

  // Goes on after a fault so that one pass covers all entries; a single entry can give two
  // findings, for its flag and for its bounds. One that cannot be parsed is left out of entries,
  // so an index there is sure to equal the TOC index only when this returns true.
  bool Entries(const TocLayout& layout) {
    bool sound = true;
    std::vector<std::pair<int32_t, uint32_t>> liveOffsets;  // offset, entry index
    for (uint32_t i = 0; i < group_->objectCount; ++i) {
      int64_t position = group_->tocOffset + layout.head + layout.entry * i;
      std::optional<ScannedEntry> read = binary() ? BinaryEntry(position) : TextEntry(position);
      if (!read) {
        sound = false;
        continue;
      }
      ScannedEntry entry = *read;
      if (entry.flag != 0 && entry.flag != file_layout::kDeletedFlag) {
        sound = Find(position, "entry",
                     fmt::format("entry {} has the flag {}, neither 0 (live) nor 32768 (deleted)",
                                 i, entry.flag));
      }
      // Deleted entries are held to the same bounds. The sum is made in 64 bits, since a start of
      // 2147483647 and a length of 1 would overflow 32. A length of 0 is accepted, even at the
      // file's very end.
      if (entry.start < group_->headerLength || entry.len < 0 ||
          static_cast<int64_t>(entry.start) + entry.len > group_->size) {
        sound = Find(position, "entry",
                     fmt::format("entry {} puts its record at {} for {} bytes, outside {} to {}", i,
                                 entry.start, entry.len, group_->headerLength, group_->size));
      }
      if (entry.live()) liveOffsets.emplace_back(entry.num, i);
      group_->entries.push_back(entry);
    }
    // Sorting puts equal offsets side by side, the lower index first. If entries 2, 5 and 9 list
    // one offset, 5 is reported against 2 and 9 against 5.
    std::sort(liveOffsets.begin(), liveOffsets.end());
    for (size_t k = 1; k < liveOffsets.size(); ++k) {
      auto [offset, i] = liveOffsets[k];
      if (offset != liveOffsets[k - 1].first) continue;
      sound = Find(group_->tocOffset + layout.head + layout.entry * i, "entry",
                   fmt::format("entry {} lists offset {} as live, as entry {} does", i, offset,
                               liveOffsets[k - 1].second));
    }
    return sound;
  }

  std::optional<ScannedEntry> TextEntry(int64_t position) {
    std::string_view line = At(position, kTextEntry);
    int64_t fields[4];
    for (int f = 0; f < 4; ++f) {
      // Fields start 13 bytes apart, at 0, 13, 26 and 39. A blank follows each of the first three,
      // at 12, 25 and 38, and the line end follows the last, at 51.
      std::string_view end = line.substr(f * (kFieldWidth + 1) + kFieldWidth, f < 3 ? 1 : 2);
      std::optional<int64_t> value = Field(line.substr(f * (kFieldWidth + 1), kFieldWidth));
      if (!value || end != (f < 3 ? " " : kLineEnd)) {
        Find(position + f * (kFieldWidth + 1), "entry",
             fmt::format("a TOC entry is not \"%12d %12d %12d %12d\\n\\r\": field {}", f + 1));
        return std::nullopt;
      }
      fields[f] = *value;
    }
    return ScannedEntry{position, static_cast<int32_t>(fields[0]), fields[1],
                        static_cast<int32_t>(fields[2]), static_cast<int32_t>(fields[3])};
  }

  std::optional<ScannedEntry> BinaryEntry(int64_t position) {
    return ScannedEntry{position, static_cast<int32_t>(I32(position)), I32(position + 4),
                        static_cast<int32_t>(I32(position + 8)),
                        static_cast<int32_t>(I32(position + 12))};
  }

  // Live records that share bytes are damage; of each group of them only the first in TOC
  // order is decoded, so that the decoded records never overlap and decoding reads each
  // byte of the file at most once, however many entries point into the same bytes.
  void Records() {
    int64_t tocBegin = group_->tocOffset;
    int64_t tocEnd = tocBegin + group_->tocLength;
    struct Placed {
      int64_t start;
      int64_t end;
      size_t entry;
      bool operator<(const Placed& other) const {
        return std::tie(start, end, entry) < std::tie(other.start, other.end, other.entry);
      }
    };
    std::vector<Placed> placed;
    for (size_t i = 0; i < group_->entries.size(); ++i) {
      const ScannedEntry& entry = group_->entries[i];
      if (!entry.live()) continue;
      int64_t end = static_cast<int64_t>(entry.start) + entry.len;
      // Ranges exclude their end: with a TOC from 100 to 150, a record from 80 to 100 passes and
      // one from 149 to 160 is reported. A reported record is not placed, so it takes no part in
      // the search for shared bytes.
      if (entry.start < tocEnd && end > tocBegin) {
        Find(entry.position, "record",
             fmt::format("the record of offset {} at {} overlaps the TOC at {}", entry.num,
                         entry.start, tocBegin));
        continue;
      }
      placed.push_back({entry.start, end, i});
    }
    std::sort(placed.begin(), placed.end());
    std::vector<size_t> decoded;
    constexpr size_t kNone = std::numeric_limits<size_t>::max();
    size_t chosen = kNone;  // of the group of records that share bytes, seen so far
    int64_t reach = 0;      // the group's end
    size_t farthest = 0;    // the entry whose record reaches there
    // Take entry 3 from 30 to 60, entry 1 from 50 to 90, entry 2 from 80 to 100 and entry 0 from
    // 100 to 120. The first three form one group, although 3 and 2 do not touch, and the smallest
    // index, 1, is chosen. Entry 0 starts at the reach of 100, not before it, so it opens a new
    // group. decoded gets 1, then 0.
    for (const Placed& record : placed) {
      const ScannedEntry& entry = group_->entries[record.entry];
      bool empty = record.end == record.start;
      if (!empty && chosen != kNone && record.start < reach) {
        Find(entry.position, "record",
             fmt::format("the records of offsets {} and {} share bytes from {}",
                         group_->entries[farthest].num, entry.num, record.start));
        chosen = std::min(chosen, record.entry);
        // A record inside a longer one leaves reach alone: after 30 to 100 and 40 to 50, one from
        // 60 to 70 is still reported against the first.
        if (record.end > reach) {
          reach = record.end;
          farthest = record.entry;
        }
        continue;
      }
      if (empty) {  // shares no byte with any record
        decoded.push_back(record.entry);
        continue;
      }
      if (chosen != kNone) decoded.push_back(chosen);
      chosen = record.entry;
      reach = record.end;
      farthest = record.entry;
    }
    // The loop adds a group when the next one opens, which never happens for the last.
    if (chosen != kNone) decoded.push_back(chosen);
    // Back from file order to TOC order, which the findings of ScanRecord then follow too.
    std::sort(decoded.begin(), decoded.end());
    group_->records.reserve(decoded.size());
    for (size_t i : decoded) {
      const ScannedEntry& entry = group_->entries[i];
      ScannedRecord record;
      record.entryIndex = i;
      std::optional<Finding> fault = ScanRecord(bytes_, binary(), entry.start, entry.len, &record);
      if (fault) {
        fault->message = fmt::format("offset {}: {}", entry.num, fault->message);
        group_->findings.Add(std::move(*fault));
      }
      group_->records.push_back(std::move(record));
    }
  }

  std::string_view bytes_;
  bool records_;
  ScannedGroup* group_;
};

}  // namespace

// Nothing is counted before the list is full, so empty() is right without a look at omitted_. Of
// 1003 findings 1000 are kept and omitted_ is 3.
void FindingList::Add(Finding finding) {
  if (kept_.size() < kMaxKeptFindings) {
    kept_.push_back(std::move(finding));
  } else {
    ++omitted_;
  }
}

const char* FormatName(GroupFormat format) {
  switch (format) {
    case GroupFormat::kEmpty:
      return "empty";
    case GroupFormat::kText:
      return "text";
    case GroupFormat::kBinary:
      return "binary";
    case GroupFormat::kForeign:
      break;
  }
  return "foreign";
}

ScannedGroup ScanGroupFile(std::string_view bytes) {
  ScannedGroup group;
  Scanner(bytes, true, &group).Run();
  return group;
}

ScannedGroup ScanGroupTable(std::string_view bytes) {
  ScannedGroup group;
  Scanner(bytes, false, &group).Run();
  return group;
}

// Not the opposite of live(): an entry with the flag 5 is neither.
bool ScannedEntry::deleted() const { return flag == file_layout::kDeletedFlag; }

size_t ScannedGroup::LiveCount() const {
  return static_cast<size_t>(std::count_if(entries.begin(), entries.end(),
                                           [](const ScannedEntry& e) { return e.live(); }));
}

// Entries that are not live count as dead and are taken out of the TOC's share. Say a binary file
// of 200 bytes has a header of 30 and a TOC of 48 with two entries of 16, one deleted: 62 bytes
// are used, and a live record of 60 leaves 78 dead.
int64_t ScannedGroup::DeadBytes() const {
  if (format == GroupFormat::kEmpty || !tableRead) return 0;
  int64_t entryLength = format == GroupFormat::kBinary ? kBinaryEntry : kTextEntry;
  int64_t used =
      headerLength + tocLength - entryLength * static_cast<int64_t>(entries.size() - LiveCount());
  std::vector<std::pair<int64_t, int64_t>> ranges;
  for (const ScannedEntry& entry : entries) {
    if (entry.live()) ranges.emplace_back(entry.start, int64_t{entry.start} + entry.len);
  }
  std::sort(ranges.begin(), ranges.end());
  int64_t covered = 0;
  int64_t reach = 0;
  for (auto [begin, end] : ranges) {
    // Counts shared bytes once: 30 to 60 adds 30, then 50 to 90 is cut to start at 60 and adds
    // another 30.
    begin = std::max(begin, reach);
    if (end > begin) covered += end - begin;
    reach = std::max(reach, end);
  }
  // A live record that overlaps the TOC is counted in both used and covered, which can push the
  // difference below 0.
  return std::max<int64_t>(0, size - used - covered);
}

// Records are filled in only after Entries() passed, so no two live entries share an offset and
// the first match is the sole one. The pointer leads into group.records and lasts no longer than
// that vector stays unchanged.
const ScannedRecord* FindRecord(const ScannedGroup& group, int32_t num) {
  for (const ScannedRecord& record : group.records) {
    if (group.entries[record.entryIndex].num == num) return &record;
  }
  return nullptr;
}

}  // namespace kivp_tool
