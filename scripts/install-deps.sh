#!/usr/bin/env bash
# Installs the build's Debian packages when any is missing (clang and clang-tidy for the
# thread-safety build and the tidy check of scripts/test.sh, clang-tidy-16 for its check of
# the RADOS manager, whose client header older clangs refuse; the PostgreSQL server, libpq
# and PgBouncer for the PostgreSQL group manager and its tests; CLI11, nlohmann-json and fmt
# for the tool).
set -euo pipefail
bash "$(dirname "$0")/install-packages.sh" cmake ninja-build g++ libgtest-dev libgmock-dev \
  clang clang-tidy clang-tidy-16 libcli11-dev nlohmann-json3-dev libfmt-dev postgresql libpq-dev pgbouncer
