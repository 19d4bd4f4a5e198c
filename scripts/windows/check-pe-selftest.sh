#!/usr/bin/env bash
# Shows that check-pe.sh catches the faults it exists for: tiny DLLs built in
# good and bad variants must pass or fail with the expected message.
#
#   scripts/windows/check-pe-selftest.sh [WORK_DIR]     (default: build-win/pe-selftest)
set -uo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
work="${1:-$root/build-win/pe-selftest}"
mkdir -p "$work"
cxx="${QEL_MINGW_CXX:-x86_64-w64-mingw32-g++-posix}"
src="$root/scripts/windows/pe-selftest/tiny_plugin.cpp"
check="$root/scripts/windows/check-pe.sh"
plugin_args=(--dll --export plugMain --export SetLogCallback --only-exports)

passed=0
failed=0
# name | compile flags | link flags | check options | expected: "OK" or a text of the failure
cases=(
  "static|-shared|-static|plugin|OK"
  "runtime-dlls|-shared||plugin|imports DLLs a Windows machine may not have"
  "no-log-callback|-shared -DTINY_NO_LOG_CALLBACK|-static|plugin|export 'SetLogCallback' is missing"
  "mangled|-shared -DTINY_MANGLED|-static|plugin|export 'plugMain' is missing"
  "extra-export|-shared -DTINY_EXTRA_EXPORT|-static|plugin|unexpected export 'ExtraEntry'"
  "program|-DTINY_PROGRAM|-static|plugin|not a DLL"
  "program-as-program|-DTINY_PROGRAM|-static|program|OK"
)
for c in "${cases[@]}"; do
  IFS='|' read -r name cflags lflags kind expect <<<"$c"
  out="$work/$name.bin"
  # shellcheck disable=SC2086
  if ! "$cxx" -std=c++20 -O1 -I"$root" $cflags "$src" -o "$out" $lflags 2>"$work/$name.log"; then
    echo "check-pe-selftest: FAILED: $name: does not compile"; cat "$work/$name.log"
    failed=$((failed + 1)); continue
  fi
  if [[ $kind == plugin ]]; then args=("${plugin_args[@]}"); else args=(); fi
  result="$("$check" "${args[@]}" "$out" 2>&1)"
  rc=$?
  if [[ $expect == OK && $rc -eq 0 ]] || [[ $expect != OK && $rc -ne 0 && $result == *"$expect"* ]]; then
    passed=$((passed + 1))
  else
    echo "check-pe-selftest: FAILED: $name: expected '$expect', got (exit $rc):"
    echo "$result" | sed 's/^/    /'
    failed=$((failed + 1))
  fi
done
echo "check-pe-selftest: $passed passed, $failed failed"
[[ $failed -eq 0 ]]
