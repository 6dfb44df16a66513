#!/usr/bin/env bash
# The release files are the same from any checkout at any time (make
# test-reproducible): the source tarball in dist/ is unpacked into a new
# directory elsewhere, committed there with the commit's time, and `make dist`
# runs in it from scratch, later, under another umask and time zone; every file
# it writes must equal, byte for byte, the one of the same name in dist/.
#   tests/dist/reproducible.sh [RELEASE...]   (make_dist.py --only; default all)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
version=$(sed -nE 's/^project\(Tessary VERSION ([0-9.]+).*/\1/p' "$root/CMakeLists.txt")
releases=("$@")
[ ${#releases[@]} -gt 0 ] || releases=(linux-x86_64 linux-aarch64 windows-x64 windows-x86)
[ -f "$root/dist/SHA256SUMS" ] || { echo "no dist/: run make dist first"; exit 1; }
work=$(mktemp -d /tmp/tessary-reproduce-XXXXXX)
trap 'rm -rf "$work"' EXIT
epoch=$(git -C "$root" log -1 --format=%ct)

tar -xzf "$root/dist/tessary-$version.tar.gz" -C "$work"
copy=$work/tessary-$version
git -C "$copy" init -q
git -C "$copy" add -A
GIT_AUTHOR_DATE="@$epoch +0000" GIT_COMMITTER_DATE="@$epoch +0000" \
  git -C "$copy" -c user.name=reproduce -c user.email=reproduce@localhost -c commit.gpgsign=false \
  commit -q -m copy

echo "== make dist in $copy (${releases[*]})"
start=$(date +%s)
(umask 027 && cd "$copy" && TZ=Pacific/Kiritimati LC_ALL=C.UTF-8 \
   make --no-print-directory dist JOBS="${JOBS:-2}" DIST_ONLY="${releases[*]}" \
   > "$work/make-dist.log" 2>&1) || { cat "$work/make-dist.log"; exit 1; }
echo "   built and packed in $(( $(date +%s) - start )) s"

same=0
different=0
for file in "$copy"/dist/tessary-*; do
  name=$(basename "$file")
  if cmp -s "$file" "$root/dist/$name"; then
    same=$((same + 1))
    echo "   same bytes: $name"
  else
    different=$((different + 1))
    echo "   DIFFERENT:  $name"
    cmp "$file" "$root/dist/$name" | head -n 3 || true
  fi
done
echo "reproducible: $same files identical, $different different"
[ "$different" -eq 0 ] && [ "$same" -gt 0 ]
