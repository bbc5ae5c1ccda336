#!/usr/bin/env bash
# Runs clang-tidy with the project's .clang-tidy over every source of the library (the
# object runtime and the framework's folders, not the tests), using a build directory's
# compile commands (made here in build-tidy when none is given). Fails on any warning.
#   bash scripts/tidy.sh [build directory]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-tidy}
if [ ! -f "$build/compile_commands.json" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
    -DKIVP_BUILD_BENCH=OFF >/dev/null
fi
jobs=$(( $(nproc) < 4 ? $(nproc) : 4 ))
folders=(runtime framework objects collections storage groups media codecs timers entry face)
[ -d postgres ] && grep -q '"file": ".*/postgres/' "$build/compile_commands.json" && folders+=(postgres)
findings=$(find "${folders[@]}" -name '*.cpp' ! -name '*_test.cpp' -print0 |
  xargs -0 -n 4 -P "$jobs" clang-tidy -p "$build" --quiet 2>/dev/null || true)
if grep -q -E '(warning|error):' <<<"$findings"; then
  printf '%s\n' "$findings" >&2
  exit 1
fi
echo "tidy: clean"
