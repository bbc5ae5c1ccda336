#include "group_directory.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "kiv/memory.h"
#include "kivp/system_services.h"

namespace kivp_tool {

namespace fs = std::filesystem;

namespace {
constexpr char kReplacementMarker[] = ".kivp-tmp.";
}  // namespace

std::optional<std::string> ReadFileBytes(const std::string& path, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = fmt::format("{}: {}", path, std::strerror(errno));
    return std::nullopt;
  }
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (in.bad()) {
    *error = fmt::format("{}: cannot be read", path);
    return std::nullopt;
  }
  return bytes.str();
}

std::optional<std::string> ReadGroupFileBytes(const std::string& path, std::string* error) {
  int fd =
      kivpFileOpen(path.c_str(), KIVP_OPEN_READ | KIVP_OPEN_NONBLOCK, KIVP_SHARE_DENY_WRITE, 0);
  if (fd < 0) {
    // Refused by a writer's share mode (the wait ran out), or by the file's permissions.
    int refusal = errno;
    *error = refusal == EACCES && access(path.c_str(), R_OK) == 0
                 ? fmt::format("{}: another process holds it", path)
                 : fmt::format("{}: {}", path, std::strerror(refusal));
    return std::nullopt;
  }
  std::string bytes;
  struct stat status = {};
  int failure = fstat(fd, &status) != 0 ? errno : 0;
  if (failure == 0 && !S_ISREG(status.st_mode)) failure = EINVAL;
  char block[65536];
  while (failure == 0) {
    ssize_t got = read(fd, block, sizeof block);
    if (got == 0) break;
    if (got > 0) {
      bytes.append(block, static_cast<size_t>(got));
    } else if (errno != EINTR) {
      failure = errno;
    }
  }
  close(fd);  // and with it the share mode
  if (failure == EINVAL) {
    *error = fmt::format("{}: not a regular file", path);
    return std::nullopt;
  }
  if (failure != 0) {
    *error = fmt::format("{}: {}", path, std::strerror(failure));
    return std::nullopt;
  }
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
      if (std::optional<std::string> bytes = ReadFileBytes(path, &ignored)) {
        unsigned value = 0;
        std::string head = bytes->substr(0, 38);
        if (std::sscanf(head.c_str(), "%u", &value) == 1) listing.idCounter = value;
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

std::optional<std::string> PathOfGroupName(const std::string& groupName) {
  int16_t result = 0;
  char* expanded = kivpExpandPidString(groupName.c_str(), &result);
  std::optional<std::string> path;
  if (expanded != nullptr && result == 0) {
    path = expanded;
    std::replace(path->begin(), path->end(), '\\', '/');
  }
  if (expanded != nullptr) kivMemFree(expanded);
  return path;
}

bool IsPlainGroupPath(const std::string& path) {
  return path.find_first_of("\"\\") == std::string::npos;
}

}  // namespace kivp_tool
