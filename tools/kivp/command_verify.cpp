// kivp verify FILE|DIR: every structural rule of the group files, and the references
// between them.
#include <fmt/format.h>

#include <iostream>

#include "commands.h"
#include "group_checks.h"
#include "output_format.h"
#include "progress_bar.h"

namespace kivp_tool {

using nlohmann::json;

int RunVerify(const CommonOptions& options, const std::string& target) {
  ClassDescriptions classes;
  if (!LoadClasses(options, "verify", &classes)) return kExitCannotRun;
  std::vector<std::string> files;
  bool isDirectory = false;
  if (!TargetFiles(options, "verify", target, &files, &isDirectory)) return kExitCannotRun;

  GroupCache cache;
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
      const ScannedGroup* group = cache.Get(path, &error);
      if (group == nullptr) return CannotRun(options, "verify", error);
      // In a directory, files that are no group file at all are not checked.
      if (isDirectory && group->format == GroupFormat::kForeign) {
        skipped.push_back(path);
        continue;
      }
      ++checked;
      std::vector<Finding> findings = group->findings;
      if (group->tableRead) {
        std::vector<Finding> references = CheckReferences(path, *group, &cache);
        findings.insert(findings.end(), references.begin(), references.end());
        if (!options.classesPath.empty()) {
          std::vector<Finding> mismatches = CheckClasses(*group, classes);
          findings.insert(findings.end(), mismatches.begin(), mismatches.end());
        }
      }
      if (!findings.empty()) ++damagedFiles;
      json list = json::array();
      for (const Finding& finding : findings) {
        list.push_back(FindingJson(path, finding));
        text += FindingText(path, finding) + "\n";
      }
      reports.push_back({{"file", path},
                         {"format", FormatName(group->format)},
                         {"damaged", !findings.empty()},
                         {"findings", list}});
    }
  }
  int exitCode = damagedFiles > 0 ? kExitDamaged : kExitSuccess;
  if (options.json) {
    std::cout << JsonOutput(
        "verify", exitCode,
        {{"files", reports}, {"skipped", skipped}, {"damaged", damagedFiles > 0}});
    return exitCode;
  }
  std::cout << text << fmt::format("{} file(s) checked, {} damaged", checked, damagedFiles)
            << (skipped.empty() ? "" : fmt::format(", {} skipped (no group file)", skipped.size()))
            << "\n";
  return exitCode;
}

}  // namespace kivp_tool
