// The library's reader against the kivp tool's group-file scanner, which
// shares no code with it. Each input is read as a text and as a binary group file; every
// object offset the scanner's table lists (and offsets 0 and 1, for files whose table it
// could not read) is restored through the storage manager from an empty memory. The two
// must agree in the sound direction:
//  - a file the scanner calls clean, of the format the manager reads, raises no damage
//    error: neither KIVP_ERR_DAMAGED_GROUP_FILE nor a read at the end of the file
//    (KIVP_SYSTEM_ERROR 0);
//  - a file the library refuses as damaged, KIVP_ERR_DAMAGED_GROUP_FILE, the scanner calls damaged
//    (or of another format);
//  - damage is never read as data: an object is restored only from a file of the manager's
//    format whose table the scanner read, and only when the scanner found that offset live
//    and its record sound (but for number tokens without digits, which the design reads
//    as 0, a leniency kept for other writers). A restore from a file the scanner calls
//    damaged may still succeed for the objects whose records are intact;
//  - one answer to "is this file damaged": a file of the manager's format every live
//    object of which was restored (all of them tried) is one the scanner calls sound, but
//    for that leniency. Bytes behind a record's end-of-attributes marker, a string holding
//    a zero byte and records that share bytes are damage to both; an entry above the last
//    assigned offset is damage to neither.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_drivers.h"
#include "group_file_differential.h"
#include "group_file_scanner.h"
#include "kivp/errors.h"

namespace {

[[noreturn]] void Disagree(const char* rule, bool text, const LibraryRestore& result,
                           const kivp_tool::ScannedGroup& scanned) {
  std::fprintf(stderr,
               "fuzz check failed: %s (%s manager, offset %d, library (%d, %d), scanner %s, %s)\n",
               rule, text ? "text" : "binary", result.offset, result.category, result.code,
               kivp_tool::FormatName(scanned.format),
               scanned.findings.empty() ? "clean" : scanned.findings.front().message.c_str());
  std::abort();
}

bool DamageError(const LibraryRestore& result) {
  return !result.restored &&
         ((result.category == KIVP_FRAMEWORK_ERROR && result.code == KIVP_ERR_DAMAGED_GROUP_FILE) ||
          (result.category == KIVP_SYSTEM_ERROR && result.code == 0));
}

bool Digit(uint8_t c) { return c >= '0' && c <= '9'; }

// Whether the number token at offset has no digits: white space, a sign, then no digit
// (nor a point before one). The design reads such a token as 0, a leniency kept for
// other writers; the scanner calls it damage.
bool TokenWithoutDigits(const uint8_t* data, size_t size, int64_t offset) {
  auto at = static_cast<size_t>(offset);
  while (at < size && (data[at] == '\t' || data[at] == '\n' || data[at] == '\v' ||
                       data[at] == '\f' || data[at] == '\r')) {
    ++at;
  }
  if (at < size && (data[at] == '-' || data[at] == '+')) ++at;
  if (at < size && Digit(data[at])) return false;
  return !(at + 1 < size && data[at] == '.' && Digit(data[at + 1]));
}

// Whether a finding of the scanner is a number token that the design reads as 0: an
// integer token without digits after its white space and sign (the scanner says so, as a
// point and digits are no integer), or a real one without a number.
bool ReadAsZero(const uint8_t* data, size_t size, const kivp_tool::Finding& finding) {
  return finding.rule == "record" &&
         (finding.message.find("a number without digits") != std::string::npos ||
          TokenWithoutDigits(data, size, finding.offset));
}

// Whether the record of a restored object is sound but for tokens the design reads as 0.
bool SoundForTheLibrary(const uint8_t* data, size_t size, const kivp_tool::ScannedGroup& scanned,
                        const kivp_tool::ScannedRecord& record) {
  if (record.sound) return true;
  const kivp_tool::ScannedEntry& entry = scanned.entries[record.entryIndex];
  for (const kivp_tool::Finding& finding : scanned.findings) {
    bool inRecord = finding.offset >= entry.start && finding.offset < entry.start + entry.len;
    if (!inRecord) continue;
    if (!ReadAsZero(data, size, finding)) return false;
  }
  return true;
}

// Whether every finding of the scanner is a number token without digits.
bool SoundButForTheLeniency(const uint8_t* data, size_t size,
                            const kivp_tool::ScannedGroup& scanned) {
  if (scanned.findings.omitted() != 0) return false;
  for (const kivp_tool::Finding& finding : scanned.findings) {
    if (!ReadAsZero(data, size, finding)) return false;
  }
  return true;
}

// Whether offsets holds every offset the scanner found live.
bool EveryLiveOffsetTried(const kivp_tool::ScannedGroup& scanned,
                          const std::vector<int32_t>& offsets) {
  for (const kivp_tool::ScannedEntry& entry : scanned.entries) {
    if (entry.live() && std::find(offsets.begin(), offsets.end(), entry.num) == offsets.end()) {
      return false;
    }
  }
  return true;
}

void Compare(bool text, const uint8_t* data, size_t size, const kivp_tool::ScannedGroup& scanned,
             const std::vector<int32_t>& offsets) {
  bool sameFormat =
      scanned.format == (text ? kivp_tool::GroupFormat::kText : kivp_tool::GroupFormat::kBinary);
  std::vector<LibraryRestore> results = RestoreFromGroupFile(text, data, size, offsets);
  bool everyLiveObjectRestored = sameFormat && scanned.tableRead &&
                                 EveryLiveOffsetTried(scanned, offsets) && scanned.LiveCount() > 0;
  for (const LibraryRestore& result : results) {
    bool live = std::any_of(
        scanned.entries.begin(), scanned.entries.end(),
        [&](const kivp_tool::ScannedEntry& e) { return e.live() && e.num == result.offset; });
    if (live && !result.restored) everyLiveObjectRestored = false;
  }
  if (everyLiveObjectRestored && !SoundButForTheLeniency(data, size, scanned)) {
    Disagree("every live object restored from what the scanner calls damaged", text, results[0],
             scanned);
  }
  for (const LibraryRestore& result : results) {
    if (sameFormat && !scanned.damaged() && DamageError(result)) {
      Disagree("a file the scanner calls clean reads as damaged", text, result, scanned);
    }
    if (sameFormat && !result.restored && result.category == KIVP_FRAMEWORK_ERROR &&
        result.code == KIVP_ERR_DAMAGED_GROUP_FILE && !scanned.damaged()) {
      Disagree("the library refuses a file the scanner calls clean", text, result, scanned);
    }
    if (result.restored) {
      const kivp_tool::ScannedRecord* record = kivp_tool::FindRecord(scanned, result.offset);
      if (!sameFormat || !scanned.tableRead || record == nullptr ||
          !SoundForTheLibrary(data, size, scanned, *record)) {
        Disagree("an object was restored from what the scanner calls damaged", text, result,
                 scanned);
      }
    }
  }
}

}  // namespace

void FuzzGroupFileDifferential(const uint8_t* data, size_t size) {
  kivp_tool::ScannedGroup scanned =
      kivp_tool::ScanGroupFile(std::string_view(reinterpret_cast<const char*>(data), size));
  std::vector<int32_t> offsets = {0, 1};
  for (const kivp_tool::ScannedEntry& entry : scanned.entries) {
    if (offsets.size() >= 8) break;
    bool seen = false;
    for (int32_t offset : offsets) seen = seen || offset == entry.num;
    if (!seen) offsets.push_back(entry.num);
  }
  Compare(true, data, size, scanned, offsets);
  Compare(false, data, size, scanned, offsets);
}
