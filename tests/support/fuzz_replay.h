// Replays the inputs kept for one fuzz target through its driver: the seeds of
// fuzz/corpus/<target>/ and the inputs faults were found with, fuzz/regressions/<target>/,
// in name order, under the settings of FuzzSettings in a temporary directory of its own. A
// driver aborts the binary when a check fails; each input is named on standard error first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The number of inputs replayed (0 when the target has none kept).
size_t ReplayFuzzInputs(const std::string& target, void (*drive)(const uint8_t*, size_t));
