#!/usr/bin/env bash
# Runs the whole benchmark: installs the peers' packages when missing, builds kivp_bench
# optimised in build-bench/, and runs every library and workload with the default shape
# (N=100000, S=100, K=1000, 5 runs each). Flags are passed on to kivp_bench, for example
#   bash scripts/bench.sh --runs=3 --libraries=kivp,boost
# The results also go to build-bench/bench-results.jsonl (JSON lines) unless --json= is given.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/bench-setup.sh
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-bench --target kivp_bench
json=(--json=build-bench/bench-results.jsonl)
for arg in "$@"; do
  case "$arg" in --json=*) json=() ;; esac
done
source scripts/bench-postgres-server.sh
source scripts/bench-rados-cluster.sh
build-bench/bench/kivp_bench "${json[@]}" "$@"
# The package graph through the face against SQLite and Boost binary (bench/graph_bench.cpp);
# KIVP_BENCH_GRAPH=0 leaves it out.
if [[ "${KIVP_BENCH_GRAPH:-1}" == 1 ]]; then
  cmake --build build-bench --target kivp_graph_bench
  build-bench/bench/kivp_graph_bench
fi
