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
std::optional<std::string> GroupPathOf(const std::string& target) {
  std::error_code code;
  if (std::filesystem::exists(target, code)) return target;
  size_t first = target.find(':');
  size_t last = target.rfind(':');
  if (first == std::string::npos || first == last) return std::nullopt;
  return PathOfGroupName(target.substr(first + 1, last - first - 1));
}

std::string FlagText(const ScannedEntry& entry) {
  if (entry.flag == 0) return "live";
  if (entry.flag == 0x8000) return "deleted";
  return fmt::format("{}?", entry.flag);
}

}  // namespace

int RunShow(const CommonOptions& options, const std::string& target) {
  ClassDescriptions classes;
  if (!LoadClasses(options, "show", &classes)) return kExitCannotRun;
  const ClassDescriptions* described = options.classesPath.empty() ? nullptr : &classes;
  std::optional<std::string> path = GroupPathOf(target);
  if (!path) return CannotRun(options, "show", fmt::format("{}: no such file or id", target));
  std::string error;
  std::optional<std::string> bytes = ReadGroupFileBytes(*path, &error);
  if (!bytes) return CannotRun(options, "show", error);
  ScannedGroup group = ScanGroupFile(*bytes);
  int exitCode = group.damaged() ? kExitDamaged : kExitSuccess;
  size_t live = group.LiveCount();

  if (options.json) {
    json entries = json::array();
    for (size_t i = 0; i < group.entries.size(); ++i) {
      const ScannedEntry& e = group.entries[i];
      entries.push_back({{"index", i},
                         {"position", e.position},
                         {"offset", e.num},
                         {"flag", e.flag},
                         {"start", e.start},
                         {"length", e.len},
                         {"live", e.live()}});
    }
    json records = json::array();
    for (const ScannedRecord& record : group.records) {
      records.push_back(RecordJson(group, record, described));
    }
    json findings = json::array();
    for (const Finding& finding : group.findings) findings.push_back(FindingJson(*path, finding));
    std::cout << JsonOutput("show", exitCode,
                            {{"file", *path},
                             {"format", FormatName(group.format)},
                             {"bytes", group.size},
                             {"deadBytes", group.DeadBytes()},
                             {"headerLength", group.headerLength},
                             {"tocOffset", group.tocOffset},
                             {"objectCount", group.objectCount},
                             {"lastAssignedOffset", group.lastAssignedOffset},
                             {"entries", entries},
                             {"records", records},
                             {"findings", findings}});
    return exitCode;
  }

  std::vector<std::vector<std::string>> head = {{"file", *path},
                                                {"format", FormatName(group.format)}};
  if (group.format == GroupFormat::kText || group.format == GroupFormat::kBinary) {
    head.push_back(
        {"header", fmt::format("{}, TOC at {}",
                               group.format == GroupFormat::kText ? "KIVPAscii" : "KIVPBinary",
                               group.tocOffset)});
    head.push_back({"entries", fmt::format("{} ({} live, {} deleted), last assigned offset {}",
                                           group.objectCount, live, group.entries.size() - live,
                                           group.lastAssignedOffset)});
  }
  int64_t dead = group.DeadBytes();
  head.push_back({"bytes", fmt::format("{}, {} dead ({:.1f}%)", group.size, dead,
                                       group.size > 0 ? 100.0 * dead / group.size : 0.0)});
  std::cout << Columns(head, {});
  if (!group.entries.empty()) {
    std::vector<std::vector<std::string>> rows = {{"ENTRY", "OFFSET", "FLAG", "START", "LENGTH"}};
    for (size_t i = 0; i < group.entries.size(); ++i) {
      const ScannedEntry& e = group.entries[i];
      rows.push_back({fmt::format("{}", i), fmt::format("{}", e.num), FlagText(e),
                      fmt::format("{}", e.start), fmt::format("{}", e.len)});
    }
    std::cout << "\n" << Columns(rows, {0, 1, 3, 4});
  }
  for (const ScannedRecord& record : group.records) {
    std::cout << "\n" << RecordText(group, record, described);
  }
  if (group.damaged()) {
    std::cout << "\n";
    for (const Finding& finding : group.findings) std::cout << FindingText(*path, finding) << "\n";
  }
  return exitCode;
}

}  // namespace kivp_tool
