#!/usr/bin/env bash
# Installs the build's Debian packages when any is missing (clang and clang-tidy for the
# thread-safety build and the tidy check of scripts/test.sh).
set -euo pipefail
bash "$(dirname "$0")/install-packages.sh" cmake ninja-build g++ libgtest-dev libgmock-dev clang clang-tidy
