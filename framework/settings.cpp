#include "framework/settings.h"

#include <cstdlib>
#include <string_view>

#include "framework/decimal.h"

int32_t kivpReadIntegerSetting(const char* name, int32_t defaultValue) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return defaultValue;
  int32_t value = 0;
  kivpParseDecimal(text, &value);
  return value;
}

std::optional<std::vector<std::string>> kivpReadListSetting(const char* name, char separator) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return std::nullopt;
  std::vector<std::string> items;
  std::string_view rest(text);
  for (;;) {
    size_t end = rest.find(separator);
    std::string_view item = rest.substr(0, end);
    if (!item.empty()) items.emplace_back(item);
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return items;
}

std::optional<std::vector<std::string>> kivpConfinementDirectories() {
  return kivpReadListSetting("KIVP_CONFINE", ':');
}
