// Every group file kept for the differential fuzz target, its seeds and the inputs it
// found disagreements with, read by the library and by the scanner: the two agree.
#include <gtest/gtest.h>

#include "fuzz_replay.h"
#include "group_file_differential.h"

TEST(GroupFileDifferentialTest, ScannerAndLibraryAgreeOnEveryKeptInput) {
  EXPECT_GT(ReplayFuzzInputs("group_file_differential", &FuzzGroupFileDifferential), 0u);
}
