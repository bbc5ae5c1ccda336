#include "group_directory.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string_view>

#include "kiv/memory.h"
#include "kivp/store.hpp"
#include "kivp/system_services.h"

namespace kivp_tool {

namespace fs = std::filesystem;

namespace {
constexpr char kReplacementMarker[] = ".kivp-tmp.";
// The id file's record: the counter and the rest of its line.
constexpr size_t kIdRecordLength = 38;
}  // namespace

namespace {

constexpr size_t kLongestGroupName = 255;

// Refuses what is not a regular file before it is opened: the open of a FIFO or a device
// could wait or act. The opened file is checked again (ReadOpenFile).
bool RegularFileAhead(const std::string& path, std::string* error) {
  struct stat status = {};
  if (stat(path.c_str(), &status) != 0) {
    *error = fmt::format("{}: {}", path, std::strerror(errno));
    return false;
  }
  if (S_ISREG(status.st_mode)) return true;
  *error =
      fmt::format("{}: {}", path,
                  S_ISDIR(status.st_mode) ? "a directory, not a group file" : "not a regular file");
  return false;
}

// The directories KIVP_CONFINE lists, resolved, or nothing when it is unset or empty;
// the list is read as the library reads it (colons between directories, empty ones left
// out, backslashes as separators).
std::optional<std::vector<std::string>> ConfinementDirectories() {
  const char* setting = std::getenv("KIVP_CONFINE");
  if (setting == nullptr || *setting == '\0') return std::nullopt;
  std::vector<std::string> directories;
  std::string_view rest(setting);
  while (!rest.empty()) {
    size_t end = std::min(rest.find(':'), rest.size());
    std::string directory(rest.substr(0, end));
    rest.remove_prefix(std::min(end + 1, rest.size()));
    if (directory.empty()) continue;
    std::replace(directory.begin(), directory.end(), '\\', '/');
    std::unique_ptr<char, decltype(&std::free)> resolved(realpath(directory.c_str(), nullptr),
                                                         std::free);
    if (resolved != nullptr) directories.emplace_back(resolved.get());
  }
  return directories;
}

// Whether the file at the absolute path file lies inside one of directories.
bool Inside(std::string_view file, const std::vector<std::string>& directories) {
  for (const std::string& directory : directories) {
    std::string prefix = directory.back() == '/' ? directory : directory + "/";
    if (file.size() > prefix.size() && file.substr(0, prefix.size()) == prefix) return true;
  }
  return false;
}

// Confinement as the library's: a group file read for a reference must lie inside one of
// the directories of KIVP_CONFINE (every file does when it is unset). It is checked twice:
// the path, resolved, before anything is looked at or opened, and the open file (fd), by
// the path the system keeps for it, so that a link swapped in between cannot lead the read
// out of the directories.
class Confinement {
 public:
  Confinement() : directories_(ConfinementDirectories()) {}

  bool Admits(const std::string& path, std::string* error) const {
    if (!directories_) return true;
    std::unique_ptr<char, decltype(&std::free)> resolved(realpath(path.c_str(), nullptr),
                                                         std::free);
    return resolved != nullptr && Inside(resolved.get(), *directories_) ? true
                                                                        : Refuse(path, error);
  }

  bool AdmitsOpen(int fd, const std::string& path, std::string* error) const {
    if (!directories_) return true;
    char opened[PATH_MAX + 1];
    std::string link = fmt::format("/proc/self/fd/{}", fd);
    ssize_t length = readlink(link.c_str(), opened, PATH_MAX);
    if (length > 0 &&
        Inside(std::string_view(opened, static_cast<size_t>(length)), *directories_)) {
      return true;
    }
    return Refuse(path, error);
  }

 private:
  static bool Refuse(const std::string& path, std::string* error) {
    *error = fmt::format("{}: outside the directories that KIVP_CONFINE lists", path);
    return false;
  }

  std::optional<std::vector<std::string>> directories_;
};

// The bytes of the regular file open at fd, at most limit and no more than its size now.
std::optional<std::string> ReadOpenFile(int fd, const std::string& path, size_t limit,
                                        std::string* error) {
  struct stat status = {};
  if (fstat(fd, &status) != 0) {
    *error = fmt::format("{}: {}", path, std::strerror(errno));
    return std::nullopt;
  }
  if (!S_ISREG(status.st_mode)) {
    *error = fmt::format("{}: not a regular file", path);
    return std::nullopt;
  }
  size_t size = std::min(static_cast<size_t>(std::max<off_t>(status.st_size, 0)), limit);
  std::string bytes(size, '\0');
  size_t got = 0;
  while (got < size) {
    ssize_t read = pread(fd, bytes.data() + got, size - got, static_cast<off_t>(got));
    if (read == 0) break;  // shorter now than when it was looked at
    if (read < 0) {
      if (errno == EINTR) continue;
      *error = fmt::format("{}: {}", path, std::strerror(errno));
      return std::nullopt;
    }
    got += static_cast<size_t>(read);
  }
  bytes.resize(got);
  return bytes;
}

}  // namespace

std::optional<std::string> ReadFileBytes(const std::string& path, std::string* error,
                                         size_t limit) {
  if (!RegularFileAhead(path, error)) return std::nullopt;
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    *error = fmt::format("{}: {}", path, std::strerror(errno));
    return std::nullopt;
  }
  std::optional<std::string> bytes = ReadOpenFile(fd, path, limit, error);
  close(fd);
  return bytes;
}

std::optional<std::string> ReadGroupFileBytes(const std::string& path, std::string* error,
                                              bool confined) {
  std::optional<Confinement> confinement;
  if (confined) confinement.emplace();
  if (confinement && !confinement->Admits(path, error)) return std::nullopt;
  if (!RegularFileAhead(path, error)) return std::nullopt;
  auto began = std::chrono::steady_clock::now();
  int fd =
      kivpFileOpen(path.c_str(), KIVP_OPEN_READ | KIVP_OPEN_NONBLOCK, KIVP_SHARE_DENY_WRITE, 0);
  if (fd < 0) {
    // Refused by a writer's share mode (the wait ran out), or by the file's permissions.
    int refusal = errno;
    std::chrono::duration<double> waited = std::chrono::steady_clock::now() - began;
    *error =
        refusal == EACCES && access(path.c_str(), R_OK) == 0
            ? fmt::format("{}: another process holds it (waited {:.1f} s)", path, waited.count())
            : fmt::format("{}: {}", path, std::strerror(refusal));
    return std::nullopt;
  }
  std::optional<std::string> bytes;
  if (!confinement || confinement->AdmitsOpen(fd, path, error)) {
    bytes = ReadOpenFile(fd, path, SIZE_MAX, error);
  }
  close(fd);  // and with it the share mode
  return bytes;
}

std::optional<ReplacementName> ParseReplacementName(const std::string& path) {
  size_t marker = path.rfind(kReplacementMarker);
  if (marker == std::string::npos || marker == 0) return std::nullopt;
  std::string rest = path.substr(marker + std::strlen(kReplacementMarker));
  size_t dot = rest.find('.');
  auto digits = [](const std::string& s) {
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  if (dot == std::string::npos || !digits(rest.substr(0, dot)) || !digits(rest.substr(dot + 1)) ||
      dot > 9) {
    return std::nullopt;
  }
  return ReplacementName{path.substr(0, marker),
                         static_cast<pid_t>(std::stol(rest.substr(0, dot)))};
}

std::optional<DirectoryListing> ListDirectory(const std::string& directory, std::string* error) {
  DirectoryListing listing;
  std::error_code code;
  fs::directory_iterator it(directory, code);
  if (code) {
    *error = fmt::format("{}: {}", directory, code.message());
    return std::nullopt;
  }
  for (const fs::directory_entry& entry : it) {
    std::error_code statCode;
    if (!entry.is_regular_file(statCode)) continue;
    std::string name = entry.path().filename().string();
    std::string path = (fs::path(directory) / name).string();
    if (name == kIdFileName) {
      listing.hasIdFile = true;
      std::string ignored;
      if (std::optional<std::string> bytes = ReadFileBytes(path, &ignored, kIdRecordLength)) {
        unsigned value = 0;
        if (std::sscanf(bytes->c_str(), "%u", &value) == 1) listing.idCounter = value;
      }
    } else if (ParseReplacementName(path)) {
      listing.replacements.push_back(path);
    } else {
      listing.files.push_back(path);
    }
  }
  std::sort(listing.files.begin(), listing.files.end());
  std::sort(listing.replacements.begin(), listing.replacements.end());
  return listing;
}

std::string PersistenceDirectory() {
  const char* value = std::getenv("KIVP_PERSIST");
  return value == nullptr || *value == '\0' ? "." : value;
}

void ExportStoreVariable(const std::string& directory) {
  std::error_code error;
  if (!fs::is_directory(directory, error)) return;
  try {
    if (auto variable = kivp::store_variable(directory)) {
      ::setenv(variable->first.c_str(), variable->second.c_str(), 0);
    }
  } catch (const kivp::Error&) {
    // A damaged name file: its groups' names stay unexpanded and are reported so.
  }
}

std::optional<std::string> PathOfGroupName(const std::string& groupName, std::string* error) {
  if (groupName.size() > kLongestGroupName) {
    *error = fmt::format("the group name is longer than {} characters", kLongestGroupName);
    return std::nullopt;
  }
  int16_t result = 0;
  char* expanded = kivpExpandPidString(groupName.c_str(), &result);
  std::optional<std::string> path;
  if (expanded != nullptr && result == 0) {
    path = expanded;
    std::replace(path->begin(), path->end(), '\\', '/');
  }
  if (expanded != nullptr) kivMemFree(expanded);
  if (!path) {
    *error = fmt::format(
        "the group name {} names a variable that is not set, has an unmatched double quote, "
        "or expands to more than {} characters",
        groupName, kLongestGroupName);
  }
  return path;
}

bool IsPlainGroupPath(const std::string& path) {
  return path.find_first_of("\"\\") == std::string::npos;
}

}  // namespace kivp_tool
