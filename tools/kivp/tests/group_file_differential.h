// The library's reader against the kivp tool's scanner on the bytes of one group file; a
// disagreement in the sound direction aborts, naming the rule broken. Needs the settings
// of FuzzSettings (fuzz_drivers.h) in the environment.
#pragma once

#include <cstddef>
#include <cstdint>

void FuzzGroupFileDifferential(const uint8_t* data, size_t size);
