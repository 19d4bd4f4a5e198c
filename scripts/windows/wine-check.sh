#!/usr/bin/env bash
# Runs the Windows build for real under Wine: the Windows host harness loads
# QelVantrel.dll with LoadLibrary, drives it through plugMain on a WGL 4.1 core
# context (Mesa llvmpipe through Xvfb's GLX), checks the host GL state after
# every call, and writes its frames; the Linux harness does the same with the
# Linux plugin; then the frames of both are compared (within 1/255).
#
#   scripts/windows/wine-check.sh [WIN_BUILD] [LINUX_BUILD]
#       WIN_BUILD    build-win: QelVantrel.dll, tools/hostcheck/hostcheck.exe
#       LINUX_BUILD  a Linux build: QelVantrel.so, tools/hostcheck/hostcheck
#
# A fresh Wine prefix is made under WIN_BUILD for every run. Every step is
# bounded by `timeout`; a failure names its step. Exit status 0 only when all
# steps pass.
set -uo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
win="$(cd "${1:-$root/build-win}" 2>/dev/null && pwd)" || { echo "wine-check: FAILED: no folder ${1:-build-win}"; exit 1; }
linux="$(cd "${2:-$root/build}" 2>/dev/null && pwd)" || { echo "wine-check: FAILED: no folder ${2:-build}"; exit 1; }

dll="$win/QelVantrel.dll"
exe="$win/tools/hostcheck/hostcheck.exe"
so="$linux/QelVantrel.so"
native="$linux/tools/hostcheck/hostcheck"
work="$win/wine-check"

prefix_timeout="${QEL_WINE_PREFIX_TIMEOUT:-300}"
run_timeout="${QEL_WINE_RUN_TIMEOUT:-600}"

say() { echo "wine-check: $*"; }
fail() {
  say "FAILED at step '$1': $2"
  [[ -n "${3:-}" && -f "$3" ]] && { echo "---- last lines of $3"; tail -n 40 "$3"; echo "----"; }
  exit 1
}
# The harness's own verdict: its last line must read "hostcheck: N passed, 0 failed".
verdict_ok() { tail -n 1 "$1" | grep -Eq '^hostcheck: [1-9][0-9]* passed, 0 failed$'; }
now() { date +%s.%N; }
secs() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", b - a }'; }

for f in "$dll" "$exe" "$so" "$native"; do
  [[ -f "$f" ]] || fail inputs "missing $f (build it first: scripts/windows/build-dll.sh, and the Linux build)"
done
for tool in wine wineboot wineserver xvfb-run timeout; do
  command -v "$tool" >/dev/null || fail inputs "$tool not found (run scripts/windows/install-deps.sh)"
done

rm -rf "$work"
mkdir -p "$work/linux" "$work/windows" "$work/bin"

# Wine: a fresh 64-bit prefix, no debug channels, no Mono/Gecko installers,
# and no crash debugger (winedbg would wait for a person and hang CI).
export WINEPREFIX="$work/prefix"
export WINEARCH=win64
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
# Frames are driven by the host clock, so both runs render the same pictures.
export FX_DEMO_CLOCK=1
cleanup() { WINEPREFIX="$work/prefix" timeout 30 wineserver -k >/dev/null 2>&1 || true; }
trap cleanup EXIT

# --- 1. prefix ----------------------------------------------------------------
t0=$(now)
timeout "$prefix_timeout" wineboot --init </dev/null >"$work/prefix.log" 2>&1
rc=$?
[[ $rc -eq 124 ]] && fail prefix "wineboot did not finish within ${prefix_timeout} s" "$work/prefix.log"
[[ $rc -eq 0 ]] || fail prefix "wineboot --init exit code $rc" "$work/prefix.log"
timeout 120 wineserver -w || fail prefix "wineserver did not settle after wineboot"
[[ -f "$WINEPREFIX/system.reg" ]] || fail prefix "no registry in $WINEPREFIX" "$work/prefix.log"
t1=$(now)
say "prefix: created in $(secs "$t0" "$t1") s"

# --- 2. Linux reference -----------------------------------------------------------
timeout "$run_timeout" "$native" --plugin "$so" --out "$work/linux" </dev/null >"$work/linux.log" 2>&1
rc=$?
[[ $rc -eq 124 ]] && fail linux-run "the Linux harness did not finish within ${run_timeout} s" "$work/linux.log"
verdict_ok "$work/linux.log" && [[ $rc -eq 0 ]] ||
  fail linux-run "the Linux harness failed (exit code $rc)" "$work/linux.log"
say "linux-run: $(tail -n 1 "$work/linux.log")"

# --- 3. the Windows harness under Wine -----------------------------------------------
# The DLL is loaded by its full Windows path; Wine maps the Unix root to Z:.
cp "$dll" "$exe" "$work/bin/"
winpath() { local p="$1"; echo "Z:${p//\//\\}"; }
t2=$(now)
timeout "$run_timeout" xvfb-run -a -s "-screen 0 640x480x24" \
  wine "$work/bin/hostcheck.exe" --plugin "$(winpath "$work/bin/QelVantrel.dll")" \
  --out "$(winpath "$work/windows")" </dev/null >"$work/windows.log" 2>&1
rc=$?
t3=$(now)
tr -d '\r' <"$work/windows.log" >"$work/windows.log.txt" && mv "$work/windows.log.txt" "$work/windows.log"
say "wine-run: finished in $(secs "$t2" "$t3") s, exit code $rc"
[[ $rc -eq 124 ]] && fail wine-run "the Windows harness did not finish within ${run_timeout} s (a hang inside Wine?)" "$work/windows.log"
if ! verdict_ok "$work/windows.log"; then
  if grep -q 'hostcheck: FAILED' "$work/windows.log"; then
    fail wine-run "the Windows harness reported failures (exit code $rc)" "$work/windows.log"
  fi
  fail wine-run "the Windows harness ended without its result line (exit code $rc): a crash inside Wine, or the program could not start" "$work/windows.log"
fi
[[ $rc -eq 0 ]] || fail wine-run "the Windows harness printed success but Wine's exit code is $rc" "$work/windows.log"
say "wine-run: $(tail -n 1 "$work/windows.log")"

# --- 4. same pictures -----------------------------------------------------------
timeout 120 "$native" --compare "$work/linux" "$work/windows" >"$work/compare.log" 2>&1
rc=$?
cat "$work/compare.log"
verdict_ok "$work/compare.log" && [[ $rc -eq 0 ]] ||
  fail compare "the Windows frames differ from the Linux frames (exit code $rc)"

say "OK: prefix $(secs "$t0" "$t1") s + Windows run $(secs "$t2" "$t3") s = Wine step $(awk -v a="$(secs "$t0" "$t1")" -v b="$(secs "$t2" "$t3")" 'BEGIN { printf "%.1f", a + b }') s"
