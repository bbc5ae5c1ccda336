// kivp sweep DIR: removes the replacement files that full rewrites killed on the way left
// behind: only those whose writing process is gone and whose group file and replacement
// file no process holds (probed with the share mode of a reader, without waiting).
#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>

#include "commands.h"
#include "group_directory.h"
#include "kivp/system_services.h"
#include "output_format.h"
#include "printable_text.h"
#include "progress_bar.h"

namespace kivp_tool {

using nlohmann::json;

namespace {

bool ProcessRuns(pid_t pid) { return pid > 0 && (kill(pid, 0) == 0 || errno == EPERM); }

// Whether a writer holds path now: a reader's open is refused.
bool HeldByAWriter(const std::string& path) {
  int fd =
      kivpFileOpen(path.c_str(), KIVP_OPEN_READ | KIVP_OPEN_NONBLOCK, KIVP_SHARE_DENY_WRITE, 0);
  if (fd < 0) return errno == EACCES;
  close(fd);
  return false;
}

// Why the replacement file at path must stay, or nothing when it is stray.
std::optional<std::string> ReasonToKeep(const std::string& path) {
  std::optional<ReplacementName> name = ParseReplacementName(path);
  if (ProcessRuns(name->pid)) return fmt::format("its process {} is running", name->pid);
  if (HeldByAWriter(path)) return std::string("a process holds it");
  std::error_code code;
  if (std::filesystem::exists(name->groupPath, code) && HeldByAWriter(name->groupPath)) {
    return std::string("its group is being written");
  }
  return std::nullopt;
}

}  // namespace

int RunSweep(const CommonOptions& options, const std::string& directory, bool dryRun) {
  std::string error;
  std::optional<DirectoryListing> listing = ListDirectory(directory, &error);
  if (!listing) return CannotRun(options, "sweep", error);
  // Probes never wait for a file that another process holds.
  setenv("KIVP_RETRY", "0", 1);
  json removed = json::array();
  json kept = json::array();
  std::string text;
  int exitCode = kExitSuccess;
  {
    ProgressBar progress(listing->replacements.size(), options.quiet);
    for (const std::string& path : listing->replacements) {
      progress.Step(path);
      if (std::optional<std::string> reason = ReasonToKeep(path)) {
        kept.push_back({{"file", path}, {"reason", *reason}});
        text += fmt::format("kept {}: {}\n", Printable(path), *reason);
        continue;
      }
      if (!dryRun && unlink(path.c_str()) != 0) {
        exitCode = kExitCannotRun;
        kept.push_back({{"file", path}, {"reason", std::strerror(errno)}});
        text += fmt::format("kept {}: {}\n", Printable(path), std::strerror(errno));
        continue;
      }
      removed.push_back(path);
      text += fmt::format("{} {}\n", dryRun ? "would remove" : "removed", Printable(path));
    }
  }
  if (options.json) {
    std::cout << JsonOutput(
        "sweep", exitCode,
        {{"directory", directory}, {"dryRun", dryRun}, {"removed", removed}, {"kept", kept}});
  } else {
    std::cout << text
              << fmt::format("{} replacement file(s) {}, {} kept\n", removed.size(),
                             dryRun ? "to remove" : "removed", kept.size());
  }
  return exitCode;
}

}  // namespace kivp_tool
