// kivp get ID --classes FILE: one object, read from the record its id names and decoded
// with the classes' description, printed as show prints records.
#include <fmt/format.h>

#include <cstdlib>
#include <iostream>

#include "commands.h"
#include "group_checks.h"
#include "group_directory.h"
#include "output_format.h"

namespace kivp_tool {

using nlohmann::json;

// Splits the id at its first and last colon: the text between them names the group file, the
// number after the last picks the record in the scanned group. Scan findings and class check
// findings go into one list, which decides the exit code. A failure before the scan ends through
// CannotRun; a missing object is only a finding.
int RunGet(const CommonOptions& options, const std::string& id) {
  if (options.classesPath.empty()) {
    return CannotRun(options, "get", "get needs the classes: --classes FILE");
  }
  ClassDescriptions classes;
  if (!LoadClasses(options, "get", &classes)) return kExitCannotRun;
  // A group name may itself hold colons: in "a:b:c:7" it is "b:c" and the number is 7. A single
  // colon, none, or one in first place is refused.
  size_t first = id.find(':');
  size_t last = id.rfind(':');
  if (first == std::string::npos || first == last || first == 0) {
    return CannotRun(options, "get", fmt::format("{}: not an id string", id));
  }
  std::string error;
  std::optional<std::string> path = PathOfGroupName(id.substr(first + 1, last - first - 1), &error);
  if (!path) return CannotRun(options, "get", fmt::format("{}: {}", id, error));
  std::optional<std::string> bytes = ReadGroupFileBytes(*path, &error);
  if (!bytes) return CannotRun(options, "get", error);
  ScannedGroup group = ScanGroupFile(*bytes);
  bytes.reset();
  const ScannedRecord* record = FindRecord(group, std::atoi(id.c_str() + last + 1));
  // Starting from the scan's findings means damage elsewhere in the file also yields kExitDamaged,
  // even when the object itself prints well.
  FindingList findings = group.findings;
  if (record == nullptr) {
    findings.Add({0, "entry", fmt::format("{} holds no live object for {}", *path, id)});
  } else {
    CheckClasses(group, *record, classes, &findings);
  }
  int exitCode = findings.empty() ? kExitSuccess : kExitDamaged;
  if (options.json) {
    json list = json::array();
    for (const Finding& finding : findings) list.push_back(FindingJson(*path, finding));
    JsonWriter::Member object{"object", json(nullptr)};
    if (record != nullptr) {
      // The lambda holds references to locals, so it must run before this function returns.
      object.value = [&](JsonWriter& out) { WriteRecordJson(&out, group, *record, &classes); };
    }
    WriteJsonOutput(std::cout, "get", exitCode,
                    {{"id", id},
                     {"file", *path},
                     std::move(object),
                     {"findings", std::move(list)},
                     {"omittedFindings", findings.omitted()}});
    return exitCode;
  }
  if (record != nullptr) std::cout << RecordText(group, *record, &classes);
  for (const Finding& finding : findings) std::cerr << FindingText(*path, finding) << "\n";
  std::cerr << OmittedFindingsText(*path, findings);
  return exitCode;
}

}  // namespace kivp_tool
