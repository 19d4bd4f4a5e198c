#!/usr/bin/env bash
# The test photograph of the nn runner: messi5.jpg (a person near the camera)
# from Debian's opencv-doc package (usr/share/doc/opencv-doc/examples/data),
# converted to PNG. Idempotent; the package (about 96 MB) is downloaded
# (apt-get download, no install) and unpacked in a scratch folder that is
# removed afterwards, and the PNG is kept in the user's cache folder too
# (${XDG_CACHE_HOME:-~/.cache}/qel-nn), so a fresh clone on the same machine
# does not download it again.
# Usage: nn/tools/fetch-photo.sh OUT.png
set -euo pipefail
out="${1:?usage: fetch-photo.sh OUT.png}"
[ -s "$out" ] && exit 0
mkdir -p "$(dirname "$out")"
out="$(cd "$(dirname "$out")" && pwd)/$(basename "$out")"
keep="${XDG_CACHE_HOME:-$HOME/.cache}/qel-nn/messi5.png"
if [ -s "$keep" ]; then
  cp "$keep" "$out.tmp" && mv "$out.tmp" "$out"
  exit 0
fi
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"
if ! apt-get download opencv-doc >/dev/null 2>&1; then
  apt-get update -qq >/dev/null 2>&1 || true
  apt-get download opencv-doc >/dev/null || { echo "fetch-photo.sh: apt-get download opencv-doc failed" >&2; exit 1; }
fi
dpkg-deb -x opencv-doc_*.deb x
photo=x/usr/share/doc/opencv-doc/examples/data/messi5.jpg
[ -f "$photo" ] || { echo "fetch-photo.sh: opencv-doc has no messi5.jpg" >&2; exit 1; }
ffmpeg -loglevel error -y -i "$photo" "$scratch/photo.png"
mkdir -p "$(dirname "$keep")" && cp "$scratch/photo.png" "$keep" || true
mv "$scratch/photo.png" "$out"
echo "fetch-photo.sh: $out"
