// How the commands print: values and records as text and as JSON, aligned columns, and
// the one envelope every --json output shares (docs/cli.md).
#ifndef KIVP_TOOLS_OUTPUT_FORMAT_H
#define KIVP_TOOLS_OUTPUT_FORMAT_H

#include <functional>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "class_description.h"
#include "group_file_scanner.h"
#include "json_writer.h"

namespace kivp_tool {

// A string quoted, with every byte outside printable ASCII as \xNN.
std::string Quoted(std::string_view text);

// A value in one line: 42, "abc", [1, 2], {year: 1929, month: 10}, KIVPAscii:.\p0:3.
// type, when given, names struct members and enumerators and shows a 64-bit integer of
// the face as one number. Id strings and class names are as stored: Columns, which
// prints them, makes them printable.
std::string ValueText(const ScannedValue& value, const DescribedType* type);
// The type of a value as its kinds tell it: "long", "sequence<string>"; a 64-bit integer
// that type describes as "long long" or "unsigned long long".
std::string ValueTypeText(const ScannedValue& value, const DescribedType* type);
// A VALUE (docs/cli.md), name given for a struct member or an attribute.
void WriteValueJson(JsonWriter* out, const ScannedValue& value, const DescribedType* type,
                    const std::string* name = nullptr);

// The attributes of class className that classes describes, or null.
const std::map<std::string, DescribedType>* AttributesOf(const ClassDescriptions* classes,
                                                         const std::string& className);

// A record: its head line and one line per attribute, each line ending in a newline,
// names and values made printable.
std::string RecordText(const ScannedGroup& group, const ScannedRecord& record,
                       const ClassDescriptions* classes);
void WriteRecordJson(JsonWriter* out, const ScannedGroup& group, const ScannedRecord& record,
                     const ClassDescriptions* classes);

nlohmann::json FindingJson(const std::string& file, const Finding& finding);
// "FILE:OFFSET: RULE: MESSAGE", file and message made printable.
std::string FindingText(const std::string& file, const Finding& finding);
// The line that tells how many findings of file were not kept, or "" when none.
std::string OmittedFindingsText(const std::string& file, const FindingList& findings);

// Rows as columns separated by two blanks, each as wide as its widest cell; columns
// listed in rightAligned are aligned right. Cells are made printable; no trailing blanks.
std::string Columns(const std::vector<std::vector<std::string>>& rows,
                    const std::vector<size_t>& rightAligned);
// The same for count rows that row(i) makes, written to out as they are made (each row
// is made twice: once for the widths, once to be written).
void WriteColumns(std::ostream& out, size_t count,
                  const std::function<std::vector<std::string>(size_t)>& row,
                  const std::vector<size_t>& rightAligned);

// The envelope of every --json output: {"command": ..., "version": ..., "exitCode": ...}
// and the command's members, written to out with a final newline.
void WriteJsonOutput(std::ostream& out, const std::string& command, int exitCode,
                     std::vector<JsonWriter::Member> members);
// The same for members held in the object result.
std::string JsonOutput(const std::string& command, int exitCode, nlohmann::json result);

}  // namespace kivp_tool

#endif
