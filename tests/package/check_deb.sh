#!/usr/bin/env bash
# The Debian package made from this build, as scripts/package.sh makes it
# (cpack): its files and their modes, its control fields, Depends against the
# libraries its binaries link, the manual page against qelrender --help, and
# the frei0r module out of the package as MLT loads it.
#
#   check_deb.sh BUILD_DIR VERSION MELT SCRATCH
set -euo pipefail
build="$1"
version="$2"
melt="$3"
scratch="$4"
failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }
source "$(dirname "${BASH_SOURCE[0]}")/model_notice.sh"

rm -rf "$scratch"
mkdir -p "$scratch"
(cd "$build" && cpack -G DEB -B "$scratch/cpack" >"$scratch/cpack.log" 2>&1) ||
  { tail -n 30 "$scratch/cpack.log"; echo "FAILED: cpack"; exit 1; }
deb="$scratch/cpack/qel-vantrel_${version}_amd64.deb"
[[ -f "$deb" ]] || { ls "$scratch/cpack"; echo "FAILED: no $deb"; exit 1; }

# --- Files: exactly these, root-owned, programs executable, the rest not.
expected="-rwxr-xr-x ./usr/bin/qelrender
-rw-r--r-- ./usr/lib/frei0r-1/qelvantrel.so
-rw-r--r-- ./usr/lib/qel-vantrel/QelMatte.so
-rw-r--r-- ./usr/lib/qel-vantrel/QelVantrel.so
-rw-r--r-- ./usr/share/doc/qel-vantrel/copyright
-rw-r--r-- ./usr/share/doc/qel-vantrel/person-model-LICENSE
-rw-r--r-- ./usr/share/kdenlive/effects/frei0r_qelvantrel.xml
-rw-r--r-- ./usr/share/man/man1/qelrender.1.gz
-rw-r--r-- ./usr/share/shotcut/qml/filters/qelvantrel/meta.qml
-rw-r--r-- ./usr/share/shotcut/qml/filters/qelvantrel/ui.qml"
# The OBS module, where Debian's OBS loads modules, when this build has it.
obs_plugins="usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || echo x86_64-linux-gnu)/obs-plugins"
if [[ -f "$build/obs/qel-vantrel/bin/64bit/qel-vantrel.so" ]]; then
  expected="$expected
-rw-r--r-- ./$obs_plugins/qel-vantrel.so
-rw-r--r-- ./usr/share/obs/obs-plugins/qel-vantrel/locale/en-US.ini"
fi
if [[ -f "$(dirname "$0")/../../LICENSE" ]]; then
  expected="$expected
-rw-r--r-- ./usr/share/doc/qel-vantrel/LICENSE"
fi
listing="$(dpkg-deb -c "$deb")"
files="$(echo "$listing" | awk '$1 !~ /^d/ { print $1, $6 }' | sort)"
if [[ "$files" != "$(echo "$expected" | sort)" ]]; then
  fail "the package's files differ from the expected ones:"
  diff <(echo "$expected" | sort) <(echo "$files") || true
fi
echo "$listing" | awk '$2 != "root/root" { print "FAILED: not owned by root:", $0; bad = 1 } END { exit bad }' ||
  failures=$((failures + 1))

# --- Control fields.
[[ "$(dpkg-deb -f "$deb" Package)" == qel-vantrel ]] || fail "Package is $(dpkg-deb -f "$deb" Package)"
[[ "$(dpkg-deb -f "$deb" Version)" == "$version" ]] || fail "Version $(dpkg-deb -f "$deb" Version), the project's is $version"
[[ "$(dpkg-deb -f "$deb" Architecture)" == "$(dpkg --print-architecture)" ]] || fail "Architecture $(dpkg-deb -f "$deb" Architecture)"
depends="$(dpkg-deb -f "$deb" Depends)"
echo "Depends: $depends"

# --- Depends names the package of every library a binary links (as the
# dynamic loader finds it here), and nothing of the build tree.
root="$scratch/root"
dpkg-deb -x "$deb" "$root"
cache="$(ldconfig -p)"
for elf in "$root/usr/bin/qelrender" "$root"/usr/lib/qel-vantrel/*.so "$root/usr/lib/frei0r-1/qelvantrel.so" \
  "$root/$obs_plugins"/*.so; do
  [[ -f "$elf" ]] || continue
  rpath="$(readelf -d "$elf" | grep -E 'R(UN)?PATH' || true)"
  [[ -z "$rpath" ]] || fail "$(basename "$elf") keeps a run path: $rpath"
  for soname in $(readelf -d "$elf" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
    path="$(awk -v s="$soname" '$1 == s && /x86-64/ { print $NF; exit }' <<<"$cache")"
    [[ -n "$path" ]] || { fail "$(basename "$elf") links $soname, which this machine does not have"; continue; }
    # dpkg knows a file by the path its package ships it under (/lib or /usr/lib).
    pkg=""
    for p in "$path" "$(readlink -f "$path")" "${path/#\/lib\//\/usr\/lib\/}" "${path/#\/usr\/lib\//\/lib\/}"; do
      pkg="$(dpkg -S "$p" 2>/dev/null | head -n1 | cut -d: -f1 || true)"
      [[ -z "$pkg" ]] || break
    done
    [[ -n "$pkg" ]] || { fail "$soname ($path) belongs to no Debian package"; continue; }
    tr ',' '\n' <<<"$depends" | awk -v p="$pkg" '$1 == p { found = 1 } END { exit !found }' || fail "$(basename "$elf") links $soname from $pkg, not in Depends"
  done
done

# --- The manual page lists every option qelrender --help names.
man="$(zcat "$root/usr/share/man/man1/qelrender.1.gz" | sed 's/\\-/-/g')"
grep -q '^\.TH QELRENDER "*1' <<<"$man" || fail "qelrender.1 is not a section 1 page"
options="$("$root/usr/bin/qelrender" --help 2>/dev/null | grep -oE -- '--[a-z][a-z0-9-]+' | sort -u || true)"
[[ $(wc -l <<<"$options") -ge 10 ]] || fail "qelrender --help names only: $options"
for o in $options; do
  grep -q -- "$o" <<<"$man" || fail "the manual page lacks $o"
done

# --- The frei0r module out of the package: MLT finds it there and reads the
# project's version from it.
query="$(FREI0R_PATH="$root/usr/lib/frei0r-1" "$melt" -query filter=frei0r.qelvantrel 2>/dev/null)"
reported="$(sed -n 's/^version: //p' <<<"$query")"
awk -v a="$reported" -v b="$version" 'BEGIN { exit !(a != "" && a + 0 == b + 0) }' ||
  fail "the packaged module reports version '$reported' to MLT, the project's is $version"

# --- The notices: the person model's licence and how its weights were changed.
grep -q "Apache License" "$root/usr/share/doc/qel-vantrel/person-model-LICENSE" ||
  fail "person-model-LICENSE holds no licence text"
check_model_notice "$root/usr/share/doc/qel-vantrel/copyright"

# --- The OBS module exports OBS's module entry points and nothing of the plugins'.
if [[ -f "$root/$obs_plugins/qel-vantrel.so" ]]; then
  exports="$(nm -D --defined-only "$root/$obs_plugins/qel-vantrel.so" | awk '{ print $3 }' | sort)"
  grep -qx obs_module_load <<<"$exports" || fail "the OBS module does not export obs_module_load"
  others="$(grep -vE '^(obs_module_|obs_current_module$)' <<<"$exports" || true)"
  [[ -z "$others" ]] || fail "the OBS module exports more than OBS's entry points: $others"
fi

# --- Kdenlive's form is XML, Shotcut's files are there.
python3 -c 'import sys, xml.dom.minidom as m; m.parse(sys.argv[1])' \
  "$root/usr/share/kdenlive/effects/frei0r_qelvantrel.xml" || fail "Kdenlive's form is not XML"

if ((failures)); then
  echo "check_deb: $failures failure(s)"
  exit 1
fi
echo "check_deb: OK: $(basename "$deb"), $(wc -l <<<"$files") files"
