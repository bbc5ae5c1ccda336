// The library's one reading of a decimal integer from text, shared by the settings and
// the offset of an id string.
#ifndef KIVP_FRAMEWORK_DECIMAL_H
#define KIVP_FRAMEWORK_DECIMAL_H

#include <cstdint>

// Reads text as a decimal integer: leading white space is skipped, an optional sign is
// taken, then digits up to the first other character; no digits read as 0. Stores the
// value in *value and returns true when it fits in 32 bits; otherwise stores the nearest
// end of the range and returns false.
bool kivpParseDecimal(const char* text, int32_t* value);

#endif
