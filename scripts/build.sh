#!/usr/bin/env bash
# Configures and builds everything for Linux into build/ (plugin, tools, tests,
# benchmarks). Usage: scripts/build.sh [extra cmake arguments]
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
cmake --build build -j "$(nproc)"
