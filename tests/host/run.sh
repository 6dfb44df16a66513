#!/usr/bin/env bash
# The sanitizer builds and the fuzzing run (make test-sanitizers, make fuzz-long).
#
#   run.sh             build-asan: arguments_test and in_place_test under
#                      AddressSanitizer + UndefinedBehaviorSanitizer, then the
#                      fuzz target for FUZZ_SECONDS (default 55) on
#                      tests/fuzz/corpus;
#                      build-tsan: threads_test under ThreadSanitizer
#   run.sh fuzz-long   only the fuzz target, for FUZZ_SECONDS (default 3600)
#
# Exits non-zero on any failure. New corpus units go to build-asan/fuzz-corpus,
# crashing inputs to build-asan/fuzz-artifacts/; tests/fuzz/corpus is only read.
set -euo pipefail

mode=${1:-all}
root=$(cd "$(dirname "$0")/../.." && pwd)
jobs=${JOBS:-$(nproc)}
cd "$root"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}

build() {  # build <directory> <sanitizer>
  echo "== $1: TESSARY_SANITIZE=$2"
  CC=clang CXX=clang++ cmake -S tests/host/sanitized -B "$1" -G Ninja \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSARY_SANITIZE="$2" > /dev/null
  cmake --build "$1" -j "$jobs"
}

fuzz() {  # fuzz <seconds>
  local corpus=build-asan/fuzz-corpus artifacts=build-asan/fuzz-artifacts/ log=build-asan/fuzz.log
  mkdir -p "$corpus" "$artifacts"
  echo "== fuzz_exports for $1 s"
  local status=0
  build-asan/fuzz_exports -max_total_time="$1" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$artifacts" "$corpus" tests/fuzz/corpus \
    > "$log" 2>&1 || status=$?
  grep -E '^(Done|stat::number_of_executed_units|stat::average_exec_per_sec|stat::new_units_added)' "$log" || true
  if [ "$status" -ne 0 ]; then
    tail -n 60 "$log"
    echo "fuzz_exports failed (exit $status); inputs in $artifacts, log in $log"
    return 1
  fi
}

case "$mode" in
  all)
    build build-asan address
    (cd build-asan && ctest --output-on-failure -j "$jobs")
    fuzz "${FUZZ_SECONDS:-55}"
    build build-tsan thread
    # Without address-space randomisation: this ThreadSanitizer runtime does
    # not know the layouts of kernels with many random mmap bits.
    no_aslr=()
    if command -v setarch > /dev/null && setarch "$(uname -m)" -R true 2> /dev/null; then
      no_aslr=(setarch "$(uname -m)" -R)
    fi
    (cd build-tsan && "${no_aslr[@]}" ctest --output-on-failure)
    ;;
  fuzz-long)
    build build-asan address
    fuzz "${FUZZ_SECONDS:-3600}"
    ;;
  *)
    echo "usage: $0 [fuzz-long]" >&2
    exit 2
    ;;
esac
echo "== sanitizer builds passed"
