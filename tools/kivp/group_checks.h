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

// Scanned group files by path, each read once.
class GroupCache {
 public:
  // The scan of path, or null (and a reason in *error) when it cannot be read.
  const ScannedGroup* Get(const std::string& path, std::string* error);

 private:
  std::map<std::string, std::optional<ScannedGroup>> scans_;
  std::map<std::string, std::string> errors_;
};

// Each 'P' reference of the records of group (the file at path) whose group file is
// missing, damaged, of another format, or holds no live entry for its offset. A group
// name is looked up as the library does (relative to the working directory) and, failing
// that, by its last component beside path.
std::vector<Finding> CheckReferences(const std::string& path, const ScannedGroup& group,
                                     GroupCache* cache);

// Each record whose class classes lacks, each attribute the class lacks, and each value
// that does not fit its declared type: what the reader of a program with those classes
// refuses.
std::vector<Finding> CheckClasses(const ScannedGroup& group, const ClassDescriptions& classes);

}  // namespace kivp_tool

#endif
