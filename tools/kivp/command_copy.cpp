// kivp copy SOURCE DEST: copies a group between a binary group file and the PostgreSQL
// database that KIVP_PG names, either way, record for record with every record's bytes
// kept. A database group is written "pg:GROUP"; anything else is a group file. Exactly one
// side is in the database, and the destination must not exist yet. Built only when the
// library has the PostgreSQL group manager.
#include <fmt/format.h>

#include <iostream>
#include <optional>

#include "commands.h"
#include "group_directory.h"
#include "kivp/kivp.h"
#include "kivp/postgres_group_copy.h"
#include "kivp/postgres_group_mgr.h"
#include "output_format.h"
#include "printable_text.h"

namespace kivp_tool {

using nlohmann::json;

namespace {

constexpr char kDatabasePrefix[] = "pg:";

// The database group a target names, or none for a group file.
std::optional<std::string> DatabaseGroup(const std::string& target) {
  if (target.rfind(kDatabasePrefix, 0) != 0) return std::nullopt;
  return target.substr(sizeof kDatabasePrefix - 1);
}

// The library's error, with the server's words when it has some.
std::string CopyErrorText(Environment* ev) {
  char server[512];
  std::string said = kivpPostgresLastError(server, sizeof server);
  return said.empty() ? ErrorText(ev) : ErrorText(ev) + ": " + said;
}

}  // namespace

int RunCopy(const CommonOptions& options, const std::string& source,
            const std::string& destination) {
  const std::optional<std::string> fromDatabase = DatabaseGroup(source);
  const std::optional<std::string> toDatabase = DatabaseGroup(destination);
  if (fromDatabase.has_value() == toDatabase.has_value()) {
    return CannotRun(options, "copy",
                     "one side must be a database group (pg:GROUP), the other a file");
  }
  const std::string& file = fromDatabase ? destination : source;
  const std::string& group = fromDatabase ? *fromDatabase : *toDatabase;
  if (group.empty() || !IsPlainGroupPath(file)) {
    return CannotRun(options, "copy",
                     "a group name must not be empty, and a file's path holds no double quote"
                     " or backslash");
  }
  KIVLocalEnvironment ev;
  if (!fromDatabase) {
    kivpCopyGroupFileToPostgres(ev, file.c_str(), group.c_str());
  } else {
    kivpCopyPostgresGroupToFile(ev, group.c_str(), file.c_str());
  }
  if (kivEnvHasException(ev)) return CannotRun(options, "copy", CopyErrorText(ev));
  if (options.json) {
    std::cout << JsonOutput("copy", kExitSuccess, {{"from", source}, {"to", destination}});
  } else {
    std::cout << fmt::format("copied {} to {}\n", Printable(source), Printable(destination));
  }
  return kExitSuccess;
}

}  // namespace kivp_tool
