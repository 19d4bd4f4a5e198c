# Sourced by the package checks: check_model_notice FILE says whether a
# notice states how the person model was changed (Apache-2.0 section 4(b)):
# converted from the pinned .tflite (package and version as nn/model-pin.txt
# names them) to fp16 tables embedded in the binaries, with fused layers, by
# nn/tools/nn_convert.py. Calls fail (the caller's) for each thing missing.
check_model_notice() {
  local notice="$1" pin version package text
  pin="$(dirname "${BASH_SOURCE[0]}")/../../nn/model-pin.txt"
  version="$(sed -n 's/^version=//p' "$pin")"
  package="$(sed -n 's/^package=//p' "$pin")"
  # One line per paragraph, so a phrase broken across lines still matches.
  text="$(tr -d '\r' <"$notice" | tr '\n' ' ' | tr -s ' ')"
  local phrase
  for phrase in "section 4(b)" "converted from selfie_segmentation.tflite of $package version $version" \
    "fp16 tables embedded in the binaries" "with fused layers" "by nn/tools/nn_convert.py"; do
    grep -qF -- "$phrase" <<<"$text" || fail "$(basename "$notice") does not say: $phrase"
  done
}
