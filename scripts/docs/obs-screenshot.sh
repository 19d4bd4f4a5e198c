#!/usr/bin/env bash
# docs/obs-window.png: the real OBS Studio window under Xvfb with a picture of
# a person, "Qel Matte" then "Qel Vantrel" (Scope "Person") on it, as the
# smoke test runs it (scripts/obs/smoke.sh), photographed with xwd.
#   scripts/docs/obs-screenshot.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/../.."
build="${1:-build}"
LIBGL_ALWAYS_SOFTWARE=1 bash scripts/obs/smoke.sh "$build" "$build/obs-screenshot" 75 "$PWD/docs/obs-window.png"
echo "docs/obs-window.png"
# Under Xvfb OBS's preview stays black (its display is an X11 EGL window
# surface that llvmpipe does not present there); the recording OBS made in the
# same run shows what the filters drew: a frame of it beside the window.
recording="$(ls "$build"/obs-screenshot/rec/*.mkv | head -n1)"
ffmpeg -v error -y -i "$recording" -vf "select=gte(n\,20)" -frames:v 1 docs/obs-recording.png
echo "docs/obs-recording.png"
