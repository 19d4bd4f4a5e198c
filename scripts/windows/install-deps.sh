#!/usr/bin/env bash
# Installs what the Windows build and its Wine check need, from Debian's
# archive, without recommended packages. Does nothing when all are present.
#
#   scripts/windows/install-deps.sh
set -euo pipefail

packages=(
  g++-mingw-w64-x86-64-posix    # x86_64-w64-mingw32-g++-posix (posix threads: std::mutex)
  gcc-mingw-w64-x86-64-posix    # x86_64-w64-mingw32-gcc-posix, for GLEW's C source
  binutils-mingw-w64-x86-64     # x86_64-w64-mingw32-objdump for the import/export checks
  wine wine64                   # runs the Windows harness (64-bit only, no wine32)
  xvfb xauth                    # xvfb-run: Wine's GL needs an X server (GLX)
  libgl1 libglx-mesa0 libgl1-mesa-dri   # Mesa's llvmpipe behind GLX
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [[ ${#missing[@]} -eq 0 ]]; then
  echo "install-deps: all present"
  exit 0
fi
[[ $(id -u) -eq 0 ]] || { echo "install-deps: FAILED: needs root to install: ${missing[*]}" >&2; exit 1; }

echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
for attempt in 1 2 3; do
  if apt-get update -q >/dev/null && apt-get install -y -q --no-install-recommends "${missing[@]}" \
      </dev/null >/tmp/qel-install-deps.log 2>&1; then
    echo "install-deps: done"
    exit 0
  fi
  echo "install-deps: attempt $attempt failed:" >&2
  tail -n 15 /tmp/qel-install-deps.log >&2
  sleep 5
done
echo "install-deps: FAILED: apt-get install ${missing[*]}" >&2
exit 1
