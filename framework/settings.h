// Every setting of the library, read from its environment variable on every call, so that
// a change between two operations takes effect at the next one. Integer settings are read
// in one way: leading white space skipped, an optional sign, digits up to the first other
// character; no digits read as 0; a number beyond the 32-bit range is held at the nearest
// end of the range; an undefined or empty variable gives the default.
#ifndef KIVP_FRAMEWORK_SETTINGS_H
#define KIVP_FRAMEWORK_SETTINGS_H

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "framework/back_end_api.h"

// KIVP_PERSIST: the persistence directory, where new groups and the id file go; "." when
// the variable is undefined or empty.
std::string kivpPersistenceDirectory();

// KIVP_SYNC: whether stores force their data to the disk; unset or 1 (the default)
// forces, 0 does not (any other number forces).
bool kivpSyncEnabled();

// The most the two settings below may ask for: a wait for a held file ends within
// kivpMaxOpenRetries * kivpMaxOpenRetryPauseSeconds seconds (about a week), whatever
// the variables say.
inline constexpr int64_t kivpMaxOpenRetries = 10000;
inline constexpr int64_t kivpMaxOpenRetryPauseSeconds = 60;

// KIVP_RETRY: how many times an open refused because another opener holds the file is
// tried again (default 20, below 0 counts as 0, above kivpMaxOpenRetries as that).
int64_t kivpOpenRetries();

// KIVP_RETRYI: the seconds between two attempts, the setting plus one (default 3, so 4;
// below -1 counts as -1, so 0: no pause; above kivpMaxOpenRetryPauseSeconds - 1 as that,
// so the pause is at most kivpMaxOpenRetryPauseSeconds).
int64_t kivpOpenRetryPauseSeconds();

// How long in all an open waits for a file that another opener holds before it gives up:
// KIVP_RETRY pauses of KIVP_RETRYI + 1 seconds, a pause of 0 seconds counting as the
// millisecond for which a waiting open still lets the other threads run. Other waits for
// what another opener holds (a group held by another thread) end after the same time.
KIVP_BACK_END_API std::chrono::milliseconds kivpOpenWaitLimit();

// The value of environment variable name read as an integer setting, or defaultValue.
KIVP_BACK_END_API int32_t kivpReadIntegerSetting(const char* name, int32_t defaultValue);

// The value of environment variable name read as a decimal fraction ("0.5", "0.25", "1e-1"),
// or defaultValue when the variable is undefined or empty. Leading white space is skipped,
// the number ends at the first character that cannot continue it, and the text is read the
// same in every locale; no number reads as 0.
double kivpReadFractionSetting(const char* name, double defaultValue);

// KIVP_COMPACT: a store rewrites a group file whole, instead of appending to it, once the
// file's dead bytes are more than this fraction of it. Default 0.5; 0 or below (or no
// number) turns this off.
KIVP_BACK_END_API double kivpCompactionFraction();

// KIVP_CONFLICTS: when 1 (any nonzero value), a store fails with KIVP_ERR_OBJECT_CHANGED_ELSEWHERE
// rather than replace an object that another process stored since this process read or wrote it,
// when this process has changed the object too. Default 0: the later store wins.
KIVP_BACK_END_API bool kivpConflictsRefused();

// The value of environment variable name as a list of the texts between separators, empty
// texts left out; nothing when the variable is undefined or empty.
std::optional<std::vector<std::string>> kivpReadListSetting(const char* name, char separator);

// KIVP_CONFINE: the directories that every group file must lie in, separated by colons;
// nothing (any group may be opened) when unset.
std::optional<std::vector<std::string>> kivpConfinementDirectories();

// Values a program gives settings for the whole process, over the environment, for as long
// as it holds a claim on them: the C++ face's Store on a database gives KIVP_PG so. Only
// the settings of the back ends are read through kivpProcessSetting. Guarded by a mutex of
// their own.

// Claims setting name with value: true when it had no value given (it has value now) or
// had this one (the claim counts once more); false, and nothing changed, when it has
// another.
bool kivpClaimProcessSetting(const char* name, const std::string& value);
// Ends one claim of setting name; the last one takes its value back.
void kivpReleaseProcessSetting(const char* name);
// The value given setting name for the process, or nothing.
KIVP_BACK_END_API std::optional<std::string> kivpProcessSetting(const char* name);

#endif
