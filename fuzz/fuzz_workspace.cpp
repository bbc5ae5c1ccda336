// What every fuzz target does once, before the first input: a work directory of its own
// (in memory when /dev/shm is there), removed at a normal exit, and the drivers' settings.
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "fuzz_drivers.h"

namespace {

std::string& WorkDirectoryPath() {
  static std::string path;  // set once, in LLVMFuzzerInitialize
  return path;
}

void RemoveWorkDirectory() {
  std::error_code ignored;
  std::filesystem::remove_all(WorkDirectoryPath(), ignored);
}

// The work directory KIVP_FUZZ_WORK names, made empty: a run that must repeat itself
// (scripts/fuzz.sh's fixed runs) gives every execution the same paths.
bool UseNamedWorkDirectory() {
  const char* named = std::getenv("KIVP_FUZZ_WORK");
  if (named == nullptr || *named == '\0') return false;
  std::error_code error;
  std::filesystem::remove_all(named, error);
  if (!std::filesystem::create_directories(named, error)) {
    std::fprintf(stderr, "kivp fuzz: cannot make %s: %s\n", named, error.message().c_str());
    std::abort();
  }
  WorkDirectoryPath() = named;
  return true;
}

// A new directory of its own under KIVP_FUZZ_TMP (scripts/fuzz.sh sets it: it holds the
// directories of one run, so that the run can remove those that a crash left behind), else
// under /dev/shm or the temporary directory.
void MakeWorkDirectory() {
  const char* chosen = std::getenv("KIVP_FUZZ_TMP");
  std::filesystem::path base;
  if (chosen != nullptr && *chosen != '\0') {
    base = chosen;
  } else if (std::filesystem::is_directory("/dev/shm")) {
    base = "/dev/shm";
  } else {
    base = std::filesystem::temp_directory_path();
  }
  std::string pattern = (base / "kivp-fuzz-XXXXXX").string();
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (mkdtemp(name.data()) == nullptr) {
    std::perror("kivp fuzz: mkdtemp");
    std::abort();
  }
  WorkDirectoryPath() = name.data();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (!UseNamedWorkDirectory()) MakeWorkDirectory();
  std::atexit(RemoveWorkDirectory);
  for (const FuzzSetting& setting : FuzzSettings(WorkDirectoryPath())) {
    setenv(setting.name.c_str(), setting.value.c_str(), 1);
  }
  return 0;
}
