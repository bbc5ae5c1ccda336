#!/usr/bin/env bash
# Builds the API reference from the public headers (include/kiv, include/kivp) with Doxygen
# into build-docs/docs/html, and fails when a public declaration is undocumented or a
# documentation comment is broken, listing every one by file and line.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-packages.sh doxygen
cmake -S . -B build-docs -G Ninja -DKIVP_BUILD_TESTS=OFF -DKIVP_BUILD_BENCH=OFF \
  -DKIVP_BUILD_EXAMPLES=OFF >/dev/null
log=build-docs/docs/warnings.log
if cmake --build build-docs --target docs && [ ! -s "$log" ]; then
  echo "docs: the API reference is in build-docs/docs/html/index.html"
  exit 0
fi
echo "docs: the public headers need documentation (a // comment right above each"
echo "declaration, or a comment ending with ':' above a run of one-line declarations):"
[ -f "$log" ] && sed "s|^$PWD/||" "$log" | sort -u
exit 1
