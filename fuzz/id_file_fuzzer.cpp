// libFuzzer target: tests/support/fuzz_drivers.h says what FuzzIdFile drives and checks.
#include <cstddef>
#include <cstdint>

#include "fuzz_drivers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzIdFile(data, size);
  return 0;
}
