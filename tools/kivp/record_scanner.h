// Reads one object record of a group file, in the text or the binary encoding, into its
// class, versions, encoder/decoder and (for the default encoder/decoder) its attributes,
// stopping at the first byte that breaks the encoding.
#ifndef KIVP_TOOLS_RECORD_SCANNER_H
#define KIVP_TOOLS_RECORD_SCANNER_H

#include <cstdint>
#include <optional>
#include <string_view>

#include "group_file_scanner.h"
#include "kivp/attr_encoder_decoder.h"  // KIVP_END_OF_ATTRIBUTES

namespace kivp_tool {

// The encoder/decoder whose records the scanner reads attribute by attribute.
inline constexpr char kDefaultEncoderDecoder[] = "KIVPAttrEncoderDecoder";
inline constexpr auto& kEndOfAttributes = KIVP_END_OF_ATTRIBUTES;

// Reads the record of file[start, start + length) into *record; the first fault found
// comes back as a finding (record->sound stays false).
std::optional<Finding> ScanRecord(std::string_view file, bool binary, int64_t start, int64_t length,
                                  ScannedRecord* record);

// Checks a type code's buffer form (the bytes a record stores for a type code) and
// describes it ("struct Point {long x; double y}"); nothing when it is malformed.
std::optional<std::string> DescribeTypeCode(std::string_view bytes);

}  // namespace kivp_tool

#endif
