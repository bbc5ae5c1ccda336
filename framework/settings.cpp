/*
 * Turns environment variables into typed settings, with nothing cached between calls. The named
 * settings go through three shared readers, for integers, fractions and lists, and add their own
 * default and, for the open waits, a clamp.
 */
#include "framework/settings.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "framework/decimal.h"

std::string kivpPersistenceDirectory() {
  const char* setting = std::getenv("KIVP_PERSIST");
  return setting != nullptr && *setting != '\0' ? std::string(setting) : std::string(".");
}

bool kivpSyncEnabled() { return kivpReadIntegerSetting("KIVP_SYNC", 1) != 0; }

int64_t kivpOpenRetries() {
  return std::clamp<int64_t>(kivpReadIntegerSetting("KIVP_RETRY", 20), 0, kivpMaxOpenRetries);
}

int64_t kivpOpenRetryPauseSeconds() {
  // The clamp comes before the one is added: 2147483647 becomes 59 and then 60, while -5 becomes
  // -1 and then 0.
  return std::clamp<int64_t>(kivpReadIntegerSetting("KIVP_RETRYI", 3), -1,
                             kivpMaxOpenRetryPauseSeconds - 1) +
         1;
}

std::chrono::milliseconds kivpOpenWaitLimit() {
  int64_t pause = kivpOpenRetryPauseSeconds();
  // With the defaults this is 20 * 4 * 1000 = 80000 ms; with a pause of 0 it is 20 * 1 = 20 ms.
  return std::chrono::milliseconds(kivpOpenRetries() * (pause > 0 ? pause * 1000 : 1));
}

int32_t kivpReadIntegerSetting(const char* name, int32_t defaultValue) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return defaultValue;
  int32_t value = 0;
  kivpParseDecimal(text, &value);
  return value;
}

double kivpReadFractionSetting(const char* name, double defaultValue) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return defaultValue;
  while (std::isspace(static_cast<unsigned char>(*text))) ++text;
  // std::from_chars takes a minus sign but neither a leading plus nor white space, so both are
  // skipped by hand.
  if (*text == '+') ++text;
  double value = 0;
  std::from_chars_result read = std::from_chars(text, text + std::strlen(text), value);
  // A number out of range for a double, such as "1e999", is an error too and gives 0.
  return read.ec == std::errc() ? value : 0;
}

double kivpCompactionFraction() { return kivpReadFractionSetting("KIVP_COMPACT", 0.5); }

bool kivpConflictsRefused() { return kivpReadIntegerSetting("KIVP_CONFLICTS", 0) != 0; }

std::optional<std::vector<std::string>> kivpReadListSetting(const char* name, char separator) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return std::nullopt;
  std::vector<std::string> items;
  std::string_view rest(text);
  for (;;) {
    size_t end = rest.find(separator);
    std::string_view item = rest.substr(0, end);
    if (!item.empty()) items.emplace_back(item);
    // The text after the last separator has been added by now: "/a:b" adds "/a", then "b" with end
    // at npos.
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return items;
}

std::optional<std::vector<std::string>> kivpConfinementDirectories() {
  return kivpReadListSetting("KIVP_CONFINE", ':');
}
