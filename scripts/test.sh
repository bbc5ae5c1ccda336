#!/usr/bin/env bash
# Builds and runs every test: a normal build, an AddressSanitizer + UndefinedBehaviorSanitizer
# build, and a ThreadSanitizer build for the tests that start threads; checks the formatting,
# the library's ABI against its baseline, and clang-tidy.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

run_suite() {  # build directory, ctest arguments...
  local dir=$1
  shift
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" --output-on-failure --timeout 600 -j "$jobs" "$@"
}

# Every tracked C++ source formatted with the pinned clang-format (14).
bash scripts/format-check.sh

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
run_suite build

# The interface applications reach keeps the ABI of the major version (abi/libkivp.abi).
bash scripts/abi-check.sh build

# clang-tidy with the project's checks, on the normal build's compile commands.
bash scripts/tidy.sh build

# The library built with clang++ and its thread-safety analysis: data guarded by the
# framework mutex is only touched while it is held.
cmake -S . -B build-clang -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug \
  -DKIVP_BUILD_TESTS=OFF -DKIVP_BUILD_BENCH=OFF \
  -DCMAKE_CXX_FLAGS="-Wthread-safety -Werror=thread-safety" >/dev/null
cmake --build build-clang -j "$jobs" --target kivp

cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKIVP_SANITIZE=address,undefined >/dev/null
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 run_suite build-asan

# Tests that start threads have Thread or Concurrent in their names.
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKIVP_SANITIZE=thread -DKIVP_BUILD_BENCH=OFF >/dev/null
TSAN_OPTIONS=halt_on_error=1 run_suite build-tsan -R 'Thread|Concurrent'
