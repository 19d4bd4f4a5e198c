#!/usr/bin/env bash
# Builds GLEW for Windows x64 as a static library from Debian's own source
# package, for the cross build of the plugin and of our Windows host programs.
#
#   scripts/windows/build-glew.sh [OUT_DIR]     (default: build-win/glew)
#
# Result: OUT_DIR/include/GL/{glew.h,wglew.h}, OUT_DIR/lib/libglew32s.a and its
# licence OUT_DIR/LICENSE.txt,
# compiled with -DGLEW_STATIC -DGLEW_NO_GLU; everything that includes glew.h
# must be compiled with -DGLEW_STATIC too (the qel_glew target does that).
# Nothing of GLEW is kept in the repository. Needs root the first time, to add
# a deb-src entry beside the machine's Debian source list.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
out="${1:-$root/build-win/glew}"
mkdir -p "$out"
out="$(cd "$out" && pwd)"
cc="${QEL_MINGW_CC:-x86_64-w64-mingw32-gcc-posix}"
ar="${QEL_MINGW_AR:-x86_64-w64-mingw32-ar}"

say() { echo "build-glew: $*"; }
die() { echo "build-glew: FAILED: $*" >&2; exit 1; }

command -v "$cc" >/dev/null || die "$cc not found (run scripts/windows/install-deps.sh)"

if [[ -f "$out/lib/libglew32s.a" && -f "$out/include/GL/glew.h" && -f "$out/LICENSE.txt" && -f "$out/stamp" ]]; then
  say "up to date: $(cat "$out/stamp") in $out"
  exit 0
fi

# --- 1. A deb-src entry for the machine's own Debian archive --------------------
# Copies every enabled Debian 'deb' entry (same URIs, suites, components and
# Signed-By key) as 'deb-src'. Both the deb822 (.sources) and the one-line
# (.list) formats are read.
src_list=/etc/apt/sources.list.d/qel-debian-src.sources
have_glew_source() { [[ -n "$(apt-cache showsrc glew 2>/dev/null | grep -m1 '^Package: glew$' || true)" ]]; }

if ! have_glew_source; then
  [[ $(id -u) -eq 0 ]] || die "no deb-src index for glew, and adding one needs root"
  tmp="$(mktemp)"
  for f in /etc/apt/sources.list.d/*.sources; do
    [[ -f "$f" && "$f" != "$src_list" ]] || continue
    awk '
      function flush() {
        if (n > 0 && isdeb && isdebian && !disabled) {
          for (i = 1; i <= n; i++) print (i == typeline ? "Types: deb-src" : lines[i])
          print ""
        }
        n = 0; isdeb = 0; isdebian = 0; disabled = 0; typeline = 0
      }
      /^[[:space:]]*$/ { flush(); next }
      /^#/ { next }
      {
        lines[++n] = $0
        if ($1 == "Types:") { typeline = n; for (i = 2; i <= NF; i++) if ($i == "deb") isdeb = 1 }
        if ($1 == "URIs:" && $0 ~ /debian/) isdebian = 1
        if ($1 == "Enabled:" && tolower($2) == "no") disabled = 1
      }
      END { flush() }' "$f" >>"$tmp"
  done
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [[ -f "$f" ]] || continue
    # deb [options] URI suite components...  ->  deb822 stanza
    awk '
      $1 != "deb" || $0 !~ /debian/ { next }
      {
        line = $0; sub(/^deb[[:space:]]+/, "", line); signed = ""
        if (line ~ /^\[/) {
          opts = substr(line, 2, index(line, "]") - 2); line = substr(line, index(line, "]") + 1)
          if (match(opts, /signed-by=[^ ]+/)) signed = substr(opts, RSTART + 10, RLENGTH - 10)
        }
        split(line, w, /[[:space:]]+/); k = 0
        for (i = 1; i in w; i++) if (w[i] != "") v[++k] = w[i]
        comps = ""; for (i = 3; i <= k; i++) comps = comps (i > 3 ? " " : "") v[i]
        print "Types: deb-src"; print "URIs: " v[1]; print "Suites: " v[2]
        if (comps != "") print "Components: " comps
        if (signed != "") print "Signed-By: " signed
        print ""
      }' "$f" >>"$tmp"
  done
  [[ -s "$tmp" ]] || { rm -f "$tmp"; die "found no Debian 'deb' entry to mirror in /etc/apt"; }
  say "adding $src_list:"
  sed 's/^/    /' "$tmp"
  install -m 0644 "$tmp" "$src_list"
  rm -f "$tmp"
  for attempt in 1 2 3; do
    if apt-get update -q >/dev/null; then break; fi
    [[ $attempt -lt 3 ]] || die "apt-get update failed"
    sleep 5
  done
  have_glew_source || die "apt knows no source package 'glew' after adding $src_list"
fi

# --- 2. Fetch and unpack the source package's orig tarball ----------------------
work="$out/src"
rm -rf "$work"
mkdir -p "$work"
(cd "$work" && apt-get source --download-only -q glew >"$work/apt-source.log" 2>&1) ||
  { cat "$work/apt-source.log" >&2; die "apt-get source --download-only glew"; }
orig="$(ls "$work"/glew_*.orig.tar.* 2>/dev/null | head -n1)"
[[ -n "$orig" ]] || die "no glew_*.orig.tar.* in $(ls "$work")"
tar -xf "$orig" -C "$work"
tree="$(dirname "$(ls "$work"/*/src/glew.c | head -n1)")/.."
[[ -f "$tree/src/glew.c" && -f "$tree/include/GL/glew.h" ]] || die "unexpected layout of $orig"
version="$(basename "$orig" | sed -E 's/^glew_(.*)\.orig\.tar\..*$/\1/')"

# --- 3. Compile src/glew.c into a static library -------------------------------
say "compiling GLEW $version with $cc"
mkdir -p "$out/lib" "$out/include/GL"
"$cc" -O2 -DGLEW_STATIC -DGLEW_NO_GLU -w -I"$tree/include" -c "$tree/src/glew.c" -o "$work/glew.o"
rm -f "$out/lib/libglew32s.a"
"$ar" rcs "$out/lib/libglew32s.a" "$work/glew.o"
cp "$tree/include/GL/glew.h" "$tree/include/GL/wglew.h" "$out/include/GL/"
# Its licence goes with every binary GLEW is linked into (the Windows zip).
cp "$tree/LICENSE.txt" "$out/LICENSE.txt"
echo "glew $version from $(basename "$orig")" >"$out/stamp"
rm -rf "$work"
say "done: $out/lib/libglew32s.a ($(stat -c %s "$out/lib/libglew32s.a") bytes), headers in $out/include"
