// Integer settings read from environment variables, all in the same way.
#ifndef KIVP_FRAMEWORK_SETTINGS_H
#define KIVP_FRAMEWORK_SETTINGS_H

#include <cstdint>

// The value of environment variable name, or defaultValue when the variable is undefined
// or empty. The value is read as a decimal integer: leading white space skipped, an
// optional sign, digits up to the first other character; no digits read as 0. A number
// beyond the 32-bit range is held at the nearest end of the range.
int32_t kivpReadIntegerSetting(const char* name, int32_t defaultValue);

#endif
