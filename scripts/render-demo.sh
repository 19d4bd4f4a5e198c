#!/usr/bin/env bash
# Installs what is needed, builds the plugin and the renderer, and renders the
# demo clip (the built-in synthetic input) through the plugin into out/.
# Extra arguments go to the renderer, e.g. --param Scope=Person --frames 96.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
export LIBGL_ALWAYS_SOFTWARE=1 GALLIUM_DRIVER=llvmpipe
./build/qelrender --plugin build/QelVantrel.so --out out "$@"
echo "frames written to $(pwd)/out"
