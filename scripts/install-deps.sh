#!/usr/bin/env bash
# Installs the build's Debian packages when any is missing (the PostgreSQL server and
# libpq for the PostgreSQL group manager and its tests).
set -euo pipefail
bash "$(dirname "$0")/install-packages.sh" cmake ninja-build g++ libgtest-dev libgmock-dev \
  libcli11-dev nlohmann-json3-dev libfmt-dev postgresql libpq-dev
