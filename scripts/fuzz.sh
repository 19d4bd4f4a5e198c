#!/usr/bin/env bash
# Fuzzes plugMain with libFuzzer under ASan and UBSan on Mesa's llvmpipe, for
# both plugins in one fuzzer: an input's first byte picks the effect (even) or
# the matte (odd), and the corpus holds seeds of both (tests/fuzz/make_corpus.py).
# Usage: scripts/fuzz.sh [seconds] [extra libFuzzer options]
#   scripts/fuzz.sh 60                       # the short run CI makes
#   nice scripts/fuzz.sh 2700 -jobs=1        # a long run (45 minutes)
# Builds build-san/ first (scripts/sanitize.sh). New inputs go to
# build-san/fuzz-corpus (the seeds in tests/fuzz/corpus are only read);
# findings are written as build-san/fuzz-crash-*. Exits non-zero on a finding.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
shift || true
bash scripts/sanitize.sh
export LIBGL_ALWAYS_SOFTWARE=1 GALLIUM_DRIVER=llvmpipe
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:${ASAN_OPTIONS:-}"
export LSAN_OPTIONS="suppressions=$(pwd)/tests/fuzz/lsan.supp:print_suppressions=0:${LSAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:${UBSAN_OPTIONS:-}"
mkdir -p build-san/fuzz-corpus
./build-san/tests/fuzz/qel_fuzz_plugmain build-san/fuzz-corpus tests/fuzz/corpus \
  -dict=tests/fuzz/plugmain.dict -max_total_time="$seconds" -timeout=300 -rss_limit_mb=4096 \
  -max_len=512 -artifact_prefix=build-san/fuzz- -print_final_stats=1 "$@"
