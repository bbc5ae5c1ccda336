// Internal: the confinement of group files to the directories KIVP_CONFINE lists. Group
// names come from identifiers, and identifiers from records that files hold, so a group
// file from an untrusted source names the files that a restore of what it refers to would
// open; with the setting, nothing outside the listed directories is ever opened.
#ifndef KIVP_FRAMEWORK_GROUP_CONFINEMENT_H
#define KIVP_FRAMEWORK_GROUP_CONFINEMENT_H

#include <optional>
#include <string>

#include "kiv/environment.h"

// The absolute path that the file system reaches through path (backslashes as
// separators): every directory of it, "..", and symbolic links resolved, the file itself
// too when it exists (a link is followed to what it names). Nothing when the directory
// that would hold the file does not exist, or the file is a link that leads nowhere.
std::optional<std::string> kivpResolvedFilePath(const std::string& path);

// Whether the group file that groupName names (variable references expanded) may be
// opened: always when KIVP_CONFINE is unset, otherwise only when its resolved path lies
// inside one of the listed directories (resolved the same way). When it may not, raises
// (2, KIVP_ERR_GROUP_OUTSIDE_ALLOWED_DIRECTORIES) in ev, without opening anything.
bool kivpGroupConfined(Environment* ev, const char* groupName);

#endif
