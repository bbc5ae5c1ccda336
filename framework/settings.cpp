#include "framework/settings.h"

#include <algorithm>
#include <cstdlib>

#include "framework/decimal.h"

std::string kivpPersistenceDirectory() {
  const char* setting = std::getenv("KIVP_PERSIST");
  return setting != nullptr && *setting != '\0' ? std::string(setting) : std::string(".");
}

bool kivpSyncEnabled() { return kivpReadIntegerSetting("KIVP_SYNC", 1) != 0; }

int64_t kivpOpenRetries() {
  return static_cast<int64_t>(std::max(kivpReadIntegerSetting("KIVP_RETRY", 20), 0));
}

int64_t kivpOpenRetryPauseSeconds() {
  return static_cast<int64_t>(std::max(kivpReadIntegerSetting("KIVP_RETRYI", 3), -1)) + 1;
}

int32_t kivpReadIntegerSetting(const char* name, int32_t defaultValue) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return defaultValue;
  int32_t value = 0;
  kivpParseDecimal(text, &value);
  return value;
}
