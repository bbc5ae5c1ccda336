#!/usr/bin/env bash
# Runs the stress program (several processes of several threads each, some killed at random
# moments, then a check of every group file and object) and the memory loop (storing, and
# restoring and destroying, in long loops: the heap must stop growing; valgrind checks
# for leaks when it is installed).
#
#   bash scripts/stress.sh             a short round: 4 s, 3 processes x 3 threads (as CI's)
#   bash scripts/stress.sh --long      10 minutes, 8 processes x 4 threads; memory loop of
#                                      5000 iterations
#   bash scripts/stress.sh --asan      the same in an AddressSanitizer + UBSan build
#   bash scripts/stress.sh -- ARGS     ARGS go to kivp_stress as well (--seconds, --seed, ...)
#
# Builds in build-stress (build-stress-asan with --asan). Exits non-zero when anything
# failed; the stress program keeps its directory then, and says where it is.
set -euo pipefail
cd "$(dirname "$0")/.."

stress_args=(--seconds 4 --processes 3 --threads 3 --kill-interval-ms 300:900)
loop_iterations=400
valgrind_iterations=40
build=build-stress
sanitize=""
while [ $# -gt 0 ]; do
  case "$1" in
    --long)
      stress_args=(--seconds 600 --processes 8 --threads 4 --kill-interval-ms 200:2000)
      loop_iterations=5000
      valgrind_iterations=500 ;;
    --asan) build=build-stress-asan; sanitize=address,undefined ;;
    --) shift; stress_args+=("$@"); break ;;
    *) echo "stress.sh: unknown option $1" >&2; exit 2 ;;
  esac
  shift
done

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKIVP_SANITIZE="$sanitize" >/dev/null
cmake --build "$build" --target kivp_stress kivp_memory_loop -j "$(nproc)"
export ASAN_OPTIONS=detect_leaks=1
export UBSAN_OPTIONS=print_stacktrace=1

failed=0
passed=0
run() {  # what, command...
  local what=$1
  shift
  echo "== $what: $*"
  if "$@"; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "== $what FAILED"; fi
}
run stress "$build/tests/stress/kivp_stress" "${stress_args[@]}"
run "memory loop" "$build/tests/stress/kivp_memory_loop" --iterations "$loop_iterations"
if [ -z "$sanitize" ] && command -v valgrind >/dev/null; then
  run "memory loop under valgrind" valgrind --quiet --leak-check=full \
    --errors-for-leak-kinds=definite,indirect --error-exitcode=1 \
    "$build/tests/stress/kivp_memory_loop" --iterations "$valgrind_iterations"
fi
echo "stress: $passed passed, $failed failed"
[ "$failed" = 0 ]
