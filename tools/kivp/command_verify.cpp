// kivp verify FILE|DIR: every structural rule of the group files, and the references
// between them.
#include <fmt/format.h>

#include <iostream>

#include "commands.h"
#include "group_checks.h"
#include "group_directory.h"
#include "output_format.h"
#include "progress_bar.h"

namespace kivp_tool {

using nlohmann::json;

// Results are collected for all files and printed only at the end, as one envelope or as text with
// a summary line.
int RunVerify(const CommonOptions& options, const std::string& target) {
  ClassDescriptions classes;
  if (!LoadClasses(options, "verify", &classes)) return kExitCannotRun;
  std::vector<std::string> files;
  bool isDirectory = false;
  if (!TargetFiles(options, "verify", target, &files, &isDirectory)) return kExitCannotRun;

  // Each referenced group is read once in the whole run; only its table is kept.
  ReferencedGroups others;
  json reports = json::array();
  json skipped = json::array();
  size_t damagedFiles = 0;
  size_t checked = 0;
  std::string text;
  {
    ProgressBar progress(isDirectory ? files.size() : 0, options.quiet);
    for (const std::string& path : files) {
      progress.Step(path);
      std::string error;
      std::optional<std::string> bytes = ReadGroupFileBytes(path, &error);
      // One unreadable file ends the whole run with exit code 2, and the reports gathered so far
      // are not printed.
      if (!bytes) return CannotRun(options, "verify", error);
      ScannedGroup group = ScanGroupFile(*bytes);
      bytes.reset();
      // In a directory, files that are no group file at all are not checked.
      if (isDirectory && group.format == GroupFormat::kForeign) {
        // A single file named as the target is not skipped when foreign; it goes on to be counted
        // and reported.
        skipped.push_back(path);
        continue;
      }
      ++checked;
      // The findings of the scan come first and the checks below append to them. From here on,
      // group.findings must not be used.
      FindingList findings = std::move(group.findings);
      if (group.tableRead) {
        // This runs without the references option too: a null others still lets references to
        // $RELATIVE be checked against the file itself.
        CheckReferences(path, group, options.references ? &others : nullptr, &findings);
        // Without this test the empty set of classes would make every record a finding.
        if (!options.classesPath.empty()) {
          for (const ScannedRecord& record : group.records) {
            CheckClasses(group, record, classes, &findings);
          }
        }
      }
      if (!findings.empty()) ++damagedFiles;
      json list = json::array();
      for (const Finding& finding : findings) {
        list.push_back(FindingJson(path, finding));
        if (!options.json) text += FindingText(path, finding) + "\n";
      }
      if (!options.json) text += OmittedFindingsText(path, findings);
      reports.push_back({{"file", path},
                         {"format", FormatName(group.format)},
                         {"damaged", !findings.empty()},
                         {"findings", list},
                         {"omittedFindings", findings.omitted()}});
    }
  }
  int exitCode = damagedFiles > 0 ? kExitDamaged : kExitSuccess;
  if (options.json) {
    std::cout << JsonOutput(
        "verify", exitCode,
        {{"files", reports}, {"skipped", skipped}, {"damaged", damagedFiles > 0}});
    return exitCode;
  }
  // Skipped files are not part of the checked number: five files with two foreign ones and one
  // damaged give "3 file(s) checked, 1 damaged, 2 skipped (no group file)".
  std::cout << text << fmt::format("{} file(s) checked, {} damaged", checked, damagedFiles)
            << (skipped.empty() ? "" : fmt::format(", {} skipped (no group file)", skipped.size()))
            << "\n";
  return exitCode;
}

}  // namespace kivp_tool
