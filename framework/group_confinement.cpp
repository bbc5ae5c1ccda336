/*
 * Decides whether a file lies inside one of several directories by resolving both sides to
 * absolute paths and comparing them as text. kivpGroupConfined expands the group name and hands it
 * to kivpConfinedPath, which resolves the file once and returns the first directory that holds it.
 * A file that cannot be resolved counts as outside, while a listed directory that cannot be
 * resolved is skipped.
 */
#include "framework/group_confinement.h"

#include <sys/stat.h>

#include <cerrno>
#include <memory>
#include <new>
#include <vector>

#include "framework/error_messages.h"
#include "framework/raise.h"
#include "framework/settings.h"
#include "kiv/memory.h"
#include "kiv/owned.h"
#include "kivp/errors.h"
#include "kivp/system_services.h"

namespace {

std::optional<std::string> RealPath(KIVPFileSystem* fileSystem, const std::string& path) {
  std::string resolved;
  if (fileSystem->RealPath(path.c_str(), &resolved) != 0) return std::nullopt;
  return resolved;
}

// The absolute path that the file system reaches through path: every directory of it,
// "..", and symbolic links resolved, the file itself too when it exists and its link is
// followed. Nothing when the directory that would hold the file does not exist, or a link
// to follow leads nowhere.
std::optional<std::string> ResolvedFilePath(KIVPFileSystem* fileSystem, const std::string& path,
                                            KIVPFinalLink finalLink) {
  if (path.empty()) return std::nullopt;
  if (finalLink == KIVPFinalLink::kFollow) {
    struct stat status;
    // Asks about the name itself, not a link's target. A dangling link thus exists here and fails
    // in RealPath, instead of passing for a new file whose creation would land at the target.
    int error = fileSystem->PathStatus(path.c_str(), false, &status);
    if (error == 0) return RealPath(fileSystem, path);
    if (error != ENOENT) return std::nullopt;
  }
  // "a/b/g" splits into "a/b" and "g", and a bare "g" into "." and "g". "/g" needs its own case,
  // because the text before its slash is empty.
  size_t slash = path.find_last_of('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string directory = slash == std::string::npos ? std::string(".")
                          : slash == 0               ? std::string("/")
                                                     : path.substr(0, slash);
  // The name is appended without being resolved, so a final ".." would pass the prefix comparison
  // and still lead out.
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  std::optional<std::string> resolved = RealPath(fileSystem, directory);
  if (!resolved) return std::nullopt;
  return (resolved->back() == '/' ? *resolved : *resolved + "/") + name;
}

}  // namespace

std::optional<KIVPConfinedPath> kivpConfinedPath(KIVPFileSystem* fileSystem,
                                                 const std::string& systemPath,
                                                 const std::vector<std::string>& directories,
                                                 KIVPFinalLink finalLink) {
  std::optional<std::string> file = ResolvedFilePath(fileSystem, systemPath, finalLink);
  if (!file) return std::nullopt;
  for (const std::string& directory : directories) {
    std::optional<std::string> resolved = RealPath(fileSystem, kivpSystemPath(directory.c_str()));
    if (!resolved) continue;
    // The closing slash keeps "/srv/a" from matching "/srv/ab/g". With the prefix "/srv/a/", the
    // file "/srv/a/sub/g" gives "sub/g" below it.
    std::string prefix = resolved->back() == '/' ? *resolved : *resolved + "/";
    if (file->size() > prefix.size() && file->compare(0, prefix.size(), prefix) == 0) {
      return KIVPConfinedPath{*resolved, file->substr(prefix.size())};
    }
  }
  return std::nullopt;
}

bool kivpGroupConfined(Environment* ev, const char* groupName) {
  try {
    std::optional<std::vector<std::string>> directories = kivpConfinementDirectories();
    // No list means no confinement, whereas an empty list goes on and refuses every group.
    if (!directories) return true;
    int16_t result = 0;
    KIVOwnedMemory<char> expanded(
        kivpExpandPidString(groupName != nullptr ? groupName : "", &result));
    if (expanded != nullptr && result == 0 &&
        kivpConfinedPath(kivpFileSystem(), kivpSystemPath(expanded.get()), *directories,
                         KIVPFinalLink::kFollow)) {
      return true;
    }
    kivpRaiseFrameworkError(ev, KIVP_ERR_GROUP_OUTSIDE_ALLOWED_DIRECTORIES,
                            kivpConfinementMessage(kivpGroupFileForMessages(groupName)).c_str());
  } catch (const std::bad_alloc&) {
    // Running out of memory also ends in false, so a check that could not finish never admits a
    // group.
    kivpRaiseOutOfMemory(ev);
  }
  return false;
}
