#!/usr/bin/env bash
# Installs the Debian packages of the benchmark's peers (Boost.Serialization, cereal, SQLite,
# LMDB) when any is missing. The benchmark builds without them and skips the missing peers.
set -euo pipefail
packages=(libboost-serialization-dev libcereal-dev libsqlite3-dev liblmdb-dev)
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q "${missing[@]}"
fi
