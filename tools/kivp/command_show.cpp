// kivp show FILE|ID: the header, the table of contents and every live record of a group.
#include <fmt/format.h>

#include <filesystem>
#include <iostream>

#include "commands.h"
#include "group_directory.h"
#include "output_format.h"

namespace kivp_tool {

using nlohmann::json;

namespace {

// The group file that target names: the file itself, or the group of an id string.
std::optional<std::string> GroupPathOf(const std::string& target, std::string* error) {
  // An existing path wins over the reading as an id, so a file whose own name contains colons can
  // still be shown. With the error_code argument, a path that cannot be examined does not throw
  // but counts as absent and is then tried as an id.
  std::error_code code;
  if (std::filesystem::exists(target, code)) return target;
  // The group name lies between the first and the last colon and may contain colons itself. In
  // KIVPBinary:accounts:12 they stand at 10 and 19, so substr(11, 8) gives accounts. With fewer
  // than two colons there is no name to look up.
  size_t first = target.find(':');
  size_t last = target.rfind(':');
  if (first == std::string::npos || first == last) {
    *error = fmt::format("{}: no such file or id", target);
    return std::nullopt;
  }
  std::string why;
  std::optional<std::string> path =
      PathOfGroupName(target.substr(first + 1, last - first - 1), &why);
  if (!path) *error = fmt::format("{}: {}", target, why);
  return path;
}

// A flag that is neither 0 nor counted as deleted is shown by its number with a question mark, in
// the form "7?", so that it does not pass for one of the two known states.
std::string FlagText(const ScannedEntry& entry) {
  if (entry.flag == 0) return "live";
  if (entry.deleted()) return "deleted";
  return fmt::format("{}?", entry.flag);
}

// Entries, records and findings are written as they are made: a file of a million
// entries prints a million lines without holding them.
void ShowJson(const std::string& path, const ScannedGroup& group,
              const ClassDescriptions* described, int exitCode) {
  // The two lambdas refer to this function's parameters instead of copying them, so they must not
  // be kept beyond the call to WriteJsonOutput.
  auto entries = [&group](JsonWriter& out) {
    out.Array(group.entries.size(), [&](size_t i) {
      const ScannedEntry& e = group.entries[i];
      out.Value({{"index", i},
                 {"position", e.position},
                 {"offset", e.num},
                 {"flag", e.flag},
                 {"start", e.start},
                 {"length", e.len},
                 {"live", e.live()}});
    });
  };
  auto records = [&](JsonWriter& out) {
    out.Array(group.records.size(),
              [&](size_t i) { WriteRecordJson(&out, group, group.records[i], described); });
  };
  // Findings, unlike entries and records, are gathered into one array before the output starts.
  json findings = json::array();
  for (const Finding& finding : group.findings) findings.push_back(FindingJson(path, finding));
  WriteJsonOutput(std::cout, "show", exitCode,
                  {{"file", path},
                   {"format", FormatName(group.format)},
                   {"bytes", group.size},
                   {"deadBytes", group.DeadBytes()},
                   {"headerLength", group.headerLength},
                   {"tocOffset", group.tocOffset},
                   {"objectCount", group.objectCount},
                   {"lastAssignedOffset", group.lastAssignedOffset},
                   {"entries", entries},
                   {"records", records},
                   {"findings", std::move(findings)},
                   {"omittedFindings", group.findings.omitted()}});
}

void ShowText(const std::string& path, const ScannedGroup& group,
              const ClassDescriptions* described) {
  size_t live = group.LiveCount();
  std::vector<std::vector<std::string>> head = {{"file", path},
                                                {"format", FormatName(group.format)}};
  // The other formats get no header and entries rows; the file, format and bytes rows are printed
  // for every group.
  if (group.format == GroupFormat::kText || group.format == GroupFormat::kBinary) {
    head.push_back(
        {"header", fmt::format("{}, TOC at {}",
                               group.format == GroupFormat::kText ? "KIVPAscii" : "KIVPBinary",
                               group.tocOffset)});
    // The total is the group's objectCount, while the other two numbers are counted from the
    // entries read, so they need not add up when the two sources disagree.
    head.push_back({"entries", fmt::format("{} ({} live, {} deleted), last assigned offset {}",
                                           group.objectCount, live, group.entries.size() - live,
                                           group.lastAssignedOffset)});
  }
  int64_t dead = group.DeadBytes();
  // Multiplying by 100.0 first keeps the division in floating point: 125 dead bytes of 1000 give
  // 12.5%. An empty file takes the 0.0 branch, which avoids dividing by zero.
  head.push_back({"bytes", fmt::format("{}, {} dead ({:.1f}%)", group.size, dead,
                                       group.size > 0 ? 100.0 * dead / group.size : 0.0)});
  std::cout << Columns(head, {});
  if (!group.entries.empty()) {
    std::cout << "\n";
    // Row 0 is the heading, hence the one extra row; row 1 shows entry 0, so the printed number is
    // the same index that the JSON output gives.
    WriteColumns(std::cout, group.entries.size() + 1,
                 [&group](size_t row) -> std::vector<std::string> {
                   if (row == 0) return {"ENTRY", "OFFSET", "FLAG", "START", "LENGTH"};
                   const ScannedEntry& e = group.entries[row - 1];
                   return {fmt::format("{}", row - 1), fmt::format("{}", e.num), FlagText(e),
                           fmt::format("{}", e.start), fmt::format("{}", e.len)};
                 },
                 {0, 1, 3, 4});
  }
  for (const ScannedRecord& record : group.records) {
    std::cout << "\n" << RecordText(group, record, described);
  }
  if (group.damaged()) {
    std::cout << "\n";
    for (const Finding& finding : group.findings) std::cout << FindingText(path, finding) << "\n";
    std::cout << OmittedFindingsText(path, group.findings);
  }
}

}  // namespace

// Classes are loaded before the group is looked for, so a bad class file ends the run first.
// LoadClasses reports its own failure; the later steps only fill error, which CannotRun then
// reports.
int RunShow(const CommonOptions& options, const std::string& target) {
  ClassDescriptions classes;
  if (!LoadClasses(options, "show", &classes)) return kExitCannotRun;
  // A null pointer tells the writers that no descriptions were given, which differs from a loaded
  // set that is empty.
  const ClassDescriptions* described = options.classesPath.empty() ? nullptr : &classes;
  std::string error;
  std::optional<std::string> path = GroupPathOf(target, &error);
  if (!path) return CannotRun(options, "show", error);
  std::optional<std::string> bytes = ReadGroupFileBytes(*path, &error);
  if (!bytes) return CannotRun(options, "show", error);
  ScannedGroup group = ScanGroupFile(*bytes);
  bytes.reset();
  // Damage does not stop the output: what the scan could read is shown together with the findings,
  // and only the exit code changes.
  int exitCode = group.damaged() ? kExitDamaged : kExitSuccess;
  if (options.json) {
    ShowJson(*path, group, described, exitCode);
  } else {
    ShowText(*path, group, described);
  }
  return exitCode;
}

}  // namespace kivp_tool
