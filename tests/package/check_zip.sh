#!/usr/bin/env bash
# The Windows zip made from a cross build (scripts/windows/make-zip.sh): its
# files, the read-me and notices, and both DLLs through the import/export
# check every Windows build passes (scripts/windows/check-pe.sh).
#
#   check_zip.sh WIN_BUILD VERSION SCRATCH
# Exits 77 (skipped) when WIN_BUILD holds no DLLs: scripts/windows/ci.sh, which
# the test command runs before ctest, makes them.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
win="$1"
version="$2"
scratch="$3"
failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }
source "$root/tests/package/model_notice.sh"

if [[ ! -f "$win/QelVantrel.dll" || ! -f "$win/QelMatte.dll" ]]; then
  echo "check_zip: no Windows build in $win (scripts/windows/build-dll.sh): skipped"
  exit 77
fi
rm -rf "$scratch"
mkdir -p "$scratch"
bash "$root/scripts/windows/make-zip.sh" "$win" "$scratch" "$version"
name="qel-vantrel-$version-windows-x64"
zip="$scratch/$name.zip"
[[ -f "$zip" ]] || { echo "FAILED: no $zip"; exit 1; }

expected="$name/QelMatte.dll
$name/QelVantrel.dll
$name/README.txt
$name/notices/GLEW.txt
$name/notices/NOTICES.txt
$name/notices/gcc-runtime.txt
$name/notices/mingw-w64.txt
$name/notices/person-model.txt"
[[ -f "$root/LICENSE" ]] && expected="$expected
$name/notices/LICENSE.txt"
files="$(unzip -Z1 "$zip" | grep -v '/$' | LC_ALL=C sort)"
if [[ "$files" != "$(echo "$expected" | LC_ALL=C sort)" ]]; then
  fail "the zip's files differ from the expected ones:"
  diff <(echo "$expected" | LC_ALL=C sort) <(echo "$files") || true
fi

unzip -q "$zip" -d "$scratch/x"
dir="$scratch/x/$name"
for dll in QelVantrel.dll QelMatte.dll; do
  cmp -s "$dir/$dll" "$win/$dll" || fail "$dll in the zip is not the build's"
  bash "$root/scripts/windows/check-pe.sh" --dll --export plugMain --export SetLogCallback --only-exports \
    "$dir/$dll" || fail "$dll: import or export table"
done
readme="$dir/README.txt"
grep -q "Qel Vantrel $version for Windows" "$readme" || fail "README.txt does not name version $version"
for word in QelVantrel.dll QelMatte.dll FFGL 64-bit; do
  grep -q -- "$word" "$readme" || fail "README.txt does not mention $word"
done
grep -q $'\r$' "$readme" || fail "README.txt has no Windows line ends"
grep -q "Redistribution and use" "$dir/notices/GLEW.txt" || fail "GLEW.txt holds no licence text"
grep -q "Apache License" "$dir/notices/person-model.txt" || fail "person-model.txt holds no licence text"
check_model_notice "$dir/notices/NOTICES.txt"
grep -q "winpthreads" "$dir/notices/mingw-w64.txt" || fail "mingw-w64.txt does not cover winpthreads"
grep -q "GCC RUNTIME LIBRARY EXCEPTION\|Runtime Library Exception" "$dir/notices/gcc-runtime.txt" ||
  fail "gcc-runtime.txt does not state the runtime exception"

if ((failures)); then
  echo "check_zip: $failures failure(s)"
  exit 1
fi
echo "check_zip: OK: $(basename "$zip"), $(wc -l <<<"$files") files"
