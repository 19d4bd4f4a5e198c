#!/usr/bin/env bash
# Packs the Windows plugins of a cross build (scripts/windows/build-dll.sh)
# into a zip for VJ hosts: both DLLs, a read-me and the licence notices.
#
#   scripts/windows/make-zip.sh WIN_BUILD OUT_DIR VERSION
#
# Result: OUT_DIR/qel-vantrel-VERSION-windows-x64.zip holding the folder
# qel-vantrel-VERSION-windows-x64/ with QelVantrel.dll, QelMatte.dll,
# README.txt and notices/ (NOTICES.txt, GLEW.txt, mingw-w64.txt, person-model.txt,
# gcc-runtime.txt, LICENSE.txt when the project has one).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
[[ $# -eq 3 ]] || { echo "usage: make-zip.sh WIN_BUILD OUT_DIR VERSION" >&2; exit 2; }
win="$1"
out="$2"
version="$3"
die() { echo "make-zip: FAILED: $*" >&2; exit 1; }
[[ "$version" =~ ^[0-9]+(\.[0-9]+)*$ ]] || die "version '$version' is not numbers and dots"

name="qel-vantrel-$version-windows-x64"
for f in "$win/QelVantrel.dll" "$win/QelMatte.dll" "$win/glew/LICENSE.txt"; do
  [[ -f "$f" ]] || die "no $f (run scripts/windows/build-dll.sh $win)"
done
mingw_notice=/usr/share/doc/mingw-w64-x86-64-dev/copyright
gcc_notice=/usr/share/doc/gcc-mingw-w64-x86-64-posix-runtime/copyright
for f in "$mingw_notice" "$gcc_notice"; do
  [[ -f "$f" ]] || die "no $f (run scripts/windows/install-deps.sh)"
done
# The person model's licence, fetched with the model (its weights are in QelMatte.dll).
model_notice="$root/.cache/model/LICENSE"
[[ -f "$model_notice" ]] || die "no $model_notice (run scripts/fetch-model.sh)"
command -v zip >/dev/null || die "zip not found (Debian zip)"

stage="$(mktemp -d)"
trap 'rm -rf "$stage"' EXIT
dir="$stage/$name"
mkdir -p "$dir/notices"
cp "$win/QelVantrel.dll" "$win/QelMatte.dll" "$dir/"
sed "s/@VERSION@/$version/" "$root/packaging/windows/README.txt" | sed 's/$/\r/' >"$dir/README.txt"
sed 's/$/\r/' "$root/packaging/windows/NOTICES.txt" >"$dir/notices/NOTICES.txt"
cp "$win/glew/LICENSE.txt" "$dir/notices/GLEW.txt"
cp "$mingw_notice" "$dir/notices/mingw-w64.txt"
cp "$gcc_notice" "$dir/notices/gcc-runtime.txt"
sed 's/$/\r/' "$model_notice" >"$dir/notices/person-model.txt"
if [[ -f "$root/LICENSE" ]]; then cp "$root/LICENSE" "$dir/notices/LICENSE.txt"; fi

mkdir -p "$out"
zipfile="$(cd "$out" && pwd)/$name.zip"
rm -f "$zipfile"
(cd "$stage" && TZ=UTC touch -d "@${SOURCE_DATE_EPOCH:-$(git -C "$root" log -1 --format=%ct 2>/dev/null || date +%s)}" $(find "$name") &&
  LC_ALL=C zip -q -X -r "$zipfile" $(find "$name" | LC_ALL=C sort))
echo "make-zip: OK: $zipfile"
