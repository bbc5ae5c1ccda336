#!/usr/bin/env bash
# The long check of concurrent first stores: each round a fresh process whose threads (2,
# then 4) all store their own object of one new group at once, text and binary; every
# object must read back and no store may fail. Prints the rounds and failures per case.
#
#   bash scripts/first_store_check.sh [ROUNDS] [BUILD]   3000 rounds per case in build/
#
# The test suite runs the same test with 200 rounds per case.
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-3000}
build=${2:-build}
if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" --target kivp_tests
KIVP_FIRST_STORE_ROUNDS=$rounds "$build/tests/kivp_tests" \
  --gtest_filter='Cases/FirstStoreConcurrencyTest.*' 2>&1 | grep -E '^(Text|Binary), |^\[  (PASSED|FAILED) '
