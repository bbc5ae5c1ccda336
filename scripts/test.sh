#!/usr/bin/env bash
# Builds and runs every test: a normal build, an AddressSanitizer + UndefinedBehaviorSanitizer
# build, and a ThreadSanitizer build for the tests that start threads.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

run_suite() {  # build directory, ctest arguments...
  local dir=$1
  shift
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" --output-on-failure --timeout 600 -j "$jobs" "$@"
}

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
run_suite build

cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKIVP_SANITIZE=address,undefined >/dev/null
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 run_suite build-asan

# Tests that start threads have Thread or Concurrent in their names.
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKIVP_SANITIZE=thread -DKIVP_BUILD_BENCH=OFF >/dev/null
TSAN_OPTIONS=halt_on_error=1 run_suite build-tsan -R 'Thread|Concurrent'
