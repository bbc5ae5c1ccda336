// libFuzzer target: the library's reader against the kivp tool's group-file scanner
// (tools/kivp/tests/group_file_differential.h says what must agree).
#include <cstddef>
#include <cstdint>

#include "group_file_differential.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzGroupFileDifferential(data, size);
  return 0;
}
