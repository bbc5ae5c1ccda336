// Internal: the confinement of group files to the directories KIVP_CONFINE lists. Group
// names come from identifiers, and identifiers from records that files hold, so a group
// file from an untrusted source names the files that a restore of what it refers to would
// open; with the setting, nothing outside the listed directories is ever opened.
//
// Two steps keep it so. Before an operation opens anything, the group's name is resolved
// and checked (kivpGroupConfined), so that a group outside is refused with its name. Every
// open then goes through a place (file_system.h) that resolves the file again from the
// listed directory's handle, following no link, so that a link swapped in after the check
// cannot lead the open outside.
#ifndef KIVP_FRAMEWORK_GROUP_CONFINEMENT_H
#define KIVP_FRAMEWORK_GROUP_CONFINEMENT_H

#include <optional>
#include <string>
#include <vector>

#include "framework/file_system.h"
#include "kiv/environment.h"

// Where a file lies below the directories that confine it.
struct KIVPConfinedPath {
  std::string directory;  // the listed directory that holds it, resolved
  std::string below;      // its path below that directory: names joined by '/', no link
};

// Where the file that systemPath names lies below one of directories (each as the setting
// lists it, backslashes as separators), resolved on fileSystem: every directory on the
// way, "..", and symbolic links resolved, the file's own link too with kFollow. Nothing
// when it lies in none of them (the directory itself is not inside), when the directory
// that would hold it does not exist, or when a link to follow leads nowhere.
std::optional<KIVPConfinedPath> kivpConfinedPath(KIVPFileSystem* fileSystem,
                                                 const std::string& systemPath,
                                                 const std::vector<std::string>& directories,
                                                 KIVPFinalLink finalLink);

// Whether the group file that groupName names (variable references expanded) may be
// opened: always when KIVP_CONFINE is unset, otherwise only when it lies inside one of the
// listed directories (kivpConfinedPath with the file's link followed). When it may not,
// raises (2, KIVP_ERR_GROUP_OUTSIDE_ALLOWED_DIRECTORIES) in ev, without opening anything.
bool kivpGroupConfined(Environment* ev, const char* groupName);

#endif
