#!/usr/bin/env bash
# Installs the built library into a temporary prefix, then builds a small C
# program against that copy twice, through find_package(Tessary CONFIG) and
# through pkg-config, and runs both. Neither may see the source or build tree.
# With --prefix, the same against an installed tree that is already there
# (an unpacked release archive).
#   tests/install/run.sh [BUILD_DIR]
#   tests/install/run.sh --prefix PREFIX
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if [ "${1:-}" = --prefix ]; then
  prefix=$(cd "$2" && pwd)
else
  build=$(cd "${1:-$here/../../build}" && pwd)
  prefix=$work/prefix
  cmake --install "$build" --prefix "$prefix" >"$work/install.log" || {
    cat "$work/install.log"; exit 1; }
fi
lib=$(find "$prefix" -name 'libtessary.so' | head -n 1)
pcdir=$(dirname "$(find "$prefix" -name tessary.pc | head -n 1)")
[ -n "$lib" ] && [ -f "$prefix/include/tessary.h" ] && [ -f "$pcdir/tessary.pc" ] || {
  echo "install is incomplete:"; find "$prefix"; exit 1; }

# A program must run on the installed library, not on the one in the build tree.
uses_installed() {
  local resolved
  resolved=$(ldd "$1" | awk '/libtessary/ {print $3}')
  if [ "$(readlink -f "$resolved")" != "$(readlink -f "$lib")" ]; then
    echo "$1 loads '$resolved' instead of the installed $lib"; exit 1
  fi
}

echo "== find_package(Tessary CONFIG) against $prefix"
cmake -S "$here/consumer" -B "$work/with-cmake" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF -DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=OFF \
  -DCMAKE_FIND_PACKAGE_PREFER_CONFIG=ON >"$work/configure.log" || {
  cat "$work/configure.log"; exit 1; }
grep -F "Tessary package: $prefix/" "$work/configure.log" || {
  echo "find_package found Tessary outside $prefix:"; cat "$work/configure.log"; exit 1; }
cmake --build "$work/with-cmake" >/dev/null
uses_installed "$work/with-cmake/consumer"
"$work/with-cmake/consumer"

echo "== pkg-config against $pcdir"
flags=$(PKG_CONFIG_LIBDIR="$pcdir" PKG_CONFIG_PATH= pkg-config --cflags --libs tessary)
version=$(PKG_CONFIG_LIBDIR="$pcdir" PKG_CONFIG_PATH= pkg-config --modversion tessary)
echo "pkg-config --cflags --libs tessary: $flags (version $version)"
# shellcheck disable=SC2086
cc -std=c99 -Wall -Wextra -Werror "$here/consumer/consumer.c" $flags \
  -DTESSARY_EXPECTED_VERSION="\"$version\"" -o "$work/with-pkg-config"
LD_LIBRARY_PATH="$(dirname "$lib")" uses_installed "$work/with-pkg-config"
LD_LIBRARY_PATH="$(dirname "$lib")" "$work/with-pkg-config"

echo "install: 2 passed, 0 failed"
