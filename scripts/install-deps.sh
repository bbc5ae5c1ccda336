#!/usr/bin/env bash
# Installs the build's Debian packages when any is missing (clang and clang-tidy for the
# thread-safety build and the tidy check of scripts/test.sh, clang-tidy-16 for its check of
# the RADOS manager, whose client header older clangs refuse; the PostgreSQL server, libpq
# and PgBouncer for the PostgreSQL group manager and its tests; CLI11, nlohmann-json and fmt
# for the tool; clang-format 14 for the format check and libabigail's abidw and abidiff for
# the ABI check).
set -euo pipefail
bash "$(dirname "$0")/install-packages.sh" cmake ninja-build g++ libgtest-dev libgmock-dev \
  clang clang-tidy clang-tidy-16 clang-format-14 libcli11-dev nlohmann-json3-dev libfmt-dev \
  postgresql libpq-dev pgbouncer abigail-tools
