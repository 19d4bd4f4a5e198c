#!/usr/bin/env bash
# Shotcut's form of the effect run in Qt's QML engine (Debian's qmlscene,
# offscreen, software drawing) against stand-ins for Shotcut's controls:
# shotcut_ui/harness.qml says what it checks.
#
#   check_shotcut_ui.sh QMLSCENE UI_QML SCRATCH
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
qmlscene="$1"
ui="$2"
scratch="$3"
rm -rf "$scratch"
mkdir -p "$scratch/runtime"
chmod 700 "$scratch/runtime"
cp -r "$here/shotcut_ui/." "$scratch/"
cp "$ui" "$scratch/ui.qml"
cd "$scratch"
out="$(QT_QPA_PLATFORM=offscreen QT_QUICK_BACKEND=software XDG_RUNTIME_DIR="$scratch/runtime" \
  QML2_IMPORT_PATH="$scratch" timeout 120 "$qmlscene" harness.qml 2>&1)" && status=0 || status=$?
echo "$out"
# A QML error (a type or property that does not exist) fails even when the
# checks that could run passed.
if grep -E "qrc:|file://.*(Error|is not defined|unavailable|Cannot assign|non-existent)" <<<"$out"; then
  echo "check_shotcut_ui: FAILED: QML errors above"
  exit 1
fi
exit "$status"
