#!/usr/bin/env bash
# Checks that every C++ source the repository tracks is formatted with the root .clang-format.
# The formatting is pinned to clang-format 14 (Debian bookworm's clang-format-14): another
# version formats some constructs differently, so it is refused rather than trusted.
#   bash scripts/format-check.sh          fails and lists the files that differ
#   bash scripts/format-check.sh --fix    formats them in place
set -euo pipefail
cd "$(dirname "$0")/.."
pinned=14
tool=$(command -v "clang-format-$pinned" || command -v clang-format || true)
if [ -z "$tool" ]; then
  echo "format: clang-format $pinned not found (bash scripts/install-deps.sh installs it)" >&2
  exit 1
fi
version=$("$tool" --version | sed -n 's/.*clang-format version \([0-9]*\)\..*/\1/p')
if [ "$version" != "$pinned" ]; then
  echo "format: $tool is clang-format $version; the tree is formatted with version $pinned" >&2
  exit 1
fi
mapfile -d '' sources < <(git ls-files -z -- '*.cpp' '*.h' '*.hpp')
if [ "${1:-}" = "--fix" ]; then
  printf '%s\0' "${sources[@]}" | xargs -0 -n 32 "$tool" -i
  exit 0
fi
report=$(mktemp)
trap 'rm -f "$report"' EXIT
if ! printf '%s\0' "${sources[@]}" | xargs -0 -n 32 "$tool" --dry-run -Werror 2>"$report"; then
  grep -o '^[^:]*:[0-9]*:[0-9]*: error' "$report" | cut -d: -f1 | sort -u |
    sed 's/^/format: not formatted: /' >&2
  echo "format: run bash scripts/format-check.sh --fix" >&2
  exit 1
fi
echo "format: clean"
