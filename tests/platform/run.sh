#!/usr/bin/env bash
# The same bits on every platform (make test-platforms): builds the library
# and tests/platform/golden_check for each platform below, runs the check
# against tests/platform/golden.txt, and for the Windows modules also checks
# their export tables, imports and (32-bit) code.
#
#   clang     Linux x86-64, Clang           build-platforms/clang
#   mingw64   Tessary.dll, 64-bit, Wine     build-platforms/mingw64
#   mingw32   Tessary.dll, 32-bit, Wine     build-platforms/mingw32
#   aarch64   Linux AArch64, qemu-user      build-platforms/aarch64
#
# (Linux x86-64 with GCC is the main build's own golden test.) Every build is
# configured with -DBUILD_TESTING=OFF: it needs nothing but its toolchain.
# The Wine prefix build-platforms/wine-prefix (64-bit, running both modules)
# is made on first use and kept. Arguments name a subset of the platforms.
#
# A platform that passes leaves build-platforms/<platform>.passed, the SHA-256
# of the library it ran (the release checks that it ships those files).
# --build-only builds the libraries and runs nothing (make dist).
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
out=${BUILD_PLATFORMS:-$root/build-platforms}
jobs=${JOBS:-$(nproc)}
build_only=0
if [ "${1:-}" = --build-only ]; then build_only=1; shift; fi
platforms=("$@")
[ ${#platforms[@]} -gt 0 ] || platforms=(clang mingw64 mingw32 aarch64)
cd "$root"
mkdir -p "$out"

export WINEPREFIX="$out/wine-prefix" WINEARCH=win64 WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="  # no Mono or Gecko installer
unset DISPLAY                              # console programs only

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.1f", b - a }'; }

configure() {  # configure <platform> <cmake arguments...>
  local dir="$out/$1"
  shift
  cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
    -DTESSARY_BUILD_GOLDEN_CHECK=ON -DTESSARY_WINEPREFIX="$WINEPREFIX" "$@" > "$dir.configure.log" 2>&1 ||
    { cat "$dir.configure.log"; return 1; }
}

wine_started=0
start_wine() {
  [ "$wine_started" -eq 0 ] || return 0
  local t
  t=$(now)
  # A persistent server for the runs of both modules; ended below.
  mkdir -p "$WINEPREFIX"
  wineserver -p
  wine cmd /c exit > "$out/wine-prefix.log" 2>&1 || { cat "$out/wine-prefix.log"; return 1; }
  wine_started=1
  echo "   wine prefix ready in $(elapsed "$t") s"
}
stop_wine() {
  if [ "$wine_started" -eq 1 ]; then wineserver -k || true; fi
}
trap stop_wine EXIT

passed=0
failed=0
summary=""
for platform in "${platforms[@]}"; do
  echo "== $platform"
  t=$(now)
  case "$platform" in
    clang) CC=clang CXX=clang++ configure clang ;;
    mingw64) configure mingw64 -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/mingw-w64-x86_64.cmake" ;;
    mingw32) configure mingw32 -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/mingw-w64-i686.cmake" ;;
    aarch64) configure aarch64 -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/aarch64-linux-gnu.cmake" ;;
    *) echo "unknown platform $platform (clang, mingw64, mingw32, aarch64)" >&2; exit 2 ;;
  esac
  if [ "$build_only" -eq 1 ]; then
    cmake --build "$out/$platform" -j "$jobs" --target tessary > "$out/$platform.build.log" 2>&1 ||
      { cat "$out/$platform.build.log"; exit 1; }
    echo "   $platform: library built in $(elapsed "$t") s"
    continue
  fi
  rm -f "$out/$platform.passed"
  cmake --build "$out/$platform" -j "$jobs" > "$out/$platform.build.log" 2>&1 ||
    { cat "$out/$platform.build.log"; exit 1; }
  build_time=$(elapsed "$t")
  t=$(now)
  case "$platform" in mingw*) start_wine ;; esac
  if (cd "$out/$platform" && ctest --output-on-failure -V > "$out/$platform.test.log" 2>&1); then
    passed=$((passed + 1))
    status=passed
    library=Tessary.dll  # or the file the development link libtessary.so leads to
    [ -f "$out/$platform/$library" ] || library=$(basename "$(readlink -f "$out/$platform/libtessary.so")")
    (cd "$out/$platform" && sha256sum "$library") > "$out/$platform.passed"
  else
    failed=$((failed + 1))
    status=FAILED
    cat "$out/$platform.test.log"
  fi
  grep -E "all bits equal|DIFFERENCES|-- (module|imports|no x87)" "$out/$platform.test.log" |
    sed -E 's/^[0-9]+: //; s/^-- /   /; s/^/   /' || true
  echo "   $platform: $status (build $build_time s, run $(elapsed "$t") s)"
  summary+="$platform:$status "
done
[ "$build_only" -eq 0 ] || exit 0
echo "platforms: $summary"
echo "platforms: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
