#!/usr/bin/env bash
# Builds the demo and runs it: kivp-demo stores a small library of objects under a
# persistence directory (the first argument, or a new temporary directory) and restores
# it in a fresh process.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja >/dev/null
cmake --build build --target kivp-demo
./build/examples/kivp-demo "$@"
