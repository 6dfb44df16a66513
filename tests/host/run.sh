#!/usr/bin/env bash
# The sanitizer builds and the fuzzing runs (make test-sanitizers, make fuzz-long).
#
#   run.sh             build-asan: arguments_test and in_place_test under
#                      AddressSanitizer + UndefinedBehaviorSanitizer, and the
#                      fuzz target fuzz_contract; build-fuzz: fuzz_paths in
#                      Release; both targets for FUZZ_SECONDS each (default
#                      30); build-tsan: threads_test under ThreadSanitizer
#   run.sh fuzz-long   only the two fuzz targets, for FUZZ_SECONDS each
#                      (default 3600)
#
# With two or more cores (JOBS) the two targets run side by side, one core
# each. A target reads its corpus in tests/fuzz/corpus/<target> and writes new
# units to <build>/corpus-<target> (fuzz-long also reads them back there; the
# short runs start afresh each time); its log is <FUZZ_LOGS>/<target>.log
# (FUZZ_LOGS defaults to the build directory). A finding is written to
# <build>/artifacts-<target>/ and printed with the one command that replays
# it. Exits non-zero on any failure.
set -euo pipefail

mode=${1:-all}
root=$(cd "$(dirname "$0")/../.." && pwd)
jobs=${JOBS:-$(nproc)}
cd "$root"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}

build() {  # build <directory> <sanitizer> <build type>
  echo "== $1: TESSARY_SANITIZE=$2"
  CC=clang CXX=clang++ cmake -S tests/host/sanitized -B "$1" -G Ninja \
    -DCMAKE_BUILD_TYPE="$3" -DTESSARY_SANITIZE="$2" > /dev/null
  cmake --build "$1" -j "$jobs"
}

# fuzz <target> <build directory> <seconds>: runs in the foreground, prints a
# summary (coverage and features at the start and the end, executions and
# their rate) and, for a finding, the input and the command that replays it.
# A short run (FUZZ_FRESH=1) starts from the repository's corpus alone, so
# that its seconds go to fuzzing rather than to replaying earlier runs' units.
fuzz() {
  local target=$1 dir=$2 seconds=$3
  local corpus=$dir/corpus-$target artifacts=$dir/artifacts-$target/
  if [ "${FUZZ_FRESH:-0}" = 1 ]; then
    corpus=$dir/corpus-$target-short
    rm -rf "$corpus"
  fi
  local logs=${FUZZ_LOGS:-$dir}
  local log=$logs/$target.log
  mkdir -p "$corpus" "$artifacts" "$logs"
  local status=0
  echo "== $target for $seconds s from $(date -u +%H:%M:%S) UTC, log $log"
  # -entropic=0: with the library's tens of thousands of features, the
  # entropic schedule's bookkeeping (clang 14) took half to two thirds of
  # each execution; without it both targets run two to three times as many
  # inputs and reach more edges in the same time.
  "$dir/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=2048 \
    -entropic=0 -print_final_stats=1 -dict=tests/fuzz/fuzz.dict -artifact_prefix="$artifacts" \
    "$corpus" "tests/fuzz/corpus/$target" > "$log" 2>&1 || status=$?
  {
    echo "== $target ended $(date -u +%H:%M:%S) UTC, exit $status"
    grep -m1 -E '^#[0-9]+[[:space:]]+INITED' "$log" | sed 's/^/start: /' || true
    grep -E '^#[0-9]+[[:space:]]+DONE' "$log" | tail -n1 | sed 's/^/end:   /' || true
    grep -E '^stat::(number_of_executed_units|average_exec_per_sec|new_units_added)' "$log" || true
    if [ "$status" -ne 0 ]; then
      tail -n 40 "$log"
      local unit
      unit=$(grep -oE 'Test unit written to [^ ]+' "$log" | tail -n1 | sed 's/^Test unit written to //')
      if [ -n "$unit" ]; then
        echo "finding: $root/$unit"
        echo "replay:  cd $root && $dir/$target $unit"
      fi
      echo "$target failed; log in $log"
    fi
  } 2>&1
  return "$status"
}

# Both targets, side by side when there are two cores.
fuzz_both() {  # fuzz_both <seconds>
  if [ "$jobs" -ge 2 ]; then
    local contract=0 paths=0 out_contract out_paths
    out_contract=$(mktemp) out_paths=$(mktemp)
    fuzz fuzz_contract build-asan "$1" > "$out_contract" 2>&1 & local pid_contract=$!
    fuzz fuzz_paths build-fuzz "$1" > "$out_paths" 2>&1 & local pid_paths=$!
    wait "$pid_contract" || contract=$?
    wait "$pid_paths" || paths=$?
    cat "$out_contract" "$out_paths"
    rm -f "$out_contract" "$out_paths"
    [ "$contract" -eq 0 ] && [ "$paths" -eq 0 ]
  else
    fuzz fuzz_contract build-asan "$1" && fuzz fuzz_paths build-fuzz "$1"
  fi
}

case "$mode" in
  all)
    build build-asan address RelWithDebInfo
    (cd build-asan && ctest --output-on-failure -j "$jobs")
    build build-fuzz none Release
    FUZZ_FRESH=1 fuzz_both "${FUZZ_SECONDS:-30}"
    build build-tsan thread RelWithDebInfo
    # Without address-space randomisation: this ThreadSanitizer runtime does
    # not know the layouts of kernels with many random mmap bits.
    no_aslr=()
    if command -v setarch > /dev/null && setarch "$(uname -m)" -R true 2> /dev/null; then
      no_aslr=(setarch "$(uname -m)" -R)
    fi
    (cd build-tsan && "${no_aslr[@]}" ctest --output-on-failure)
    ;;
  fuzz-long)
    build build-asan address RelWithDebInfo
    build build-fuzz none Release
    fuzz_both "${FUZZ_SECONDS:-3600}"
    ;;
  *)
    echo "usage: $0 [fuzz-long]" >&2
    exit 2
    ;;
esac
echo "== sanitizer builds passed"
