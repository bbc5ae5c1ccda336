// The checks of a group file that look beyond its own bytes: references against the
// groups they name, and records against the classes a program declares.
#ifndef KIVP_TOOLS_GROUP_CHECKS_H
#define KIVP_TOOLS_GROUP_CHECKS_H

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "class_description.h"
#include "group_file_scanner.h"

namespace kivp_tool {

// What a reference needs to know of the group it names.
struct GroupSummary {
  std::string error;  // why the file could not be read; empty when it was
  GroupFormat format = GroupFormat::kForeign;
  bool tableRead = false;
  std::vector<int32_t> liveOffsets;  // sorted
};

GroupSummary SummaryOf(const ScannedGroup& group);

// The groups that references name, each file read once (and only its header and table
// kept), as a restore reads it: a regular file only, under a reader's share mode, inside
// the directories KIVP_CONFINE lists when it is set.
class ReferencedGroups {
 public:
  const GroupSummary& Get(const std::string& path);

 private:
  std::map<std::string, GroupSummary> summaries_;  // by resolved path
};

// Each 'P' reference of the records of group (the file at path) whose group file is
// missing, unreadable, damaged, of another format, or holds no live entry for its
// offset, added to findings. A reference to $RELATIVE is checked against group itself;
// with others set, a reference to another group is checked against that group's file:
// its name looked up as the library does (relative to the working directory) and,
// failing that, by its last component beside path. Without others, such references are
// not followed.
void CheckReferences(const std::string& path, const ScannedGroup& group, ReferencedGroups* others,
                     FindingList* findings);

// Whether the record's class is described, each of its attributes too, and each value
// fits its declared type: what the reader of a program with those classes refuses. Each
// mismatch is added to findings.
void CheckClasses(const ScannedGroup& group, const ScannedRecord& record,
                  const ClassDescriptions& classes, FindingList* findings);

}  // namespace kivp_tool

#endif
