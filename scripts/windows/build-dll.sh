#!/usr/bin/env bash
# Cross-builds the Windows x64 plugins QelVantrel.dll and QelMatte.dll (and the Windows programs
# of the Wine check: the host harness hostcheck.exe and platformcheck.exe) from
# the same sources as the Linux build, then checks
# that each DLL imports only Windows system DLLs and exports plugMain and
# SetLogCallback undecorated.
#
#   scripts/windows/build-dll.sh [BUILD_DIR]     (default: build-win)
#
# Result: BUILD_DIR/QelVantrel.dll, BUILD_DIR/QelMatte.dll; BUILD_DIR/tools/hostcheck/{hostcheck,platformcheck}.exe.
# Needs scripts/windows/install-deps.sh to have run (root, apt-get).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${1:-$root/build-win}"
mkdir -p "$build"
build="$(cd "$build" && pwd)"
here="$root/scripts/windows"

step() { echo "build-dll: == $*"; }
die() { echo "build-dll: FAILED at step '$1': $2" >&2; exit 1; }

step "glew"
"$here/build-glew.sh" "$build/glew" || die glew "GLEW for Windows could not be built"

step "configure"
cmake -S "$root" -B "$build" \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
  -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_MODULE_LINKER_FLAGS_RELEASE=-s \
  -DCMAKE_EXE_LINKER_FLAGS_RELEASE=-s \
  -DQEL_GLEW_DIR="$build/glew" \
  -DQEL_BUILD_TESTS=OFF -DQEL_BUILD_BENCH=OFF -DQEL_BUILD_TOOLS=ON \
  >"$build/configure.log" 2>&1 || { tail -n 30 "$build/configure.log" >&2; die configure "cmake (log: $build/configure.log)"; }

step "build"
cmake --build "$build" -j2 --target QelVantrel QelMatte qelnn hostcheck platformcheck >"$build/build.log" 2>&1 ||
  { grep -E -B2 -A6 'error|Error' "$build/build.log" | head -n 80 >&2; die build "compile or link (log: $build/build.log)"; }

dll="$build/QelVantrel.dll"
matte="$build/QelMatte.dll"
exe="$build/tools/hostcheck/hostcheck.exe"
pexe="$build/tools/hostcheck/platformcheck.exe"
for f in "$dll" "$matte" "$exe" "$pexe"; do
  [[ -f "$f" ]] || die build "no $f"
done

step "check-pe"
"$here/check-pe.sh" --dll --export plugMain --export SetLogCallback --only-exports "$dll" ||
  die check-pe "QelVantrel.dll's import or export table"
"$here/check-pe.sh" --dll --export plugMain --export SetLogCallback --only-exports "$matte" ||
  die check-pe "QelMatte.dll's import or export table"
"$here/check-pe.sh" "$exe" || die check-pe "hostcheck.exe's import table"
"$here/check-pe.sh" "$pexe" || die check-pe "platformcheck.exe's import table"
echo "build-dll: OK: $dll $matte"
