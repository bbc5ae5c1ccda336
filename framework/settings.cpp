#include "framework/settings.h"

#include <cstdlib>

#include "framework/decimal.h"

int32_t kivpReadIntegerSetting(const char* name, int32_t defaultValue) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return defaultValue;
  int32_t value = 0;
  kivpParseDecimal(text, &value);
  return value;
}
