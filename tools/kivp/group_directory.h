// The files of a persistence directory as the tool sees them: group files, the id file
// with its counter, and the replacement files that full rewrites write beside a group file
// ("<group>.kivp-tmp.<pid>.<n>").
#ifndef KIVP_TOOLS_GROUP_DIRECTORY_H
#define KIVP_TOOLS_GROUP_DIRECTORY_H

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kivp_tool {

inline constexpr char kIdFileName[] = "kivplast.id";

// Every read below takes a regular file only (a FIFO, a device or a directory is refused
// before anything is read from it, so nothing waits on one) and reads no more than the
// size the file had when it was opened, so a file that grows meanwhile cannot make a
// read endless.

// The file's first limit bytes (all of them by default); nothing and a reason in *error
// when it cannot be read. Takes no lock: for a file the tool holds already (a group it
// compacts) or the id file.
std::optional<std::string> ReadFileBytes(const std::string& path, std::string* error,
                                         size_t limit = SIZE_MAX);

// The whole group file, read under a reader's share mode as the library's restores read
// it: other readers share it, a writer's store is waited for (as long as KIVP_RETRY and
// KIVP_RETRYI say) and kept out until the bytes are read, so they are one version of the
// file. With confined, a file outside the directories KIVP_CONFINE lists (when it is
// set) is refused as the library refuses it, judged by where the open file lies, so that
// no link swapped in meanwhile leads the read elsewhere. Nothing and a reason in *error
// when it cannot be read.
std::optional<std::string> ReadGroupFileBytes(const std::string& path, std::string* error,
                                              bool confined = false);

struct DirectoryListing {
  std::vector<std::string> files;         // regular files other than the two kinds below, sorted
  std::vector<std::string> replacements;  // replacement files of full rewrites, sorted
  bool hasIdFile = false;
  std::optional<uint32_t> idCounter;  // the next value the id file hands out
};

// Lists directory (paths joined to it); nothing and a reason when it cannot be read.
std::optional<DirectoryListing> ListDirectory(const std::string& directory, std::string* error);

struct ReplacementName {
  std::string groupPath;  // the group file it replaces
  pid_t pid;              // the process that wrote it
};

// The parts of a replacement file's path, or nothing for another name.
std::optional<ReplacementName> ParseReplacementName(const std::string& path);

// The directory named by KIVP_PERSIST, or "." when unset or empty.
std::string PersistenceDirectory();

// Sets the variable through which a store's group names reach directory (when a store
// named groups so there and the environment does not set it already), so that the
// command follows them. Call before the command starts threads.
void ExportStoreVariable(const std::string& directory);

// The file a group name denotes: variable references expanded as the library expands
// them, backslashes as separators. Nothing and why in *error when the expansion fails.
std::optional<std::string> PathOfGroupName(const std::string& groupName, std::string* error);

// Whether path can be handed to the library as a group name unchanged: it holds neither
// a double quote (a variable reference) nor a backslash (a separator).
bool IsPlainGroupPath(const std::string& path);

}  // namespace kivp_tool

#endif
