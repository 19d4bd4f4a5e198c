#!/usr/bin/env bash
# The sanitised build: clang with AddressSanitizer and UndefinedBehaviorSanitizer
# (and fuzzing coverage) into build-san/, both plugins (the effect and the
# matte), their host tests and the fuzz target over both plugMains. With
# "test", also runs each plugin's host tests against its sanitised build.
# Usage: scripts/sanitize.sh [test] [extra cmake arguments]
set -euo pipefail
cd "$(dirname "$0")/.."
run_tests=0
if [ "${1:-}" = test ]; then
  run_tests=1
  shift
fi
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
cmake -S . -B build-san -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
  -DCMAKE_CXX_COMPILER=clang++ -DQEL_SANITIZE=ON -DQEL_BUILD_BENCH=OFF "${launcher[@]}" "$@" >/dev/null
cmake --build build-san -j 2 --target QelVantrel QelMatte qel_host_tests qel_matte_host_tests \
  qel_fuzz_plugmain
if ((run_tests)); then
  export LIBGL_ALWAYS_SOFTWARE=1 GALLIUM_DRIVER=llvmpipe
  export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:${ASAN_OPTIONS:-}"
  export LSAN_OPTIONS="suppressions=$(pwd)/tests/fuzz/lsan.supp:print_suppressions=0:${LSAN_OPTIONS:-}"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:${UBSAN_OPTIONS:-}"
  echo "== the effect's host tests (sanitised)"
  ./build-san/tests/qel_host_tests --gtest_brief=1
  echo "== the matte's host tests (sanitised)"
  ./build-san/tests/matte/qel_matte_host_tests --gtest_brief=1
fi
