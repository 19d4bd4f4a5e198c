#!/usr/bin/env bash
# The long soak: 1000 create/render/destroy cycles and 200 load/unload cycles
# of each built plugin (build/: the effect and the matte), GL objects and heap
# counted before and after.
# Usage: scripts/soak.sh [cycles] [loads]
set -euo pipefail
cd "$(dirname "$0")/.."
export LIBGL_ALWAYS_SOFTWARE=1 GALLIUM_DRIVER=llvmpipe
export QEL_SOAK_CYCLES="${1:-1000}" QEL_SOAK_LOADS="${2:-200}"
./build/tests/qel_soak
