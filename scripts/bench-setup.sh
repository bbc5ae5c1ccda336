#!/usr/bin/env bash
# Installs the Debian packages of the benchmark's peers (Boost.Serialization, cereal, SQLite,
# LMDB) when any is missing. The benchmark builds without them and skips the missing peers.
set -euo pipefail
bash "$(dirname "$0")/install-packages.sh" libboost-serialization-dev libcereal-dev \
  libsqlite3-dev liblmdb-dev
