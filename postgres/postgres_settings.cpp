/*
 * Turns named settings into connection text and positive millisecond timeouts, looked up afresh on
 * each call, with nothing cached here.
 */
#include "postgres/postgres_settings.h"

#include <cstdlib>

#include "framework/settings.h"

namespace {

int32_t Timeout(const char* name, int32_t defaultMs) {
  int32_t value = kivpReadIntegerSetting(name, defaultMs);
  return value > 0 ? value : defaultMs;
}

}  // namespace

std::string kivpPostgresSettingText(const char* name) {
  // A value given for the process wins even when it is empty; the environment is then not
  // consulted.
  if (std::optional<std::string> given = kivpProcessSetting(name)) return *given;
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

KIVPPostgresTimeouts kivpPostgresTimeouts() {
  return {Timeout("KIVP_PG_CONNECT_TIMEOUT", 10000), Timeout("KIVP_PG_STATEMENT_TIMEOUT", 30000),
          Timeout("KIVP_PG_LOCK_TIMEOUT", 20000)};
}
