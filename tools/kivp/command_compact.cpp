// kivp compact FILE|DIR: rewrites group files without their dead bytes. The rewrite is
// the library's own copy of a group's live records into a replacement file that is forced
// to the disk and renamed over the group file, done by a group manager that holds the
// group file under the share mode of every store, so no store or other compaction runs
// meanwhile. Records are copied byte for byte: no class needs to be known. A damaged file
// is left alone.
#include <fmt/format.h>

#include <filesystem>
#include <iostream>
#include <unordered_map>

#include "commands.h"
#include "group_directory.h"
#include "kivp/kivp.h"
#include "output_format.h"
#include "progress_bar.h"

namespace kivp_tool {

using nlohmann::json;

namespace {

struct Outcome {
  std::string state;  // "compacted", "unchanged", "damaged", "failed"; "skipped": no group file
  int64_t before = 0;
  int64_t after = 0;
  std::string message;
};

// Whether every live record of before is in after, byte for byte, under the same offset.
bool KeepsLiveRecords(const std::string& beforeBytes, const ScannedGroup& before,
                      const std::string& afterBytes, const ScannedGroup& after) {
  if (after.damaged() || after.LiveCount() != before.LiveCount()) return false;
  std::unordered_map<int32_t, const ScannedEntry*> moved;
  for (const ScannedEntry& entry : after.entries) {
    if (entry.live()) moved.emplace(entry.num, &entry);
  }
  for (const ScannedEntry& entry : before.entries) {
    if (!entry.live()) continue;
    auto found = moved.find(entry.num);
    if (found == moved.end() ||
        beforeBytes.compare(entry.start, entry.len, afterBytes, found->second->start,
                            found->second->len) != 0) {
      return false;
    }
  }
  return after.lastAssignedOffset == before.lastAssignedOffset;
}

// The group file that path names: a symbolic link is followed, so that the rewrite
// replaces the file it leads to and the link stays.
std::optional<std::string> GroupFileBehind(const std::string& path, std::string* error) {
  std::error_code code;
  if (!std::filesystem::is_symlink(path, code)) return path;
  std::filesystem::path target = std::filesystem::canonical(path, code);
  if (code) {
    *error = fmt::format("{}: a symbolic link that leads nowhere: {}", path, code.message());
    return std::nullopt;
  }
  return target.string();
}

Outcome Compact(const std::string& given) {
  Outcome outcome;
  std::string error;
  std::optional<std::string> behind = GroupFileBehind(given, &error);
  if (!behind) return {"failed", 0, 0, error};
  const std::string& path = *behind;
  if (!IsPlainGroupPath(path)) {
    return {"failed", 0, 0, "a path with a double quote or a backslash is not a group name"};
  }
  GroupFormat format = GroupFormat::kForeign;
  int64_t size = 0;
  {
    std::optional<std::string> peek = ReadGroupFileBytes(path, &error);
    if (!peek) return {"failed", 0, 0, error};
    ScannedGroup peeked = ScanGroupTable(*peek);
    format = peeked.format;
    size = peeked.size;
  }
  if (format != GroupFormat::kText && format != GroupFormat::kBinary) {
    bool empty = format == GroupFormat::kEmpty;
    return {empty ? "unchanged" : "skipped", size, size, empty ? "" : "not a group file"};
  }
  KIVClass* managerClass =
      format == GroupFormat::kText ? KIV_CLASS_OF(KIVPAscii) : KIV_CLASS_OF(KIVPBinary);
  auto* manager = kivCreateInstanceOf<KIVPAscii>(managerClass);
  if (manager == nullptr) return {"failed", 0, 0, "no group manager"};
  KIVLocalEnvironment ev;
  // From here the group file is held as every store holds it, and read without a lock of
  // the tool's own, which that one would refuse.
  manager->kivpNewMediaInterface(ev, path.c_str());
  if (!kivEnvHasException(ev)) {
    std::optional<std::string> bytes = ReadFileBytes(path, &error);
    ScannedGroup group = bytes ? ScanGroupFile(*bytes) : ScannedGroup{};
    outcome.before = outcome.after = group.size;
    if (!bytes) {
      outcome = {"failed", 0, 0, error};
    } else if (group.damaged()) {
      outcome.state = "damaged";
      outcome.message = "damaged: see kivp verify";
    } else if (group.DeadBytes() == 0) {
      outcome.state = "unchanged";
    } else {
      manager->kivpCopyGroup(ev, manager);
      if (!kivEnvHasException(ev)) {
        std::optional<std::string> written = ReadFileBytes(path, &error);
        ScannedGroup compacted = written ? ScanGroupFile(*written) : ScannedGroup{};
        outcome.after = compacted.size;
        bool sound = written && compacted.size <= group.size &&
                     KeepsLiveRecords(*bytes, group, *written, compacted);
        outcome.state = sound ? "compacted" : "failed";
        if (!sound)
          outcome.message = "the rewritten file does not hold the live records as they were";
      }
    }
  }
  if (kivEnvHasException(ev)) outcome = {"failed", outcome.before, outcome.before, ErrorText(ev)};
  KIVLocalEnvironment freeing;
  manager->kivpFreeMediaInterface(freeing);
  kivDestroyObject(manager);
  return outcome;
}

}  // namespace

int RunCompact(const CommonOptions& options, const std::string& target) {
  std::vector<std::string> files;
  bool isDirectory = false;
  if (!TargetFiles(options, "compact", target, &files, &isDirectory)) return kExitCannotRun;
  int exitCode = kExitSuccess;
  json reports = json::array();
  std::vector<std::vector<std::string>> rows = {{"FILE", "BEFORE", "AFTER", "STATE"}};
  {
    ProgressBar progress(isDirectory ? files.size() : 0, options.quiet);
    for (const std::string& path : files) {
      progress.Step(path);
      Outcome outcome = Compact(path);
      // In a directory, files that are no group file at all are passed over.
      if (outcome.state == "skipped") {
        if (isDirectory) continue;
        outcome.state = "damaged";
      }
      if (outcome.state == "damaged") exitCode = std::max(exitCode, kExitDamaged);
      if (outcome.state == "failed") exitCode = kExitCannotRun;
      rows.push_back(
          {path, fmt::format("{}", outcome.before), fmt::format("{}", outcome.after),
           outcome.message.empty() ? outcome.state : outcome.state + ": " + outcome.message});
      json report = {{"file", path},
                     {"state", outcome.state},
                     {"bytesBefore", outcome.before},
                     {"bytesAfter", outcome.after}};
      if (!outcome.message.empty()) report["message"] = outcome.message;
      reports.push_back(std::move(report));
    }
  }
  if (options.json) {
    std::cout << JsonOutput("compact", exitCode, {{"files", reports}});
  } else {
    std::cout << Columns(rows, {1, 2});
  }
  return exitCode;
}

}  // namespace kivp_tool
