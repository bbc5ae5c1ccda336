// libFuzzer target: tests/support/fuzz_drivers.h says what FuzzExpandPidString drives and checks.
#include <cstddef>
#include <cstdint>

#include "fuzz_drivers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzExpandPidString(data, size);
  return 0;
}
