/*
 * Lists the inputs kept for a fuzz target and feeds the bytes of each to a driver in this process.
 * One temporary directory and one set of environment settings serve the whole run.
 */
#include "fuzz_replay.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "fuzz_drivers.h"
#include "scoped_environment_variable.h"
#include "temporary_directory.h"

namespace {

namespace fs = std::filesystem;

// Taken from the path this source was compiled under, so the source tree must still be there when
// the binary runs.
const fs::path kFuzzDirectory =
    fs::path(__FILE__).parent_path().parent_path().parent_path() / "fuzz";

std::vector<fs::path> InputsOf(const std::string& target) {
  std::vector<fs::path> inputs;
  for (const char* kind : {"corpus", "regressions"}) {
    fs::path directory = kFuzzDirectory / kind / target;
    // A target may lack either directory, and directory_iterator would throw on a missing one.
    if (!fs::is_directory(directory)) continue;
    for (const auto& entry : fs::directory_iterator(directory)) {
      if (entry.is_regular_file()) inputs.push_back(entry.path());
    }
  }
  // Directory iteration has no defined order; sorting whole paths puts corpus before regressions.
  std::sort(inputs.begin(), inputs.end());
  return inputs;
}

}  // namespace

size_t ReplayFuzzInputs(const std::string& target, void (*drive)(const uint8_t*, size_t)) {
  std::vector<fs::path> inputs = InputsOf(target);
  TemporaryDirectory work;
  // Declared after work, so the settings are destroyed while the directory they name still exists.
  std::vector<std::unique_ptr<ScopedEnvironmentVariable>> settings;
  for (const FuzzSetting& setting : FuzzSettings(work.path())) {
    settings.push_back(
        std::make_unique<ScopedEnvironmentVariable>(setting.name.c_str(), setting.value.c_str()));
  }
  for (const fs::path& input : inputs) {
    std::fprintf(stderr, "replaying %s\n", input.c_str());
    std::ifstream in(input, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    drive(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  }
  return inputs.size();
}
