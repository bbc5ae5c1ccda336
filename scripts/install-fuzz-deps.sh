#!/usr/bin/env bash
# Installs what scripts/fuzz.sh needs beyond the build's packages: clang and the clang
# runtime that holds libFuzzer and the sanitizers (Debian's clang and libclang-rt-14-dev).
set -euo pipefail
bash "$(dirname "$0")/install-packages.sh" clang libclang-rt-14-dev
