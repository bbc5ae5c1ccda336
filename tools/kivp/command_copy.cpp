// kivp copy SOURCE DEST: copies a group between a binary group file and a remote group
// store, either way: the PostgreSQL database that KIVP_PG names ("pg:GROUP", record for
// record with every record's bytes kept) or the RADOS pool that KIVP_RADOS names
// ("rados:GROUP", the group's bytes whole). Anything else is a group file. Exactly one
// side is remote, and the destination must not exist yet. Built when the library has at
// least one of those group managers; a store this build lacks is named as such.
#include <fmt/format.h>

#include <iostream>
#include <string>
#include <vector>

#include "commands.h"
#include "group_directory.h"
#include "kivp/kivp.h"
#include "output_format.h"
#include "printable_text.h"
#ifdef KIVP_TOOL_POSTGRES
#include "kivp/postgres_group_copy.h"
#include "kivp/postgres_group_mgr.h"
#endif
#ifdef KIVP_TOOL_RADOS
#include "kivp/rados_group_copy.h"
#endif

namespace kivp_tool {

using nlohmann::json;

namespace {

using CopyFunction = void (*)(Environment* ev, const char* from, const char* to);

// A remote group store as a copy's end; the functions are null in a build without it.
struct RemoteEnd {
  const char* prefix;        // how a target names one of its groups: prefix + GROUP
  const char* description;   // "a database group"
  const char* library;       // the back end that brings it
  CopyFunction fileToGroup;  // (file, group)
  CopyFunction groupToFile;  // (group, file)
  // The last failure's words from the server, or empty; null when the library's
  // message says all.
  std::string (*serverWords)();
};

#ifdef KIVP_TOOL_POSTGRES
std::string PostgresWords() {
  char server[512];
  return kivpPostgresLastError(server, sizeof server);
}
#endif

const std::vector<RemoteEnd>& RemoteEnds() {
  static const std::vector<RemoteEnd> ends = {
#ifdef KIVP_TOOL_POSTGRES
      {"pg:", "a database group", "libkivp_postgres", kivpCopyGroupFileToPostgres,
       kivpCopyPostgresGroupToFile, PostgresWords},
#else
      {"pg:", "a database group", "libkivp_postgres", nullptr, nullptr, nullptr},
#endif
#ifdef KIVP_TOOL_RADOS
      {"rados:", "a pool group", "libkivp_rados", kivpCopyGroupFileToRados,
       kivpCopyRadosGroupToFile, nullptr},
#else
      {"rados:", "a pool group", "libkivp_rados", nullptr, nullptr, nullptr},
#endif
  };
  return ends;
}

bool Built(const RemoteEnd& end) { return end.fileToGroup != nullptr; }

// The remote end a target names, or null for a group file.
const RemoteEnd* EndOf(const std::string& target) {
  for (const RemoteEnd& end : RemoteEnds()) {
    if (target.rfind(end.prefix, 0) == 0) return &end;
  }
  return nullptr;
}

// "one side must be a database group (pg:GROUP) or ..., the other a file", naming the
// ends this build has.
std::string OneSideText() {
  std::string sides;
  for (const RemoteEnd& end : RemoteEnds()) {
    if (!Built(end)) continue;
    if (!sides.empty()) sides += " or ";
    sides += fmt::format("{} ({}GROUP)", end.description, end.prefix);
  }
  return "one side must be " + sides + ", the other a file";
}

// The library's error with its message, or with the server's words when it has none.
std::string CopyErrorText(Environment* ev, const RemoteEnd& end) {
  std::string text = ErrorText(ev);
  if (kivpPendingMessage(ev)[0] != '\0' || end.serverWords == nullptr) return text;
  std::string said = end.serverWords();
  return said.empty() ? text : text + ": " + said;
}

}  // namespace

int RunCopy(const CommonOptions& options, const std::string& source,
            const std::string& destination) {
  const RemoteEnd* from = EndOf(source);
  const RemoteEnd* to = EndOf(destination);
  for (const RemoteEnd* end : {from, to}) {
    if (end != nullptr && !Built(*end)) {
      return CannotRun(options, "copy",
                       fmt::format("this kivp is built without {} ({}GROUP needs {})",
                                   end->description, end->prefix, end->library));
    }
  }
  if ((from == nullptr) == (to == nullptr)) return CannotRun(options, "copy", OneSideText());
  const RemoteEnd& remote = from != nullptr ? *from : *to;
  const std::string& file = from != nullptr ? destination : source;
  const std::string group = (from != nullptr ? source : destination)
                                .substr(std::char_traits<char>::length(remote.prefix));
  if (group.empty() || !IsPlainGroupPath(file)) {
    return CannotRun(options, "copy",
                     "a group name must not be empty, and a file's path holds no double quote"
                     " or backslash");
  }
  KIVLocalEnvironment ev;
  if (from == nullptr) {
    remote.fileToGroup(ev, file.c_str(), group.c_str());
  } else {
    remote.groupToFile(ev, group.c_str(), file.c_str());
  }
  if (kivEnvHasException(ev)) return CannotRun(options, "copy", CopyErrorText(ev, remote));
  if (options.json) {
    std::cout << JsonOutput("copy", kExitSuccess, {{"from", source}, {"to", destination}});
  } else {
    std::cout << fmt::format("copied {} to {}\n", Printable(source), Printable(destination));
  }
  return kExitSuccess;
}

}  // namespace kivp_tool
