#!/usr/bin/env bash
# Counts the shop's persistence code: the non-blank lines between "// persistence begins"
# and "// persistence ends", and the lines marked "// persistence" at their end. Fails when
# there are none or more than the bound (40 unless given).
set -euo pipefail
source=$1
bound=${2:-40}
count=$(awk '
  /\/\/ persistence ends/ { inside = 0; next }
  /\/\/ persistence begins/ { inside = 1; next }
  inside && NF > 0 { n++; next }
  /\/\/ persistence$/ { n++ }
  END { print n + 0 }' "$source")
echo "persistence code: $count lines (bound $bound)"
[ "$count" -gt 0 ] && [ "$count" -le "$bound" ]
