#!/usr/bin/env bash
# Checks a Windows x64 binary's import and export tables, so that what we ship
# loads on a user's machine: a DLL that imports a mingw runtime DLL (for
# example libstdc++-6.dll or libwinpthread-1.dll) fails there with error 126.
#
#   scripts/windows/check-pe.sh [--dll] [--export NAME]... [--only-exports] FILE
#
#   --dll           FILE must be a DLL
#   --export NAME   NAME must be in the export table, undecorated
#   --only-exports  the export table holds nothing but the --export names
#
# Allowed imports: KERNEL32, msvcrt, OPENGL32, GDI32, USER32, SHELL32.
# Prints the size, the import list and the export list; exits 1 on a failure.
set -euo pipefail

objdump="${QEL_MINGW_OBJDUMP:-x86_64-w64-mingw32-objdump}"
allowed="KERNEL32.DLL MSVCRT.DLL OPENGL32.DLL GDI32.DLL USER32.DLL SHELL32.DLL"

want_dll=0
only=0
exports=()
file=""
while [[ $# -gt 0 ]]; do
  case "$1" in
    --dll) want_dll=1 ;;
    --export) exports+=("$2"); shift ;;
    --only-exports) only=1 ;;
    -*) echo "check-pe: unknown option $1" >&2; exit 2 ;;
    *) file="$1" ;;
  esac
  shift
done
[[ -n "$file" ]] || { echo "usage: check-pe.sh [--dll] [--export NAME]... [--only-exports] FILE" >&2; exit 2; }

name="$(basename "$file")"
fail() { echo "check-pe: FAILED: $name: $*"; exit 1; }
[[ -f "$file" ]] || fail "no such file: $file"
command -v "$objdump" >/dev/null || fail "$objdump not found (Debian binutils-mingw-w64-x86-64)"

dump="$("$objdump" -p "$file" 2>&1)" || fail "objdump cannot read it: $(echo "$dump" | head -n2)"
grep -q 'file format pei-x86-64' <<<"$dump" || fail "not a Windows x64 (pei-x86-64) image"
if [[ $want_dll -eq 1 ]]; then
  awk '/^Characteristics/{c=1; next} c && /^[^\t]/{exit} c && $1=="DLL"{found=1} END{exit !found}' <<<"$dump" ||
    fail "not a DLL (no DLL flag in the characteristics)"
fi

imports="$(awk '/DLL Name:/{print $3}' <<<"$dump")"
export_names="$(awk '/^\[Ordinal\/Name Pointer\] Table/{t=1; next} t && /^\t\[/{print $NF; next} t{exit}' <<<"$dump")"

echo "check-pe: $name: $(stat -c %s "$file") bytes"
echo "check-pe: $name: imports: $(echo $imports)"
echo "check-pe: $name: exports: $(echo ${export_names:-none})"

bad=""
for dll in $imports; do
  upper="$(tr '[:lower:]' '[:upper:]' <<<"$dll")"
  [[ " $allowed " == *" $upper "* ]] || bad="$bad $dll"
done
[[ -z "$bad" ]] || fail "imports DLLs a Windows machine may not have:$bad (link with -static)"

for e in "${exports[@]}"; do
  grep -qxF "$e" <<<"$export_names" || fail "export '$e' is missing or decorated"
done
if [[ $only -eq 1 ]]; then
  for e in $export_names; do
    [[ " ${exports[*]} " == *" $e "* ]] || fail "unexpected export '$e'"
  done
fi
echo "check-pe: OK: $name"
