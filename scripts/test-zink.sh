#!/usr/bin/env bash
# Runs the whole test suite (ctest) again on a second GL driver: Mesa's zink
# (OpenGL on Vulkan) over lavapipe, whose shader path orders and fuses
# arithmetic differently from llvmpipe, as GPU drivers do.
# Usage: scripts/test-zink.sh [extra ctest arguments]   (after scripts/build.sh)
set -euo pipefail
cd "$(dirname "$0")/.."
# GALLIUM_DRIVER=zink picks zink for headless (EGL surfaceless) contexts. A
# window needs zink's own DRI driver as well (MESA_LOADER_DRIVER_OVERRIDE):
# under the software loader alone zink renders into buffers it never hands to
# the X server, so a window stays black (qelrender --window, the live-window
# tests). QEL_EXPECT_RENDERER makes the tests that can tell fail on any other
# driver, so a fallback to llvmpipe cannot pass unseen.
export LIBGL_ALWAYS_SOFTWARE=1 GALLIUM_DRIVER=zink MESA_LOADER_DRIVER_OVERRIDE=zink
export QEL_EXPECT_RENDERER=zink
# zink wants a private runtime folder (mktemp -d makes it 0700).
XDG_RUNTIME_DIR=$(mktemp -d)
export XDG_RUNTIME_DIR
trap 'rm -rf "$XDG_RUNTIME_DIR"' EXIT
echo "== every test on zink"
(cd build && ctest --output-on-failure -j 2 --timeout 600 "$@")
