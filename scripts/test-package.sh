#!/usr/bin/env bash
# Installs the Debian package system-wide, uses it as a user would, removes it
# and checks nothing of it is left. Only for a throwaway machine: it runs when
# CI=true and as root, and otherwise says so and does nothing (the test command
# calls it under CI).
#
#   scripts/test-package.sh [DEB]
#
# Without DEB, the package is made from build/ with cpack (after
# scripts/build.sh), as scripts/package.sh makes it. The checks run in a plain
# environment (no FREI0R_PATH, no library or plugin paths; only Mesa's driver
# choice is passed on): qelrender renders with the plugin it finds itself,
# --mask auto finds the matte plugin, ffmpeg, melt and GStreamer find the
# frei0r module, and the manual page and the editors' forms are in place.
set -euo pipefail
cd "$(dirname "$0")/.."
say() { echo "test-package: $*"; }
failures=0
fail() { echo "test-package: FAILED: $*"; failures=$((failures + 1)); }

if [[ "${CI:-}" != true || $(id -u) -ne 0 ]]; then
  say "skipped: installs system-wide, so it runs only as root with CI=true (a throwaway machine)"
  exit 0
fi
if dpkg-query -W -f='${Status}' qel-vantrel 2>/dev/null | grep -q " installed"; then
  echo "test-package: FAILED: qel-vantrel is installed already; not touching it" >&2
  exit 1
fi

deb="${1:-}"
if [[ -z "$deb" ]]; then
  rm -rf build/package-install
  (cd build && cpack -G DEB -B "$PWD/package-install" >package-install.log 2>&1) ||
    { tail -n 30 build/package-install.log >&2; echo "test-package: FAILED: cpack" >&2; exit 1; }
  deb="$(ls build/package-install/qel-vantrel_*.deb)"
fi
deb="$(cd "$(dirname "$deb")" && pwd)/$(basename "$deb")"
files="$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { sub(/^\./, "", $6); print $6 }')"

work="$(mktemp -d)"
chmod 755 "$work"
cleanup() {
  if dpkg-query -W qel-vantrel >/dev/null 2>&1; then
    DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq qel-vantrel >/dev/null 2>&1 || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

say "== apt-get install $deb"
export DEBIAN_FRONTEND=noninteractive
apt-get install -y -qq "$deb" >"$work/install.log" 2>&1 ||
  { apt-get update -qq && apt-get install -y -qq "$deb" >"$work/install.log" 2>&1; } ||
  { cat "$work/install.log" >&2; echo "test-package: FAILED: apt-get install" >&2; exit 1; }

# A plain login-like environment: the system's PATH and nothing else but the
# GL driver choice.
plain() {
  env -i HOME="$work" PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 \
    ${LIBGL_ALWAYS_SOFTWARE:+LIBGL_ALWAYS_SOFTWARE="$LIBGL_ALWAYS_SOFTWARE"} \
    ${GALLIUM_DRIVER:+GALLIUM_DRIVER="$GALLIUM_DRIVER"} \
    ${MESA_LOADER_DRIVER_OVERRIDE:+MESA_LOADER_DRIVER_OVERRIDE="$MESA_LOADER_DRIVER_OVERRIDE"} \
    ${XDG_RUNTIME_DIR:+XDG_RUNTIME_DIR="$XDG_RUNTIME_DIR"} \
    bash -c "cd '$work' && $1" >"$work/last.log" 2>&1
}
check() {  # check NAME COMMAND: COMMAND in the plain environment must succeed
  if plain "$2"; then say "ok: $1"; else fail "$1:"; tail -n 15 "$work/last.log"; fi
}

say "== as a user would"
check "qelrender on the PATH renders with the plugin it finds" \
  'command -v qelrender && qelrender --quiet --frames 3 --size 160x90 --out plain &&
   test -s plain/frame_0000.png && test -s plain/frame_0002.png'
check "qelrender --mask auto finds the matte plugin" \
  'qelrender --mask auto --list-params | grep -q "Qel Matte" &&
   qelrender --quiet --mask auto --frames 3 --size 160x90 --out masked && test -s masked/frame_0002.png'
check "ffmpeg finds the frei0r filter" \
  'test -z "${FREI0R_PATH:-}" && ffmpeg -v error -f lavfi -i testsrc=size=128x72:rate=25 -frames:v 3 \
     -vf "frei0r=filter_name=qelvantrel:filter_params=0.3|0.6" -c:v png -y ffmpeg.mov && test -s ffmpeg.mov'
check "melt finds the frei0r filter" \
  'melt -query filter=frei0r.qelvantrel | grep -q "title: Qel Vantrel" &&
   melt -silent color:red out=2 -attach frei0r.qelvantrel Scope=Person \
     -consumer avformat:melt.mov vcodec=png real_time=-1 terminate_on_pause=1 && test -s melt.mov'
if command -v gst-inspect-1.0 >/dev/null; then
  check "GStreamer finds the frei0r filter" \
    'GST_REGISTRY="$HOME/gst-registry.bin" gst-inspect-1.0 frei0r-filter-qel-vantrel | grep -q "Qel Vantrel"'
fi
check "the manual page" 'man -w qelrender | grep -q /usr/share/man/man1/qelrender.1'
check "the Kdenlive and Shotcut forms" \
  'test -s /usr/share/kdenlive/effects/frei0r_qelvantrel.xml &&
   test -s /usr/share/shotcut/qml/filters/qelvantrel/meta.qml &&
   test -s /usr/share/shotcut/qml/filters/qelvantrel/ui.qml'
obs_plugins="/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || echo x86_64-linux-gnu)/obs-plugins"
if grep -q "$obs_plugins/qel-vantrel.so" <<<"$files"; then
  check "the OBS module and its data where OBS loads modules from" \
    "test -s $obs_plugins/qel-vantrel.so && test -s /usr/share/obs/obs-plugins/qel-vantrel/locale/en-US.ini"
fi

say "== apt-get remove"
apt-get remove -y -qq qel-vantrel >"$work/remove.log" 2>&1 ||
  { cat "$work/remove.log" >&2; fail "apt-get remove"; }
# Removed; dpkg keeps only its record ("rc") until a purge, as for any package
# with maintainer scripts (CPack's ldconfig calls: the plugins sit under /usr/lib).
status="$(dpkg-query -W -f='${db:Status-Abbrev}' qel-vantrel 2>/dev/null || true)"
[[ -z "$status" || "$status" == "rc "* ]] || fail "dpkg lists qel-vantrel as '$status' after removal"
left=0
for f in $files; do
  if [[ -e "$f" ]]; then fail "left after removal: $f"; left=$((left + 1)); fi
done
for d in /usr/lib/qel-vantrel /usr/share/shotcut/qml/filters/qelvantrel /usr/share/doc/qel-vantrel \
  /usr/share/obs/obs-plugins/qel-vantrel; do
  [[ ! -e "$d" ]] || fail "left after removal: $d"
done
[[ $left -eq 0 ]] && say "ok: none of the package's $(wc -w <<<"$files") files is left"

if ((failures)); then
  echo "test-package: $failures failure(s)"
  exit 1
fi
say "OK"
