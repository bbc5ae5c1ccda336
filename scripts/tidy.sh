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
tidy() {  # clang-tidy, folders...
  local program=$1
  shift
  find "$@" -name '*.cpp' ! -name '*_test.cpp' -print0 |
    xargs -0 -n 4 -P "$jobs" "$program" -p "$build" --quiet 2>/dev/null || true
}
findings=$(tidy clang-tidy "${folders[@]}")
# The RADOS manager's sources include the Ceph client's C++ header, whose buffer iterators
# clang takes under C++20 only from version 16 on (an operator== declared together with its
# operator!= is no longer also tried with its operands reversed, which made their
# comparisons ambiguous): rados/ is checked by the newest clang-tidy at hand, 16 or later.
# The header itself is a system header, so its own warnings are not reported.
if [ -d rados ] && grep -q '"file": ".*/rados/' "$build/compile_commands.json"; then
  rados_tidy=""
  for candidate in clang-tidy-19 clang-tidy-18 clang-tidy-17 clang-tidy-16 clang-tidy; do
    version=$("$candidate" --version 2>/dev/null | grep -o -E 'version [0-9]+' | head -n 1) || true
    if [ -n "$version" ] && [ "${version#version }" -ge 16 ]; then
      rados_tidy=$candidate
      break
    fi
  done
  if [ -z "$rados_tidy" ]; then
    echo "tidy: rados/ needs clang-tidy 16 or later (Debian: clang-tidy-16)" >&2
    exit 1
  fi
  findings+=$'\n'$(tidy "$rados_tidy" rados)
fi
if grep -q -E '(warning|error):' <<<"$findings"; then
  printf '%s\n' "$findings" >&2
  exit 1
fi
echo "tidy: clean"
