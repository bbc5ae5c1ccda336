// kivp migrate: brings the kivp schema of the PostgreSQL database that KIVP_PG names to this
// library's version ahead of time, as a role that may create tables, so that applications
// can then run as a role with row rights only (a schema that is up to date is never
// changed). Built only when the library has the PostgreSQL group manager.
#include <fmt/format.h>

#include <iostream>

#include "commands.h"
#include "kivp/kivp.h"
#include "kivp/postgres_group_mgr.h"
#include "output_format.h"

namespace kivp_tool {

int RunMigrate(const CommonOptions& options) {
  KIVLocalEnvironment ev;
  int32_t version = kivpMigratePostgres(ev);
  if (kivEnvHasException(ev)) {
    return CannotRun(options, "migrate", ErrorText(ev));
  }
  if (options.json) {
    std::cout << JsonOutput("migrate", kExitSuccess, {{"schemaVersion", version}});
  } else {
    std::cout << fmt::format("kivp schema at version {}\n", version);
  }
  return kExitSuccess;
}

}  // namespace kivp_tool
