// kivp ls [DIR]: the group files of a persistence directory, one line each.
#include <fmt/format.h>

#include <filesystem>
#include <iostream>

#include "commands.h"
#include "group_directory.h"
#include "output_format.h"
#include "progress_bar.h"

namespace kivp_tool {

using nlohmann::json;

// Scans each listed file in full and builds its table row and its JSON object in the same pass,
// then prints one form or the other. Foreign files are left out, while damaged ones are listed and
// turn the exit code to kExitDamaged. A file that cannot be read ends the command before any
// listing is printed.
int RunList(const CommonOptions& options, const std::string& directory) {
  std::string error;
  std::optional<DirectoryListing> listing = ListDirectory(directory, &error);
  if (!listing) return CannotRun(options, "ls", error);

  std::vector<std::vector<std::string>> rows = {
      {"NAME", "FORMAT", "LIVE", "DELETED", "BYTES", "DEAD", "DEAD%", "LAST", "STATE"}};
  json groups = json::array();
  bool anyDamaged = false;
  {
    // The enclosing block ends the progress bar's life before the results are written.
    ProgressBar progress(listing->files.size(), options.quiet);
    for (const std::string& path : listing->files) {
      std::string name = std::filesystem::path(path).filename().string();
      progress.Step(name);
      std::optional<std::string> bytes = ReadGroupFileBytes(path, &error);
      if (!bytes) return CannotRun(options, "ls", error);
      ScannedGroup group = ScanGroupFile(*bytes);
      bytes.reset();
      // Skipping comes before the damage flag is updated, so a foreign file cannot affect the exit
      // code.
      if (group.format == GroupFormat::kForeign) continue;  // not a group file
      anyDamaged = anyDamaged || group.damaged();
      size_t live = group.LiveCount();
      size_t deleted = group.entries.size() - live;
      int64_t dead = group.DeadBytes();
      // An empty file would divide by zero, so its share is 0. With 250 dead bytes of 1000 the
      // table shows 25.0 and the JSON holds 0.25.
      double share = group.size > 0 ? 100.0 * static_cast<double>(dead) / group.size : 0;
      rows.push_back(
          {name, FormatName(group.format), fmt::format("{}", live), fmt::format("{}", deleted),
           fmt::format("{}", group.size), fmt::format("{}", dead), fmt::format("{:.1f}", share),
           fmt::format("{}", group.lastAssignedOffset), group.damaged() ? "damaged" : "ok"});
      groups.push_back({{"name", name},
                        {"format", FormatName(group.format)},
                        {"live", live},
                        {"deleted", deleted},
                        {"bytes", group.size},
                        {"deadBytes", dead},
                        {"deadShare", share / 100},
                        {"lastAssignedOffset", group.lastAssignedOffset},
                        {"damaged", group.damaged()}});
    }
  }
  int exitCode = anyDamaged ? kExitDamaged : kExitSuccess;
  if (options.json) {
    json replacements = json::array();
    for (const std::string& path : listing->replacements) {
      replacements.push_back(std::filesystem::path(path).filename().string());
    }
    std::cout << JsonOutput(
        "ls", exitCode,
        {{"directory", directory},
         {"idCounter", listing->idCounter ? json(*listing->idCounter) : json(nullptr)},
         {"groups", groups},
         {"replacements", replacements}});
    return exitCode;
  }
  // Column indexes count from 0: 2 to 7 are the numeric ones, LIVE to LAST.
  std::cout << Columns(rows, {2, 3, 4, 5, 6, 7});
  if (listing->idCounter) {
    // The name takes the counter in hexadecimal, padded to seven digits: 26 gives p000001a.
    std::cout << fmt::format("id counter: {} (next group p{:07x})\n", *listing->idCounter,
                             *listing->idCounter);
  } else {
    // The text tells a missing id file from an unreadable one; the JSON form gives null for both.
    // Neither changes the exit code.
    std::cout << (listing->hasIdFile ? "id counter: unreadable\n" : "id counter: no id file\n");
  }
  if (!listing->replacements.empty()) {
    std::cout << fmt::format("{} replacement file(s) of interrupted rewrites: see kivp sweep\n",
                             listing->replacements.size());
  }
  return exitCode;
}

}  // namespace kivp_tool
