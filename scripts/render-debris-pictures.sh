#!/usr/bin/env bash
# Renders the README's debris pictures from the current build: one frame of
# the built-in walking figure per material, after the pieces have had time to
# spread, composited over black, into docs/debris-<material>.png.
# Usage: scripts/render-debris-pictures.sh   (after scripts/build.sh)
set -euo pipefail
cd "$(dirname "$0")/.."
export LIBGL_ALWAYS_SOFTWARE=1 GALLIUM_DRIVER=llvmpipe
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
for material in "Leaf Paper" "Sparks" "Gas Fire"; do
  slug=$(echo "$material" | tr 'A-Z ' 'a-z-')
  ./build/qelrender --quiet --size 480x270 --first-frame 30 --warmup 30 --frames 1 \
    --view black --param Scope=Person --param Debris=1 --param "Material=$material" \
    --out "$tmp" --pattern "$slug.png"
  mv "$tmp/$slug.png" "docs/debris-$slug.png"
  echo "docs/debris-$slug.png"
done
