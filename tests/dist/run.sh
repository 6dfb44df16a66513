#!/usr/bin/env bash
# The release files in dist/, used as their users would (make test-dist, after
# make dist and make test-platforms):
#   1. check_dist.py: the files of every archive and wheel against a table,
#      the libraries against those the tests passed, the DLLs' version
#      resources and exports, the Visual C++ import libraries' members;
#   2. the x86_64 wheel installed offline into a fresh virtual environment
#      outside the tree: the golden calls through the Python API, and
#      `tessary --version`;
#   3. a C program built against the unpacked Linux x86-64 archive through
#      find_package and through pkg-config (tests/install/run.sh --prefix),
#      and against the AArch64 one with the cross compiler, run under qemu-user;
#   4. a C program linked through each Visual C++ import library Tessary.lib
#      (by the mingw-w64 linker, which reads that format too), run under Wine
#      beside the zip's Tessary.dll.
#   tests/dist/run.sh [BUILD_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
dist=$root/dist
platforms=${BUILD_PLATFORMS:-$root/build-platforms}
python=/usr/bin/python3
version=$(sed -nE 's/^project\(Tessary VERSION ([0-9.]+).*/\1/p' "$root/CMakeLists.txt")
work=$(mktemp -d /tmp/tessary-dist-test-XXXXXX)
export WINEPREFIX="$platforms/wine-prefix" WINEARCH=win64 WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY
wine_started=0
finish() {
  if [ "$wine_started" -eq 1 ]; then wineserver -k || true; fi
  rm -rf "$work"
}
trap finish EXIT
now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.1f", b - a }'; }

echo "== the release files against their tables"
t=$(now)
"$python" "$root/tests/dist/check_dist.py" "$dist" "$build" "$platforms"
echo "   ($(elapsed "$t") s)"

echo "== the x86_64 wheel in a fresh virtual environment, offline"
t=$(now)
wheel=$(ls "$dist"/tessary-"$version"-py3-none-manylinux_*_x86_64*.whl)
# Python from outside the tree, without any path to it or to the build.
clean_env=(env -u PYTHONPATH -u TESSARY_LIBRARY -u PYTHONHOME)
mkdir "$work/away"
"$python" -m venv --system-site-packages "$work/venv"  # numpy from Debian's packages
(cd "$work/away" && "${clean_env[@]}" "$work/venv/bin/pip" install --no-index \
  --disable-pip-version-check -q "$wheel")
(cd "$work/away" && "${clean_env[@]}" "$work/venv/bin/python" \
  "$root/tests/dist/golden_through_python.py" "$root/tests/platform/golden.txt" "$version" \
  "$work/venv")
printed=$(cd "$work/away" && "${clean_env[@]}" "$work/venv/bin/tessary" --version)
echo "   tessary --version: $printed"
[ "$printed" = "tessary $version" ] || { echo "expected 'tessary $version'"; exit 1; }
echo "   ($(elapsed "$t") s)"

echo "== C programs against the unpacked Linux archives"
t=$(now)
for arch in x86_64 aarch64; do
  tar -xzf "$dist/tessary-$version-linux-$arch.tar.gz" -C "$work"
done
bash "$root/tests/install/run.sh" --prefix "$work/tessary-$version-linux-x86_64"
prefix=$work/tessary-$version-linux-aarch64
flags=$(PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig" PKG_CONFIG_PATH= pkg-config --cflags --libs tessary)
# shellcheck disable=SC2086
aarch64-linux-gnu-gcc -std=c99 -Wall -Wextra -Werror "$root/tests/install/consumer/consumer.c" \
  $flags -DTESSARY_EXPECTED_VERSION="\"$version\"" -o "$work/consumer-aarch64"
qemu-aarch64 -L /usr/aarch64-linux-gnu -E LD_LIBRARY_PATH="$prefix/lib" "$work/consumer-aarch64"
echo "   linux-aarch64 through pkg-config, under qemu-user: passed ($(elapsed "$t") s)"

echo "== C programs linked through the Visual C++ import libraries, under Wine"
t=$(now)
mkdir -p "$WINEPREFIX"
wineserver -p
wine_started=1
for pair in windows-x64:x86_64 windows-x86:i686; do
  release=${pair%%:*} triple=${pair#*:}-w64-mingw32
  "$python" -m zipfile -e "$dist/tessary-$version-$release.zip" "$work"
  dir=$work/tessary-$version-$release
  "$triple-gcc" -std=c99 -Wall -Wextra -Werror -I "$dir" "$root/tests/c_header_test.c" \
    "$dir/Tessary.lib" -static -o "$dir/c_header_test.exe"
  # Linked against Tessary.dll by name, not through the GNU import library.
  "$triple-objdump" -p "$dir/c_header_test.exe" > "$work/imports.txt"
  grep -q "DLL Name: Tessary.dll" "$work/imports.txt" ||
    { echo "$release: the program does not import Tessary.dll"; exit 1; }
  (cd "$dir" && wine ./c_header_test.exe) | tr -d '\r'
  echo "   $release: Tessary.lib links and its program runs"
done
echo "   ($(elapsed "$t") s)"
echo "dist: all checks passed"
