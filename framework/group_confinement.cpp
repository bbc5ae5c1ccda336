#include "framework/group_confinement.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include "framework/file_system.h"
#include "framework/settings.h"
#include "kiv/memory.h"
#include "kivp/errors.h"
#include "kivp/system_services.h"

namespace {

std::optional<std::string> RealPath(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> resolved(realpath(path.c_str(), nullptr), std::free);
  if (resolved == nullptr) return std::nullopt;
  return std::string(resolved.get());
}

bool Inside(const std::string& path, const std::string& directory) {
  std::string prefix = directory.back() == '/' ? directory : directory + "/";
  return path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0;
}

bool Allowed(const char* groupName, const std::vector<std::string>& directories) {
  int16_t result = 0;
  std::unique_ptr<char, decltype(&kivMemFree)> expanded(kivpExpandPidString(groupName, &result),
                                                        kivMemFree);
  if (expanded == nullptr || result != 0) return false;
  std::optional<std::string> file = kivpResolvedFilePath(kivpSystemPath(expanded.get()));
  if (!file) return false;
  for (const std::string& directory : directories) {
    std::optional<std::string> resolved = RealPath(kivpSystemPath(directory.c_str()));
    if (resolved && Inside(*file, *resolved)) return true;
  }
  return false;
}

}  // namespace

std::optional<std::string> kivpResolvedFilePath(const std::string& path) {
  if (path.empty()) return std::nullopt;
  struct stat status;
  if (lstat(path.c_str(), &status) == 0) return RealPath(path);
  if (errno != ENOENT) return std::nullopt;
  size_t slash = path.find_last_of('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string directory = slash == std::string::npos ? std::string(".")
                          : slash == 0               ? std::string("/")
                                                     : path.substr(0, slash);
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  std::optional<std::string> resolved = RealPath(directory);
  if (!resolved) return std::nullopt;
  return (resolved->back() == '/' ? *resolved : *resolved + "/") + name;
}

bool kivpGroupConfined(Environment* ev, const char* groupName) {
  try {
    std::optional<std::vector<std::string>> directories = kivpConfinementDirectories();
    if (!directories || Allowed(groupName != nullptr ? groupName : "", *directories)) return true;
    kivpRaiseException(ev, KIVP_FRAMEWORK_ERROR, KIVP_ERR_GROUP_OUTSIDE_ALLOWED_DIRECTORIES);
  } catch (const std::bad_alloc&) {
    kivpRaiseException(ev, KIVP_SYSTEM_ERROR, ENOMEM);
  }
  return false;
}
