#!/usr/bin/env bash
# Checks that libkivp.so keeps the ABI of its major version: the interface that applications
# reach through the installed headers (include/kiv, include/kivp) is compared with the
# baseline abi/libkivp.abi by libabigail's abidiff. Additions pass; a removed or changed
# function, variable or type of that interface fails with abidiff's report.
#   bash scripts/abi-check.sh [build directory]            check (default: build)
#   bash scripts/abi-check.sh --update [build directory]   rewrite the baseline
# The build directory must be a RelWithDebInfo g++ build without sanitizers (scripts/test.sh's
# build/), as the baseline was: other builds emit other debug information.
#
# Rewriting the baseline is allowed only with a new major version (the package's promise,
# docs/guide.md, Compatibility), or to take in additions the check has accepted, or for a
# change of the interface made before the version that carries it is released.
#
# What an application cannot reach is left out of both sides: symbols that only internal
# headers declare (KIVP_BACK_END_API, shared with the back ends' libraries of the same
# release) and instances of standard templates that the library happens to export.
set -euo pipefail
cd "$(dirname "$0")/.."
update=false
if [ "${1:-}" = "--update" ]; then
  update=true
  shift
fi
build=${1:-build}
baseline=abi/libkivp.abi

fail() {
  echo "abi-check: $*" >&2
  exit 1
}

for tool in abidw abidiff clang++ nm; do
  command -v "$tool" >/dev/null || fail "$tool not found (bash scripts/install-deps.sh installs it)"
done
cache=$build/CMakeCache.txt
[ -f "$cache" ] || fail "no CMake build in $build"
grep -q '^CMAKE_BUILD_TYPE:STRING=RelWithDebInfo$' "$cache" ||
  fail "$build is not a RelWithDebInfo build"
grep -q '^KIVP_SANITIZE:[A-Z]*=$' "$cache" || fail "$build is a sanitizer build"
library=$(readlink -f "$build/libkivp.so") || fail "no libkivp.so in $build (build it first)"
[ -f "$library" ] || fail "no libkivp.so in $build (build it first)"

work=$build/abi
mkdir -p "$work"

# The names the installed headers declare, as the compiler mangles them.
{
  (cd include && find kiv kivp -name '*.h' -o -name '*.hpp') | sort | sed 's/.*/#include "&"/'
  echo '#include "kivp/version.h"'
} >"$work/installed_headers.cpp"
clang++ -std=c++20 -Iinclude -I"$build/generated/include" -fsyntax-only -Xclang -ast-dump=json \
  "$work/installed_headers.cpp" | grep -o '"mangledName": "[^"]*"' |
  sed 's/^"mangledName": "//; s/"$//' | sort -u >"$work/declared.txt" ||
  fail "the installed headers do not compile on their own (clang++ $work/installed_headers.cpp)"

# Exported symbols no installed header declares. Virtual tables, type information and
# thunks belong to the classes they serve (abidiff judges those through the types), and
# every variant of a declared constructor or destructor (C1/C2, D0/D1/D2) counts as declared.
sed -E 's/([CD])[0-9]E/\1xE/' "$work/declared.txt" | sort -u >"$work/declared_variants.txt"
nm -D --defined-only "$library" | awk '{print $3}' | grep -v -E '^_ZT[VISh]|^_ZTv|^_ZTc' |
  sort -u | comm -23 - "$work/declared.txt" |
  while read -r symbol; do
    variant=$(sed -E 's/([CD])[0-9]E/\1xE/' <<<"$symbol")
    grep -qxF "$variant" "$work/declared_variants.txt" || echo "$symbol"
  done >"$work/internal.txt"
{
  echo "# Made by scripts/abi-check.sh: what no installed header declares."
  for kind in function variable; do
    echo "[suppress_$kind]"
    echo "  drop = yes"
    printf '  symbol_name_regexp = ^(%s)$\n' "$(sed 's/[.$]/\\&/g' "$work/internal.txt" | paste -sd '|')"
  done
} >"$work/internal.suppr"

abidw --headers-dir include --drop-private-types --exported-interfaces-only \
  --suppressions "$work/internal.suppr" --no-show-locs --no-corpus-path --no-comp-dir-path \
  --type-id-style hash --out-file "$work/libkivp.abi" "$library"

if $update; then
  cp "$work/libkivp.abi" "$baseline"
  echo "abi-check: baseline $baseline rewritten from $library"
  exit 0
fi

[ -f "$baseline" ] || fail "no baseline $baseline (make it with --update)"
soname() { sed -n "1s/.* soname='\([^']*\)'.*/\1/p" "$1"; }
if [ "$(soname "$baseline")" != "$(soname "$work/libkivp.abi")" ]; then
  fail "the baseline is for $(soname "$baseline"), the library is $(soname "$work/libkivp.abi"):" \
    "a new major version starts a new baseline (bash scripts/abi-check.sh --update)"
fi

status=0
abidiff --no-added-syms "$baseline" "$work/libkivp.abi" >"$work/report.txt" || status=$?
# abidiff's status: bit 0 an error, bit 1 a usage error, bit 2 a change, bit 3 an
# incompatible change. A change that is only additions is compatible; abidiff reports
# any other (a type's layout, a virtual table, a parameter) as a change.
if ((status & 3)); then
  cat "$work/report.txt" >&2
  fail "abidiff could not compare (status $status)"
fi
if ((status & 8)) || grep -E 'summary: ' "$work/report.txt" | grep -q -E '[1-9][0-9]* (Removed|Changed)'; then
  cat "$work/report.txt" >&2
  fail "libkivp's interface changed incompatibly against $baseline (report above)." \
    "Within a major version only additions are allowed."
fi
echo "abi-check: compatible with $baseline"
