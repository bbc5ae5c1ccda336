#!/usr/bin/env bash
# Builds the libFuzzer targets (clang++, AddressSanitizer + UndefinedBehaviorSanitizer) in
# build-fuzz and runs each one for a bounded time.
#
#   bash scripts/fuzz.sh                  every target for 60 s (what CI runs)
#   bash scripts/fuzz.sh --seconds N      every target for N s
#   bash scripts/fuzz.sh --long           every target for an hour, 4 fuzzing jobs each
#   bash scripts/fuzz.sh --jobs N         targets run N at a time (default: as many as cores)
#   bash scripts/fuzz.sh --seeds          rewrite fuzz/corpus from files the library writes
#   bash scripts/fuzz.sh TARGET...        only these (text_group_file, binary_group_file,
#                                         group_file_differential,
#                                         typecode_buffer, id_string, expand_pid_string, id_file)
#
# Each target starts from its seeds (fuzz/corpus/<target>) and the inputs of faults found
# before (fuzz/regressions/<target>), the group-file targets with the words of
# fuzz/group_file.dict; what it learns goes to build-fuzz/corpus/<target>,
# outside the repository. A crash, a failed check, a leak, an input that takes more than
# 10 s (a hang) or an allocation above 64 MB stops the target and leaves its input in
# build-fuzz/artifacts/; the script then exits non-zero. For every target it prints the
# executions reached. Needs clang (bash scripts/install-fuzz-deps.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=60
fork=0
jobs=$(nproc)
seeds=0
targets=()
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) seconds=$2; shift ;;
    --long) seconds=3600; fork=4 ;;
    --jobs) jobs=$2; shift ;;
    --seeds) seeds=1 ;;
    -*) echo "fuzz.sh: unknown option $1" >&2; exit 2 ;;
    *) targets+=("$1") ;;
  esac
  shift
done
if [ ${#targets[@]} -eq 0 ]; then
  targets=(text_group_file binary_group_file group_file_differential typecode_buffer id_string
           expand_pid_string id_file)
fi
command -v clang++ >/dev/null || { echo "fuzz.sh: clang++ is missing (scripts/install-fuzz-deps.sh)" >&2; exit 2; }

build=build-fuzz
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DKIVP_BUILD_FUZZERS=ON -DKIVP_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target kivp_fuzzers kivp_fuzz_seeds -j "$(nproc)"

if [ "$seeds" = 1 ]; then
  rm -rf fuzz/corpus
  "$build/fuzz/kivp_fuzz_seeds" fuzz/corpus
  echo "fuzz.sh: seeds written to fuzz/corpus"
  exit 0
fi

# The targets' work directories, in memory where /dev/shm is; a crash leaves its own
# behind, so the whole run's go at the end.
work_base=/dev/shm
[ -d "$work_base" ] && [ -w "$work_base" ] || work_base=${TMPDIR:-/tmp}
KIVP_FUZZ_TMP=$(mktemp -d "$work_base/kivp-fuzz-run.XXXXXX")
export KIVP_FUZZ_TMP
trap 'rm -rf "$KIVP_FUZZ_TMP"' EXIT
mkdir -p "$build/artifacts" "$build/logs"
rm -f "$build"/logs/*.result
export ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

run_target() {  # target
  local target=$1
  local corpus="$build/corpus/$target"
  local log="$build/logs/$target.log"
  local dirs=("$corpus" "fuzz/corpus/$target")
  [ -d "fuzz/regressions/$target" ] && dirs+=("fuzz/regressions/$target")
  mkdir -p "$corpus"
  local options=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=64
                 -print_final_stats=1 -artifact_prefix="$build/artifacts/$target-")
  [ "$fork" -gt 0 ] && options+=(-fork="$fork")
  case "$target" in
    *group_file*) options+=(-dict=fuzz/group_file.dict) ;;
  esac
  # The entropic schedule makes the group-file targets about a fifth slower and, measured
  # over equal times, found no more coverage there (docs/reliability.md).
  case "$target" in
    text_group_file | binary_group_file) options+=(-entropic=0) ;;
  esac
  local status=0
  rm -f "$build/logs/$target.result"
  "$build/fuzz/${target}_fuzzer" "${options[@]}" "${dirs[@]}" >"$log" 2>&1 || status=$?
  local runs
  runs=$(grep -oE '^stat::number_of_executed_units: *[0-9]+' "$log" | grep -oE '[0-9]+$' | tail -1 || true)
  [ -n "$runs" ] || runs=$(grep -oE '^#[0-9]+' "$log" | tail -1 | tr -d '#' || true)
  if [ "$status" = 0 ]; then
    echo "fuzz $target: clean, ${runs:-?} executions in ${seconds} s"
    echo clean >"$build/logs/$target.result"
  else
    echo "fuzz $target: FOUND A FAULT (exit $status) after ${runs:-?} executions; see $log"
    grep -E 'ERROR|fuzz check failed|SUMMARY|Test unit written' "$log" | head -8 | sed 's/^/  /'
  fi
  return "$status"
}

pids=()
for target in "${targets[@]}"; do
  run_target "$target" &
  pids+=($!)
  if [ ${#pids[@]} -ge "$jobs" ]; then
    wait "${pids[0]}" || true
    pids=("${pids[@]:1}")
  fi
done
for pid in "${pids[@]}"; do wait "$pid" || true; done
passed=$(cat "$build"/logs/*.result 2>/dev/null | grep -c '^clean' || true)
failed=$(( ${#targets[@]} - passed ))
echo "fuzz: $passed passed, $failed failed"
[ "$failed" = 0 ]
