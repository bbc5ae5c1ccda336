// The commands of the kivp tool. Each writes its report to out (text or, with json, the
// one JSON envelope of docs/cli.md), its errors to err, and returns the exit code.
#ifndef KIVP_TOOLS_COMMANDS_H
#define KIVP_TOOLS_COMMANDS_H

#include <cstdio>
#include <string>
#include <vector>

#include "class_description.h"
#include "kiv/environment.h"

namespace kivp_tool {

// Exit codes: 0 success (a clean file for verify), 1 a file is damaged or an object is
// missing, 2 the command could not run.
inline constexpr int kExitSuccess = 0;
inline constexpr int kExitDamaged = 1;
inline constexpr int kExitCannotRun = 2;

struct CommonOptions {
  bool json = false;
  bool quiet = false;
  std::string classesPath;  // empty: none
  bool references = false;  // verify: follow references into other groups
};

int RunList(const CommonOptions& options, const std::string& directory);
int RunShow(const CommonOptions& options, const std::string& target);
int RunVerify(const CommonOptions& options, const std::string& target);
int RunCompact(const CommonOptions& options, const std::string& target);
int RunSweep(const CommonOptions& options, const std::string& directory, bool dryRun);
int RunGet(const CommonOptions& options, const std::string& id);
// In builds whose library has the PostgreSQL or the RADOS group manager.
int RunCopy(const CommonOptions& options, const std::string& source,
            const std::string& destination);
// In builds whose library has the PostgreSQL group manager.
int RunMigrate(const CommonOptions& options);

// Shared by the commands.

// Reports a failure to run: "kivp: message" on standard error, and with json the
// envelope with "error". Returns kExitCannotRun.
int CannotRun(const CommonOptions& options, const std::string& command, const std::string& message);

// "(category, code) text" of the exception pending in ev.
std::string ErrorText(Environment* ev);

// Loads options.classesPath into *classes when it is set; false after reporting why not.
bool LoadClasses(const CommonOptions& options, const std::string& command,
                 ClassDescriptions* classes);

// The group files to work on: target itself, or the files of the directory target.
// False after reporting why not. *isDirectory tells which.
bool TargetFiles(const CommonOptions& options, const std::string& command,
                 const std::string& target, std::vector<std::string>* files, bool* isDirectory);

}  // namespace kivp_tool

#endif
