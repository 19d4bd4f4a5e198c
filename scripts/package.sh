#!/usr/bin/env bash
# Makes the packages into dist/ on a Debian 12 machine, installing what it
# needs with apt-get (root, or sudo for the Linux part):
#   dist/qel-vantrel_<version>_amd64.deb        qelrender, both FFGL plugins, the
#                                                frei0r module, manual page, the
#                                                Kdenlive and Shotcut forms, notices
#   dist/qel-vantrel-<version>-windows-x64.zip  both DLLs, a read-me, notices
# The version is project(QelVantrel VERSION ...) in CMakeLists.txt.
#
#   scripts/package.sh [BUILD_DIR] [WIN_BUILD_DIR]   (default: build-pkg build-win)
#
# BUILD_DIR is configured without tests or benchmarks; QEL_JOBS sets the
# compile jobs (default: all cores).
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build-pkg}"
win="${2:-build-win}"
jobs="${QEL_JOBS:-$(nproc)}"
say() { echo "package: $*"; }

say "== dependencies"
bash scripts/install-deps.sh
bash scripts/windows/install-deps.sh

say "== Linux build ($build)"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQEL_BUILD_TESTS=OFF \
  -DQEL_BUILD_BENCH=OFF -DQEL_BUILD_TOOLS=ON >/dev/null
cmake --build "$build" -j "$jobs"
version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")"
[[ -n "$version" ]] || { echo "package: FAILED: no project version in $build/CMakeCache.txt" >&2; exit 1; }

say "== Debian package $version"
mkdir -p dist
rm -rf "$build/cpack"
(cd "$build" && cpack -G DEB -B "$PWD/cpack" >cpack.log 2>&1) ||
  { tail -n 30 "$build/cpack.log" >&2; echo "package: FAILED: cpack (log: $build/cpack.log)" >&2; exit 1; }
deb="$(ls "$build"/cpack/qel-vantrel_"$version"_*.deb)"
cp "$deb" dist/
dpkg-deb -f "$deb" Package Version Architecture Depends Recommends

say "== Windows zip $version"
bash scripts/windows/build-dll.sh "$win"
bash scripts/windows/make-zip.sh "$win" dist "$version"
say "OK: $(cd dist && ls qel-vantrel_"$version"_*.deb qel-vantrel-"$version"-windows-x64.zip | tr '\n' ' ')"
