#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test on a headless GL
# context (Mesa llvmpipe through EGL; no GPU or display needed), then every
# test again on Mesa's zink over lavapipe, then the Windows checks: the DLLs
# cross-built, their tables checked, and run under Wine against this build;
# last both plugins' sanitised host tests and a minute of fuzzing both.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
# Mesa's software rasteriser, whatever GPU the machine may have.
export LIBGL_ALWAYS_SOFTWARE=1 GALLIUM_DRIVER=llvmpipe
# The Windows x64 DLL: cross-built, import/export tables checked, run under Wine.
bash scripts/windows/ci.sh build build-win
(cd build && ctest --output-on-failure -j 2 --timeout 600)
# Every test again on a second driver (zink over lavapipe).
bash scripts/test-zink.sh
# On a throwaway CI machine (root, CI=true): the Debian package installed, used, removed.
if [[ "${CI:-}" == true ]]; then bash scripts/test-package.sh; fi
# Sanitised host tests of both plugins (ASan, UBSan, LeakSanitizer) and a
# minute of fuzzing both plugins' plugMain.
bash scripts/sanitize.sh test
# A fixed seed: the same inputs on every run (long runs, see README, are random).
bash scripts/fuzz.sh 60 -seed=1
