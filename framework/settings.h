// Settings read from environment variables, all in the same way: on every call, an
// undefined or empty variable meaning the default.
#ifndef KIVP_FRAMEWORK_SETTINGS_H
#define KIVP_FRAMEWORK_SETTINGS_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The value of environment variable name, or defaultValue when the variable is undefined
// or empty. The value is read as a decimal integer: leading white space skipped, an
// optional sign, digits up to the first other character; no digits read as 0. A number
// beyond the 32-bit range is held at the nearest end of the range.
int32_t kivpReadIntegerSetting(const char* name, int32_t defaultValue);

// The value of environment variable name as a list of the texts between separators, empty
// texts left out; nothing when the variable is undefined or empty.
std::optional<std::vector<std::string>> kivpReadListSetting(const char* name, char separator);

// KIVP_CONFINE: the directories that every group file must lie in, separated by colons;
// nothing (any group may be opened) when unset.
std::optional<std::vector<std::string>> kivpConfinementDirectories();

#endif
