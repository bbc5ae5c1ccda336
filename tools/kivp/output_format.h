// How the commands print: values and records as text and as JSON, aligned columns, and
// the one envelope every --json output shares (docs/cli.md).
#ifndef KIVP_TOOLS_OUTPUT_FORMAT_H
#define KIVP_TOOLS_OUTPUT_FORMAT_H

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "class_description.h"
#include "group_file_scanner.h"

namespace kivp_tool {

// A string quoted, with every byte outside printable ASCII as \xNN.
std::string Quoted(std::string_view text);

// A value in one line: 42, "abc", [1, 2], {year: 1929, month: 10}, KIVPAscii:.\p0:3.
// type, when given, names struct members and enumerators and shows a 64-bit integer of
// the face as one number.
std::string ValueText(const ScannedValue& value, const DescribedType* type);
// The type of a value as its kinds tell it: "long", "sequence<string>"; a 64-bit integer
// that type describes as "long long" or "unsigned long long".
std::string ValueTypeText(const ScannedValue& value, const DescribedType* type);
nlohmann::json ValueJson(const ScannedValue& value, const DescribedType* type);

// The attributes of class className that classes describes, or null.
const std::map<std::string, DescribedType>* AttributesOf(const ClassDescriptions* classes,
                                                         const std::string& className);

// A record: its head line and one line per attribute, each line ending in a newline.
std::string RecordText(const ScannedGroup& group, const ScannedRecord& record,
                       const ClassDescriptions* classes);
nlohmann::json RecordJson(const ScannedGroup& group, const ScannedRecord& record,
                          const ClassDescriptions* classes);

nlohmann::json FindingJson(const std::string& file, const Finding& finding);
// "FILE:OFFSET: RULE: MESSAGE"
std::string FindingText(const std::string& file, const Finding& finding);

// Rows as columns separated by two blanks, each as wide as its widest cell; columns
// listed in rightAligned are aligned right. No trailing blanks.
std::string Columns(const std::vector<std::vector<std::string>>& rows,
                    const std::vector<size_t>& rightAligned);

// The envelope: {"command": ..., "version": ..., "exitCode": ...} merged with result.
std::string JsonOutput(const std::string& command, int exitCode, nlohmann::json result);

}  // namespace kivp_tool

#endif
