#!/usr/bin/env bash
# Every Windows check, in order, for CI: install the cross compiler and Wine,
# build GLEW and the DLL, check its import and export tables (and that the
# check itself catches bad DLLs), then run it under Wine against the Linux
# build. Needs the Linux build (with tools) first.
#
#   scripts/windows/ci.sh [LINUX_BUILD] [WIN_BUILD]     (default: build build-win)
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
linux="${1:-$root/build}"
win="${2:-$root/build-win}"

run() {
  local name="$1"
  shift
  local t0
  t0=$(date +%s.%N)
  echo "windows-ci: == $name"
  if ! "$@"; then
    echo "windows-ci: FAILED at step '$name'"
    exit 1
  fi
  echo "windows-ci: $name took $(awk -v a="$t0" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }') s"
}

run install-deps bash "$here/install-deps.sh"
run build-dll bash "$here/build-dll.sh" "$win"
run check-pe-selftest bash "$here/check-pe-selftest.sh" "$win/pe-selftest"
run compare-selftest "$linux/tools/hostcheck/hostcheck" --selftest "$win/hostcheck-selftest"
run wine-check bash "$here/wine-check.sh" "$win" "$linux"
echo "windows-ci: OK: $win/QelVantrel.dll"
