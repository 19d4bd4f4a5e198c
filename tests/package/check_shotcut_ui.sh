#!/usr/bin/env bash
# Shotcut's form of the effect run in Qt's QML engine (offscreen, software
# drawing) with Shotcut's own controls, the QML modules the installed Shotcut
# ships, and stand-ins for Shotcut's C++ objects (shotcut_ui/run_form.py);
# shotcut_ui/harness.qml says what it checks.
#
#   check_shotcut_ui.sh PYTHON3 SHOTCUT_QML_MODULES UI_QML SCRATCH [--hide-keyframes]
#
# --hide-keyframes gives every row a property named `keyframes`, as the form
# once had, which hides Shotcut's keyframes panel from the row's stopwatch:
# the check must then fail.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
python="$1"
modules="$2"
ui="$3"
scratch="$4"
if [ ! -f "$modules/Shotcut/Controls/KeyframesButton.qml" ]; then
  echo "check_shotcut_ui: FAILED: no Shotcut controls in $modules (Debian's shotcut package)"
  exit 1
fi
rm -rf "$scratch"
mkdir -p "$scratch/runtime"
chmod 700 "$scratch/runtime"
cp -r "$here/shotcut_ui/." "$scratch/"
cp "$ui" "$scratch/ui.qml"
if [ "${5:-}" = "--hide-keyframes" ]; then
  sed -i 's/^\( *\)property alias rowKeyframesButton: keyframesButton$/&\n\1property alias keyframes: keyframesButton/' \
    "$scratch/ui.qml"
  grep -q "property alias keyframes:" "$scratch/ui.qml" || { echo "check_shotcut_ui: no row to change"; exit 2; }
fi
cd "$scratch"
out="$(QT_QPA_PLATFORM=offscreen QT_QUICK_BACKEND=software XDG_RUNTIME_DIR="$scratch/runtime" \
  timeout 120 "$python" run_form.py "$modules" "$scratch" 2>&1)" && status=0 || status=$?
# Shotcut's controls name icons in Shotcut's own resources, which this
# process lacks: those lines are left out.
out="$(grep -v "qrc:///icons/" <<<"$out" || true)"
echo "$out"
# A QML error (a type or property that does not exist, a call that fails in a
# control) fails even when the checks that could run passed.
if grep -E "qrc:|file://.*(Error|is not defined|unavailable|Cannot assign|non-existent|is not a function)" <<<"$out"; then
  echo "check_shotcut_ui: FAILED: QML errors above"
  exit 1
fi
exit "$status"
