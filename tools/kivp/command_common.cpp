// What the commands share: reporting a failure to run, loading class descriptions and
// finding the files a command works on.
#include <fmt/format.h>

#include <filesystem>
#include <iostream>

#include "commands.h"
#include "group_directory.h"
#include "kivp/kivp.h"
#include "output_format.h"
#include "printable_text.h"

namespace kivp_tool {

int CannotRun(const CommonOptions& options, const std::string& command,
              const std::string& message) {
  fmt::print(stderr, "kivp {}: {}\n", command, Printable(message));
  if (options.json) {
    std::cout << JsonOutput(command, kExitCannotRun, {{"error", message}});
  }
  return kExitCannotRun;
}

bool LoadClasses(const CommonOptions& options, const std::string& command,
                 ClassDescriptions* classes) {
  if (options.classesPath.empty()) return true;
  std::string error;
  std::optional<ClassDescriptions> loaded = LoadClassDescriptions(options.classesPath, &error);
  std::optional<ClassDescriptions> library;
  if (loaded) library = LibraryClassDescriptions(&error);
  if (!library) {
    CannotRun(options, command, error);
    return false;
  }
  // The file describes the program that wrote the files; the library's own classes are
  // known without it, and the file's word wins where it describes them too.
  *classes = std::move(*loaded);
  classes->merge(*library);
  return true;
}

bool TargetFiles(const CommonOptions& options, const std::string& command,
                 const std::string& target, std::vector<std::string>* files, bool* isDirectory) {
  std::error_code code;
  *isDirectory = std::filesystem::is_directory(target, code);
  if (!*isDirectory) {
    if (!std::filesystem::exists(target, code)) {
      CannotRun(options, command, fmt::format("{}: no such file or directory", target));
      return false;
    }
    files->push_back(target);
    return true;
  }
  std::string error;
  std::optional<DirectoryListing> listing = ListDirectory(target, &error);
  if (!listing) {
    CannotRun(options, command, error);
    return false;
  }
  *files = listing->files;
  return true;
}

std::string ErrorText(Environment* ev) {
  const kivpException* pending = kivpPendingException(ev);
  if (pending == nullptr) return kivEnvExceptionName(ev);
  char text[KIVP_ERROR_TEXT_SIZE];
  std::string said = kivpPendingMessage(ev);
  return fmt::format("({}, {}) {}{}{}", pending->category, pending->code,
                     kivpErrorText(pending->category, pending->code, text, sizeof text),
                     said.empty() ? "" : ": ", said);
}

}  // namespace kivp_tool
