#!/usr/bin/env bash
# Fails unless every library that LIBRARY names as needed (its DT_NEEDED entries) matches
# one of the extended regular expressions given after it; prints what it found.
#   needed_libraries.sh LIBRARY PATTERN...
set -euo pipefail
library=$1
shift
needed=$(readelf -d "$library" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
[ -n "$needed" ] || { echo "$library: no needed libraries found" >&2; exit 1; }
status=0
for name in $needed; do
  allowed=no
  for pattern in "$@"; do
    if [[ $name =~ ^($pattern)$ ]]; then allowed=yes; fi
  done
  echo "$library needs $name: $allowed"
  [ "$allowed" = yes ] || status=1
done
exit $status
