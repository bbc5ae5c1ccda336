#!/usr/bin/env bash
# Installs what scripts/fuzz.sh needs beyond the build's packages: clang and the clang
# runtime that holds libFuzzer and the sanitizers (Debian's clang and libclang-rt-14-dev).
set -euo pipefail
packages=(clang libclang-rt-14-dev)
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q "${missing[@]}"
fi
