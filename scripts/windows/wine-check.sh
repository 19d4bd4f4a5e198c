#!/usr/bin/env bash
# Runs the Windows build for real under Wine: the Windows host harness loads
# QelVantrel.dll (and then the person matte, QelMatte.dll) with LoadLibrary, drives it through plugMain on a WGL 4.1 core
# context (Mesa llvmpipe through Xvfb's GLX), checks the host GL state after
# every call and writes its frames; the Linux harness does the same with the
# Linux plugin; then the frames of both are compared (within 1/255). The
# operating-system layer is checked on both systems (platformcheck). Fault
# drills then show that a crash inside plugMain, a missing plugMain export and
# a file that is no DLL each fail with a message naming the step.
#
#   scripts/windows/wine-check.sh [WIN_BUILD] [LINUX_BUILD]
#       WIN_BUILD    cross build: QelVantrel.dll, tools/hostcheck/hostcheck.exe,
#                    tools/hostcheck/platformcheck.exe (default build-win)
#       LINUX_BUILD  Linux build: QelVantrel.so, tools/hostcheck/hostcheck,
#                    tools/hostcheck/platformcheck (default build)
#
# A fresh Wine prefix is made under WIN_BUILD/wine-check for every run. Every
# step is bounded by `timeout`; a failure names its step. Success is judged by
# the line the harness prints, not by Wine's exit code alone. Exit status 0
# only when every step passes.
set -uo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
run_timeout="${QEL_WINE_RUN_TIMEOUT:-600}"
drill_timeout="${QEL_WINE_DRILL_TIMEOUT:-120}"

# --- Inside the Xvfb session: run the Windows programs, decide nothing ---------
# Arguments: WORK_DIR. Writes windows.log, drill-*.log, *.rc and *.secs files.
if [[ "${1:-}" == "--in-session" ]]; then
  work="$2"
  now() { date +%s.%N; }
  winpath() { local p="$1"; echo "Z:${p//\//\\}"; }  # Wine maps the Unix root to Z:
  exe="$work/bin/hostcheck.exe"
  # One wineserver for all runs, so that only the first pays Wine's start-up.
  wineserver -p >/dev/null 2>&1
  t=$(now)
  timeout "$run_timeout" wine "$exe" --plugin "$(winpath "$work/bin/QelVantrel.dll")" \
    --out "$(winpath "$work/windows")" </dev/null >"$work/windows.log" 2>&1
  echo $? >"$work/windows.rc"
  awk -v a="$t" -v b="$(now)" 'BEGIN { printf "%.1f", b - a }' >"$work/windows.secs"
  # The person matte, the project's second plugin.
  t=$(now)
  timeout "$run_timeout" wine "$exe" --plugin "$(winpath "$work/bin/QelMatte.dll")" \
    --out "$(winpath "$work/windows-matte")" </dev/null >"$work/windows-matte.log" 2>&1
  echo $? >"$work/windows-matte.rc"
  awk -v a="$t" -v b="$(now)" 'BEGIN { printf "%.1f", b - a }' >"$work/windows-matte.secs"
  # The C runtime cannot make an empty variable inside the process: set it here.
  QEL_PC_EMPTY= timeout "$drill_timeout" wine "$work/bin/platformcheck.exe" </dev/null \
    >"$work/platform-windows.log" 2>&1
  echo $? >"$work/platform-windows.rc"
  for dll in "$work"/drills/*.dll; do
    name="$(basename "$dll" .dll)"
    t=$(now)
    timeout "$drill_timeout" wine "$exe" --plugin "$(winpath "$dll")" \
      --out "$(winpath "$work/drills/out-$name")" </dev/null >"$work/drill-$name.log" 2>&1
    echo $? >"$work/drill-$name.rc"
    awk -v a="$t" -v b="$(now)" 'BEGIN { printf "%.1f", b - a }' >"$work/drill-$name.secs"
  done
  timeout 30 wineserver -k >/dev/null 2>&1
  exit 0
fi

win="$(cd "${1:-$root/build-win}" 2>/dev/null && pwd)" || { echo "wine-check: FAILED at step 'inputs': no folder ${1:-build-win}"; exit 1; }
linux="$(cd "${2:-$root/build}" 2>/dev/null && pwd)" || { echo "wine-check: FAILED at step 'inputs': no folder ${2:-build}"; exit 1; }
dll="$win/QelVantrel.dll"
matte_dll="$win/QelMatte.dll"
matte_so="$linux/QelMatte.so"
exe="$win/tools/hostcheck/hostcheck.exe"
pexe="$win/tools/hostcheck/platformcheck.exe"
so="$linux/QelVantrel.so"
native="$linux/tools/hostcheck/hostcheck"
pnative="$linux/tools/hostcheck/platformcheck"
work="$win/wine-check"

say() { echo "wine-check: $*"; }
fail() {
  say "FAILED at step '$1': $2"
  if [[ -n "${3:-}" && -f "$3" ]]; then
    echo "---- last lines of $3"
    tail -n 40 "$3" | tr -d '\r'
    echo "----"
  fi
  exit 1
}
# A program's verdict is its last own line (lines of others, such as Xvfb's
# goodbye, may follow it): "<program>: N passed, 0 failed".
verdict() { tr -d '\r' <"$1" | grep "^${2:-hostcheck}: " | tail -n 1; }
verdict_ok() { verdict "$1" "${2:-hostcheck}" | grep -Eq "^${2:-hostcheck}: [1-9][0-9]* passed, 0 failed\$"; }
now() { date +%s.%N; }
secs() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", b - a }'; }

for f in "$dll" "$matte_dll" "$exe" "$pexe" "$so" "$matte_so" "$native" "$pnative"; do
  [[ -f "$f" ]] || fail inputs "missing $f (build first: scripts/windows/build-dll.sh, and the Linux build)"
done
for tool in wine wineboot wineserver xvfb-run timeout x86_64-w64-mingw32-g++-posix; do
  command -v "$tool" >/dev/null || fail inputs "$tool not found (run scripts/windows/install-deps.sh)"
done

rm -rf "$work"
mkdir -p "$work/linux" "$work/windows" "$work/linux-matte" "$work/windows-matte" "$work/bin" "$work/drills"
cp "$dll" "$matte_dll" "$exe" "$pexe" "$work/bin/"

# Wine: a fresh 64-bit prefix, no debug channels, no Mono or Gecko installers,
# and no crash debugger (winedbg would wait for a person and hang CI).
export WINEPREFIX="$work/prefix"
export WINEARCH=win64
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
# Wine stores Windows file names in the Unix locale's encoding: without a UTF-8
# locale (CI may have none) names outside ASCII cannot be created at all.
export LC_ALL=C.UTF-8
# Frames follow the host clock, so both runs render the same pictures.
export FX_DEMO_CLOCK=1
cleanup() { timeout 30 wineserver -k >/dev/null 2>&1 || true; }
trap cleanup EXIT

# --- 1. prefix ------------------------------------------------------------------
t0=$(now)
timeout "${QEL_WINE_PREFIX_TIMEOUT:-300}" wineboot --init </dev/null >"$work/prefix.log" 2>&1
rc=$?
[[ $rc -eq 124 ]] && fail prefix "wineboot did not finish in time" "$work/prefix.log"
[[ $rc -eq 0 ]] || fail prefix "wineboot --init exit code $rc" "$work/prefix.log"
timeout 120 wineserver -w || fail prefix "wineserver did not settle after wineboot"
[[ -f "$WINEPREFIX/system.reg" ]] || fail prefix "no registry in $WINEPREFIX" "$work/prefix.log"
prefix_secs=$(secs "$t0" "$(now)")
say "prefix: created in $prefix_secs s"

# --- 2. the Linux reference, for the effect and for the person matte ------------------
for run in ":$so" "-matte:$matte_so"; do
  sfx="${run%%:*}"
  timeout "$run_timeout" "$native" --plugin "${run#*:}" --out "$work/linux$sfx" </dev/null >"$work/linux$sfx.log" 2>&1
  rc=$?
  [[ $rc -eq 124 ]] && fail linux-run "the Linux harness did not finish within $run_timeout s" "$work/linux$sfx.log"
  { verdict_ok "$work/linux$sfx.log" && [[ $rc -eq 0 ]]; } ||
    fail linux-run "the Linux harness failed (exit code $rc)" "$work/linux$sfx.log"
  say "linux-run${sfx}: $(verdict "$work/linux$sfx.log")"
done

timeout 120 "$pnative" </dev/null >"$work/platform-linux.log" 2>&1
rc=$?
{ verdict_ok "$work/platform-linux.log" platformcheck && [[ $rc -eq 0 ]]; } ||
  fail platform-linux "the POSIX platform layer failed its checks (exit code $rc)" "$work/platform-linux.log"
say "platform-linux: $(verdict "$work/platform-linux.log" platformcheck)"

# --- 3. fault drill plugins: tiny DLLs that break in known ways --------------------------
drill_src="$here/pe-selftest/tiny_plugin.cpp"
for d in crash:TINY_CRASH no-plugmain:TINY_NO_PLUGMAIN; do
  x86_64-w64-mingw32-g++-posix -std=c++20 -O1 -w -I"$root" -shared "-D${d#*:}" "$drill_src" \
    -o "$work/drills/${d%%:*}.dll" -static >"$work/drills/build.log" 2>&1 ||
    fail drills-build "cannot build the ${d%%:*} drill DLL" "$work/drills/build.log"
done
printf 'MZ this is no Windows library\n' >"$work/drills/not-a-dll.dll"

# --- 4. one Xvfb session: the Windows harness, then the drills ---------------------------
t1=$(now)
timeout $((run_timeout + 4 * drill_timeout)) xvfb-run -a -s "-screen 0 640x480x24" \
  "$here/wine-check.sh" --in-session "$work" </dev/null >"$work/session.log" 2>&1
rc=$?
session_secs=$(secs "$t1" "$(now)")
[[ $rc -eq 124 ]] && fail wine-run "the Xvfb session did not end in time (a hang inside Wine?)" "$work/session.log"
[[ -f "$work/windows.rc" ]] || fail wine-run "xvfb-run could not run the session (exit code $rc)" "$work/session.log"

for sfx in "" -matte; do
  log="$work/windows$sfx.log"
  rc=$(cat "$work/windows$sfx.rc")
  say "wine-run$sfx: finished in $(cat "$work/windows$sfx.secs") s, exit code $rc"
  [[ $rc -eq 124 ]] && fail wine-run "the Windows harness did not finish within $run_timeout s (a hang inside Wine?)" "$log"
  if crash="$(tr -d '\r' <"$log" | grep -m1 '^hostcheck: FAILED \[.*\] crash')"; then
    fail wine-run "the plugin crashed inside Wine: ${crash#hostcheck: FAILED }" "$log"
  fi
  if ! verdict_ok "$log"; then
    if tr -d '\r' <"$log" | grep -q '^hostcheck: FAILED'; then
      steps="$(tr -d '\r' <"$log" | sed -n 's/^hostcheck: FAILED \[\([^]]*\)\].*/\1/p' | sort -u | paste -sd, -)"
      fail wine-run "the Windows harness reported failures at step(s) $steps (exit code $rc)" "$log"
    fi
    fail wine-run "the Windows harness ended without its result line (exit code $rc): a crash inside Wine, or the program could not start" "$log"
  fi
  [[ $rc -eq 0 ]] || fail wine-run "the harness printed success but Wine's exit code is $rc" "$log"
  say "wine-run$sfx: $(verdict "$log")"

  # --- 5. same pictures ---------------------------------------------------------------
  timeout 120 "$native" --compare "$work/linux$sfx" "$work/windows$sfx" >"$work/compare$sfx.log" 2>&1
  rc=$?
  sed 's/^/  /' "$work/compare$sfx.log"
  { verdict_ok "$work/compare$sfx.log" && [[ $rc -eq 0 ]]; } ||
    fail compare "the Windows frames${sfx:+ of the matte} differ from the Linux frames, or the plugin describes itself differently"
done

# --- 6. the Windows platform layer ------------------------------------------------------
rc="$(cat "$work/platform-windows.rc" 2>/dev/null || echo none)"
{ verdict_ok "$work/platform-windows.log" platformcheck && [[ $rc == 0 ]]; } ||
  fail platform-windows "the Windows platform layer failed its checks under Wine (exit code $rc)" "$work/platform-windows.log"
say "platform-windows: $(verdict "$work/platform-windows.log" platformcheck)"

# --- 7. the drills failed the way they must ---------------------------------------------
# name | the failure line the harness must print
drills=(
  "crash|FAILED [identity] crash"
  "no-plugmain|FAILED [load] "
  "not-a-dll|FAILED [load] "
)
for d in "${drills[@]}"; do
  name="${d%%|*}"
  want="${d#*|}"
  dlog="$work/drill-$name.log"
  drc="$(cat "$work/drill-$name.rc" 2>/dev/null || echo none)"
  [[ $drc == 124 ]] && fail fault-drills "drill '$name' hung inside Wine" "$dlog"
  [[ $drc != 0 && $drc != none ]] && tr -d '\r' <"$dlog" | grep -qF "hostcheck: $want" ||
    fail fault-drills "drill '$name': expected a non-zero exit and 'hostcheck: $want', got exit code $drc" "$dlog"
  say "fault-drills: $name: $(tr -d '\r' <"$dlog" | grep -m1 -F "hostcheck: $want") ($(cat "$work/drill-$name.secs") s)"
done

run_secs="$(cat "$work/windows.secs")"
say "OK: prefix $prefix_secs s + Windows run $run_secs s = $(awk -v a="$prefix_secs" -v b="$run_secs" 'BEGIN { printf "%.1f", a + b }') s; whole Xvfb session with drills $session_secs s"
