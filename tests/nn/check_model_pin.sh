#!/usr/bin/env bash
# The build converts only the pinned model: a copy of it with other weights
# (the same layout, one fp16 weight changed) must stop the build of the
# model table with a message naming the pinned version, in a scratch build
# configured from this source tree; the pinned file itself converts there.
#
#   check_model_pin.sh SOURCE_DIR MODEL SCRATCH
set -euo pipefail
src="$1"
model="$2"
scratch="$3"
rm -rf "$scratch"
mkdir -p "$scratch"
version="$(sed -n 's/^version=//p' "$src/nn/model-pin.txt")"
[[ -n "$version" ]] || { echo "FAILED: no version in nn/model-pin.txt"; exit 1; }

# One weight of the first fp16 constant, its low byte changed.
altered="$scratch/altered.tflite"
python3 - "$src/nn/tools" "$model" "$altered" <<'PY'
import sys
sys.path.insert(0, sys.argv[1])
import tflite_read
data = bytearray(open(sys.argv[2], "rb").read())
m = tflite_read.Model(bytes(data))
src = next(o["inputs"][0] for o in m.operators if o["op"] == "DEQUANTIZE")
weights = bytes(m.tensor_data(src))
at = data.find(weights)
assert at > 0 and data.find(weights, at + 1) < 0, "the constant's bytes are not unique"
data[at] ^= 0x01
open(sys.argv[3], "wb").write(bytes(data))
PY

failures=0
# One scratch build, configured again for the second model.
build="$scratch/build"
for case in pinned altered; do
  file="$altered"
  [[ "$case" == pinned ]] && file="$model"
  log="$scratch/$case"
  if ! cmake -S "$src" -B "$build" -DQEL_NN_MODEL="$file" >"$log.configure.log" 2>&1; then
    tail -n 20 "$log.configure.log"
    echo "FAILED: configuring with the $case model"
    exit 1
  fi
  if cmake --build "$build" --target qel_nn_table >"$log.log" 2>&1; then
    built=1
  else
    built=0
  fi
  if [[ "$case" == altered ]]; then
    if ((built)); then
      echo "FAILED: a model with other weights built"
      failures=$((failures + 1))
    elif ! grep -q "SHA-256" "$log.log" || ! grep -q -- "$version" "$log.log"; then
      tail -n 20 "$log.log"
      echo "FAILED: the build stopped without naming the SHA-256 and version $version"
      failures=$((failures + 1))
    fi
  elif ((!built)); then
    tail -n 20 "$log.log"
    echo "FAILED: the pinned model did not build"
    failures=$((failures + 1))
  fi
done
((failures == 0)) || exit 1
echo "check_model_pin: OK: other weights stop the build, the pinned model converts"
