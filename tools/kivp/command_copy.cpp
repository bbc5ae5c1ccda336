// kivp copy SOURCE DEST: copies a group between a binary group file and a remote group
// store, either way: the PostgreSQL database that KIVP_PG names ("pg:GROUP", record for
// record with every record's bytes kept) or the RADOS pool that KIVP_RADOS names
// ("rados:GROUP", the group's bytes whole). Anything else is a group file. Exactly one
// side is remote, and the destination must not exist yet. Built when the library has at
// least one of those group managers; a store this build lacks is named as such.
#include <fmt/format.h>

#include <cstring>
#include <iostream>
#include <optional>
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
#include <dlfcn.h>

#include "kivp/rados_group_copy.h"
#endif

namespace kivp_tool {

using nlohmann::json;

namespace {

using CopyFunction = void (*)(Environment* ev, const char* from, const char* to);

struct CopyFunctions {
  CopyFunction fileToGroup;  // (file, group)
  CopyFunction groupToFile;  // (group, file)
};

// A remote group store as a copy's end; functions is null in a build without it.
struct RemoteEnd {
  const char* prefix;       // how a target names one of its groups: prefix + GROUP
  const char* description;  // "a database group"
  const char* library;      // the back end that brings it
  // The copy functions; none, with the reason in *why, when they cannot be had.
  std::optional<CopyFunctions> (*functions)(std::string* why);
  // The last failure's words from the server, or empty; null when the library's
  // message says all.
  std::string (*serverWords)();
};

#ifdef KIVP_TOOL_POSTGRES
std::optional<CopyFunctions> PostgresFunctions(std::string*) {
  return CopyFunctions{kivpCopyGroupFileToPostgres, kivpCopyPostgresGroupToFile};
}

std::string PostgresWords() {
  char server[512];
  return kivpPostgresLastError(server, sizeof server);
}
#endif

#ifdef KIVP_TOOL_RADOS
// The RADOS back end is loaded only by a copy that reaches the pool: the Ceph client
// libraries it brings need some 170 MiB of address space, which every other command would
// carry. Loading it makes its classes; it stays loaded to the end of the process. The
// functions are looked up by their names under the C++ ABI (the declarations of
// kivp/rados_group_copy.h, whose types the casts take); the copy tests use both.
std::optional<CopyFunctions> RadosFunctions(std::string* why) {
  // The back ends are installed beside libkivp: the path of the libkivp this process runs
  // with leads to it (a search by name would start from whoever calls dlopen, which is a
  // sanitizer's library in a sanitizer build).
  std::string path = KIVP_TOOL_RADOS_LIBRARY;
  Dl_info core = {};
  if (dladdr(reinterpret_cast<void*>(&kivpInitPersistenceFW), &core) != 0 &&
      core.dli_fname != nullptr && std::strchr(core.dli_fname, '/') != nullptr) {
    std::string beside = core.dli_fname;
    path = beside.substr(0, beside.rfind('/') + 1) + path;
  }
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL);
  if (library == nullptr) {
    *why = fmt::format("cannot load {}: {}", path, dlerror());
    return std::nullopt;
  }
  CopyFunctions functions{
      reinterpret_cast<decltype(&kivpCopyGroupFileToRados)>(
          dlsym(library, "_Z24kivpCopyGroupFileToRadosP11EnvironmentPKcS2_")),
      reinterpret_cast<decltype(&kivpCopyRadosGroupToFile)>(
          dlsym(library, "_Z24kivpCopyRadosGroupToFileP11EnvironmentPKcS2_")),
  };
  if (functions.fileToGroup == nullptr || functions.groupToFile == nullptr) {
    *why = fmt::format("{} lacks the copy functions", KIVP_TOOL_RADOS_LIBRARY);
    return std::nullopt;
  }
  return functions;
}
#endif

const std::vector<RemoteEnd>& RemoteEnds() {
  static const std::vector<RemoteEnd> ends = {
#ifdef KIVP_TOOL_POSTGRES
      {"pg:", "a database group", "libkivp_postgres", PostgresFunctions, PostgresWords},
#else
      {"pg:", "a database group", "libkivp_postgres", nullptr, nullptr},
#endif
#ifdef KIVP_TOOL_RADOS
      {"rados:", "a pool group", "libkivp_rados", RadosFunctions, nullptr},
#else
      {"rados:", "a pool group", "libkivp_rados", nullptr, nullptr},
#endif
  };
  return ends;
}

bool Built(const RemoteEnd& end) { return end.functions != nullptr; }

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
  std::string why;
  std::optional<CopyFunctions> functions = remote.functions(&why);
  if (!functions) return CannotRun(options, "copy", why);
  KIVLocalEnvironment ev;
  if (from == nullptr) {
    functions->fileToGroup(ev, file.c_str(), group.c_str());
  } else {
    functions->groupToFile(ev, group.c_str(), file.c_str());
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
