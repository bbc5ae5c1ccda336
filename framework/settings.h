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

// The value of environment variable name read as a decimal fraction ("0.5", "0.25", "1e-1"),
// or defaultValue when the variable is undefined or empty. Leading white space is skipped,
// the number ends at the first character that cannot continue it, and the text is read the
// same in every locale; no number reads as 0.
double kivpReadFractionSetting(const char* name, double defaultValue);

// KIVP_COMPACT: a store rewrites a group file whole, instead of appending to it, once the
// file's dead bytes are more than this fraction of it. Default 0.5; 0 or below (or no
// number) turns this off.
double kivpCompactionFraction();

// KIVP_CONFLICTS: when 1 (any nonzero value), a store fails with (2, 46) rather than
// replace an object that another process stored since this process read or wrote it, when
// this process has changed the object too. Default 0: the later store wins.
bool kivpConflictsRefused();

// The value of environment variable name as a list of the texts between separators, empty
// texts left out; nothing when the variable is undefined or empty.
std::optional<std::vector<std::string>> kivpReadListSetting(const char* name, char separator);

// KIVP_CONFINE: the directories that every group file must lie in, separated by colons;
// nothing (any group may be opened) when unset.
std::optional<std::vector<std::string>> kivpConfinementDirectories();

#endif
