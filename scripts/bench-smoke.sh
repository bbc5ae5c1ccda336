#!/usr/bin/env bash
# Proves the benchmark works: builds kivp_bench and runs every workload of every library
# built in (peers whose packages are missing are not built, so they are skipped) once at
# N=1000, in a fresh temporary directory. It fails when a build step fails or a run's
# checks of the restored data fail; it never judges a timing.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BENCH_SMOKE_BUILD:-build-bench-smoke}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKIVP_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target kivp_bench
dir=$(mktemp -d "${TMPDIR:-/tmp}/kivp-bench-smoke-XXXXXX")
trap 'rm -rf "$dir"' EXIT
source scripts/bench-postgres-server.sh
source scripts/bench-rados-cluster.sh
trap 'rm -rf "$dir"; pg_stop 2>/dev/null || true; rados_stop' EXIT
echo "libraries built in: $("$build"/bench/kivp_bench --list | tr '\n' ' ')"
"$build"/bench/kivp_bench --n=1000 --s=100 --k=1000 --runs=1 --timeout=300 --dir="$dir"
echo "bench-smoke: every workload of every library built in ran and passed its checks"
