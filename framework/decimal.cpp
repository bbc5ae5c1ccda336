/*
 * Reads a decimal integer by gathering its digits in 64 bits and clamping the signed result to 32
 * bits at the end.
 */
#include "framework/decimal.h"

#include <cctype>
#include <limits>

bool kivpParseDecimal(const char* text, int32_t* value) {
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  while (std::isspace(*p)) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') {
    negative = *p == '-';
    ++p;
  }
  constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int32_t>::min();
  // Accumulation stops growing once past the range, so it cannot overflow itself.
  int64_t magnitude = 0;
  while (std::isdigit(*p)) {
    // The bound 2147483648 is the magnitude of kMin; one further step reaches at most 21474836489,
    // and later digits are consumed without changing it.
    if (magnitude <= -kMin) magnitude = magnitude * 10 + (*p - '0');
    ++p;
  }
  int64_t signedValue = negative ? -magnitude : magnitude;
  bool fits = signedValue >= kMin && signedValue <= kMax;
  if (signedValue > kMax) signedValue = kMax;
  if (signedValue < kMin) signedValue = kMin;
  *value = static_cast<int32_t>(signedValue);
  return fits;
}
