#!/usr/bin/env bash
# Builds the libFuzzer targets (clang++, AddressSanitizer + UndefinedBehaviorSanitizer) in
# build-fuzz and runs each one.
#
#   bash scripts/fuzz.sh                  every target, a fixed run (what CI runs): the
#                                         kept inputs, then a fixed number of executions
#                                         from a fixed seed; the same commit always gets
#                                         the same verdict
#   bash scripts/fuzz.sh --runs N         the fixed run with N executions for every target
#   bash scripts/fuzz.sh --seed S         the fixed run from seed S (default 1)
#   bash scripts/fuzz.sh --seconds N      open-ended: every target for N s, learning as it goes
#   bash scripts/fuzz.sh --long           open-ended: every target for an hour, 4 jobs each
#   bash scripts/fuzz.sh --jobs N         targets run N at a time (default: as many as cores)
#   bash scripts/fuzz.sh --seeds          rewrite fuzz/corpus from files the library writes
#   bash scripts/fuzz.sh TARGET...        only these (text_group_file, binary_group_file,
#                                         group_file_differential,
#                                         typecode_buffer, id_string, expand_pid_string, id_file)
#
# Each target starts from its seeds (fuzz/corpus/<target>) and the inputs of faults found
# before (fuzz/regressions/<target>), the group-file targets with the words of
# fuzz/group_file.dict. A fixed run repeats itself: a fresh corpus directory, the same work
# directory, address-space randomisation off (setarch -R) and no comparison-guided
# mutations (the values compared include file times and inode numbers, which differ from
# run to run). An open-ended run keeps what it learns in build-fuzz/corpus/<target>,
# outside the repository. A crash, a failed check, a leak, an input that takes more than
# 10 s (60 s in a fixed run: a hang, not a slow machine) or an allocation above 64 MB stops
# the target; its input is copied to fuzz/regressions/<target>/, to be committed with the
# mend (tests/fuzz_regression_test.cpp and the scanner's tests replay it), and the script
# exits non-zero. For every target it prints the executions reached. Needs clang
# (bash scripts/install-fuzz-deps.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=0  # 0: a fixed run
runs=0     # 0: each target's own count below
seed=1
fork=0
jobs=$(nproc)
seeds=0
targets=()
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) seconds=$2; shift ;;
    --runs) runs=$2; shift ;;
    --seed) seed=$2; shift ;;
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
# behind, so the whole run's go at the end. A fixed run's paths are the same every time
# (so two fixed runs on one machine must not overlap).
work_base=/dev/shm
[ -d "$work_base" ] && [ -w "$work_base" ] || work_base=${TMPDIR:-/tmp}
if [ "$seconds" = 0 ]; then
  KIVP_FUZZ_TMP="$work_base/kivp-fuzz-fixed"
  rm -rf "$KIVP_FUZZ_TMP"
  mkdir -p "$KIVP_FUZZ_TMP"
else
  KIVP_FUZZ_TMP=$(mktemp -d "$work_base/kivp-fuzz-run.XXXXXX")
fi
export KIVP_FUZZ_TMP
trap 'rm -rf "$KIVP_FUZZ_TMP"' EXIT
mkdir -p "$build/artifacts" "$build/logs"
rm -f "$build"/logs/*.result
export ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

# Executions of a fixed run: about 20 s of one core for each group-file target, a few
# seconds for the small readers.
fixed_runs() {  # target
  if [ "$runs" -gt 0 ]; then echo "$runs"; return; fi
  case "$1" in
    text_group_file | binary_group_file) echo 100000 ;;
    group_file_differential) echo 60000 ;;
    *) echo 300000 ;;
  esac
}

# Address-space randomisation off where the system allows it, so that a fixed run's
# coverage does not depend on where things were mapped.
no_randomisation=()
if [ "$seconds" = 0 ]; then
  if setarch -R true 2>/dev/null; then
    no_randomisation=(setarch -R)
  else
    echo "fuzz.sh: setarch -R is refused here; a fixed run may not repeat itself exactly" >&2
  fi
fi

run_target() {  # target
  local target=$1
  local log="$build/logs/$target.log"
  local corpus options
  options=(-timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=64 -print_final_stats=1
           -artifact_prefix="$build/artifacts/$target-")
  if [ "$seconds" = 0 ]; then
    corpus="$KIVP_FUZZ_TMP/corpus-$target"
    rm -rf "$corpus"
    options+=(-runs="$(fixed_runs "$target")" -seed="$seed" -use_cmp=0 -timeout=60)
  else
    corpus="$build/corpus/$target"
    options+=(-max_total_time="$seconds")
  fi
  local dirs=("$corpus" "fuzz/corpus/$target")
  [ -d "fuzz/regressions/$target" ] && dirs+=("fuzz/regressions/$target")
  mkdir -p "$corpus"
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
  rm -f "$build/logs/$target.result" "$build/artifacts/$target-"*
  # A fixed run's one process works in a directory of a fixed name; the jobs of an
  # open-ended run make their own.
  local environment=()
  [ "$seconds" = 0 ] && environment=(KIVP_FUZZ_WORK="$KIVP_FUZZ_TMP/work-$target")
  env "${environment[@]}" "${no_randomisation[@]}" "$build/fuzz/${target}_fuzzer" \
    "${options[@]}" "${dirs[@]}" >"$log" 2>&1 || status=$?
  local executions
  executions=$(grep -oE '^stat::number_of_executed_units: *[0-9]+' "$log" | grep -oE '[0-9]+$' | tail -1 || true)
  [ -n "$executions" ] || executions=$(grep -oE '^#[0-9]+' "$log" | tail -1 | tr -d '#' || true)
  local how="from seed $seed"
  [ "$seconds" = 0 ] || how="in $seconds s"
  if [ "$status" = 0 ]; then
    echo "fuzz $target: clean, ${executions:-?} executions $how"
    echo clean >"$build/logs/$target.result"
  else
    echo "fuzz $target: FOUND A FAULT (exit $status) after ${executions:-?} executions $how; see $log"
    grep -E 'ERROR|fuzz check failed|SUMMARY|Test unit written' "$log" | head -8 | sed 's/^/  /'
    local artifact
    for artifact in "$build/artifacts/$target-"*; do
      [ -f "$artifact" ] || continue
      mkdir -p "fuzz/regressions/$target"
      cp "$artifact" "fuzz/regressions/$target/"
      echo "  kept as fuzz/regressions/$target/$(basename "$artifact"): commit it with the mend"
    done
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
