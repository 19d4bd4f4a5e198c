#!/usr/bin/env bash
# The real OBS Studio with the filters: OBS under its own Xvfb, with a profile
# and a scene collection made here (a picture with "Qel Matte" and then
# "Qel Vantrel" on it, Scope "Person"), the module from the build tree in the
# user plugin folder, and a recording started with --startrecording and
# stopped after a few seconds. Checks: OBS's log says the module loaded and
# the filters were made, and the recording's frames hold the effect: far from
# the picture itself, near one of qelrender's frames of the same chain
# (loosely: the recording is H.264 in 4:2:0).
#
#   scripts/obs/smoke.sh BUILD_DIR SCRATCH [SECONDS [SCREENSHOT.png]]
#   exit 0 ok, 1 failed, 77 skipped; SCREENSHOT: the X screen 8 s before the stop
#
# OBS stops on SIGINT (timeout -s INT) as on closing its window: the
# recording is finished properly. On llvmpipe the first frame takes about
# 20-30 s (every program of both plugins compiled on OBS's context), so the
# default run is 60 s.
set -euo pipefail
build="$(cd "$1" && pwd)"
scratch="$2"
seconds="${3:-60}"
screenshot="${4:-}"
command -v obs >/dev/null || { echo "obs-smoke: no obs program (obs-studio): skipped"; exit 77; }
command -v Xvfb >/dev/null || { echo "obs-smoke: no Xvfb: skipped"; exit 77; }
module="$build/obs/qel-vantrel"
[[ -f "$module/bin/64bit/qel-vantrel.so" ]] || { echo "obs-smoke: no module in $module: skipped"; exit 77; }

rm -rf "$scratch"
mkdir -p "$scratch/home" "$scratch/rec"
home="$scratch/home"
config="$home/.config/obs-studio"
mkdir -p "$config/plugins" "$config/basic/profiles/Qel" "$config/basic/scenes"
ln -s "$module" "$config/plugins/qel-vantrel"
picture="$scratch/person.png"
ffmpeg -v error -y -i "$(dirname "$0")/../../.cache/photos/messi5.png" -vf scale=320:200 "$picture"

cat >"$config/global.ini" <<INI
[General]
FirstRun=false
LastVersion=486539266
EnableAutoUpdates=false
ConfirmOnExit=false
[Basic]
Profile=Qel
ProfileDir=Qel
SceneCollection=Qel
SceneCollectionFile=Qel
INI
cat >"$config/basic/profiles/Qel/basic.ini" <<INI
[General]
Name=Qel
[Video]
BaseCX=320
BaseCY=200
OutputCX=320
OutputCY=200
FPSType=1
FPSInt=10
[Output]
Mode=Simple
[SimpleOutput]
FilePath=$scratch/rec
RecFormat=mkv
RecQuality=Stream
RecEncoder=x264
VBitrate=4000
[Audio]
SampleRate=48000
ChannelSetup=Mono
INI
cat >"$config/basic/scenes/Qel.json" <<JSON
{
  "name": "Qel",
  "current_scene": "Scene",
  "current_program_scene": "Scene",
  "scene_order": [{"name": "Scene"}],
  "sources": [
    {
      "id": "scene", "versioned_id": "scene", "name": "Scene", "uuid": "5c4e0b38-0000-4000-8000-000000000001",
      "settings": {"items": [{"name": "Person", "id": 1, "visible": true, "pos": {"x": 0, "y": 0},
                              "scale": {"x": 1, "y": 1}, "bounds_type": 0, "align": 5}],
                   "id_counter": 1}
    },
    {
      "id": "image_source", "versioned_id": "image_source", "name": "Person",
      "uuid": "5c4e0b38-0000-4000-8000-000000000002",
      "settings": {"file": "$picture"},
      "filters": [
        {"id": "qel_matte_filter", "versioned_id": "qel_matte_filter", "name": "Qel Matte",
         "uuid": "5c4e0b38-0000-4000-8000-000000000003", "settings": {}},
        {"id": "qel_vantrel_filter", "versioned_id": "qel_vantrel_filter", "name": "Qel Vantrel",
         "uuid": "5c4e0b38-0000-4000-8000-000000000004", "settings": {"Scope": 1}}
      ]
    }
  ]
}
JSON

# Xvfb on a display number of its own choosing.
xvfb_log="$scratch/xvfb.log"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset 3>"$scratch/display" >"$xvfb_log" 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null || true' EXIT
for _ in $(seq 100); do [[ -s "$scratch/display" ]] && break; sleep 0.1; done
[[ -s "$scratch/display" ]] || { echo "obs-smoke: Xvfb did not start"; exit 77; }
display=":$(head -n1 "$scratch/display")"

echo "obs-smoke: obs on $display for $seconds s"
if [[ -n "$screenshot" ]]; then
  (sleep $((seconds - 8)) && DISPLAY="$display" xwd -root -silent >"$scratch/screen.xwd" &&
     ffmpeg -v error -y -i "$scratch/screen.xwd" "$screenshot") &
fi
set +e
env -i HOME="$home" PATH=/usr/bin:/bin DISPLAY="$display" XDG_CONFIG_HOME="$home/.config" \
  LIBGL_ALWAYS_SOFTWARE=1 ${GALLIUM_DRIVER:+GALLIUM_DRIVER="$GALLIUM_DRIVER"} \
  ${MESA_LOADER_DRIVER_OVERRIDE:+MESA_LOADER_DRIVER_OVERRIDE="$MESA_LOADER_DRIVER_OVERRIDE"} \
  ${XDG_RUNTIME_DIR:+XDG_RUNTIME_DIR="$XDG_RUNTIME_DIR"} QT_QPA_PLATFORM=xcb \
  timeout -s INT -k 20 "$seconds" obs ${screenshot:+--verbose} --startrecording --disable-shutdown-check --disable-updater \
  --collection Qel --profile Qel --scene Scene >"$scratch/obs.out" 2>&1
status=$?
set -e
echo "obs-smoke: obs ended with $status"
failures=0
fail() { echo "obs-smoke: FAILED: $*"; failures=$((failures + 1)); }
log="$(ls -t "$config"/logs/*.txt 2>/dev/null | head -n1 || true)"
[[ -n "$log" ]] || { tail -n 30 "$scratch/obs.out"; fail "OBS wrote no log"; exit 1; }
grep -q "qel-vantrel.so" "$log" || fail "the log does not name the module"
grep -q '\[qel-vantrel\] filters "Qel Vantrel" and "Qel Matte" loaded' "$log" || fail "the log does not say the filters loaded"
grep -qiE "Failed to load|Failed to create source.*qel" "$log" && grep -iE "Failed to load|qel" "$log" | head -n 5
recording="$(ls "$scratch/rec"/*.mkv 2>/dev/null | head -n1 || true)"
[[ -n "$recording" ]] || { fail "no recording in $scratch/rec"; tail -n 40 "$log"; exit 1; }
ffmpeg -v error -y -i "$recording" -vf "select=gte(n\,5)" -vsync 0 -frames:v 5 -pix_fmt rgb24 -f rawvideo "$scratch/rec.rgb" ||
  fail "the recording could not be decoded"

# qelrender's frames of the same chain on the same picture.
"$build/qelrender" --quiet --plugin "$build/QelVantrel.so" --mask auto --mask-plugin "$build/QelMatte.so" \
  --param Scope=Person --fps 10 --frames 40 "$picture" --view black --out "$scratch/qelrender" --pattern "f_%04d.png"
ffmpeg -v error -y -i "$scratch/qelrender/f_%04d.png" -pix_fmt rgb24 -f rawvideo "$scratch/qelrender.rgb"
ffmpeg -v error -y -i "$picture" -pix_fmt rgb24 -f rawvideo "$scratch/picture.rgb"
python3 - "$scratch" <<'PY' || failures=$((failures + 1))
import sys
d = sys.argv[1]
size = 320 * 200 * 3
rec = open(f"{d}/rec.rgb", "rb").read()
ref = open(f"{d}/qelrender.rgb", "rb").read()
pic = open(f"{d}/picture.rgb", "rb").read()
def mean(a, b):
    return sum(abs(x - y) for x, y in zip(a[::7], b[::7])) / len(a[::7])
frames = [rec[i:i + size] for i in range(0, len(rec) - size + 1, size)]
refs = [ref[i:i + size] for i in range(0, len(ref) - size + 1, size)]
if not frames:
    print("obs-smoke: FAILED: no frames in the recording"); sys.exit(1)
bad = 0
for k, f in enumerate(frames):
    to_picture = mean(f, pic)
    to_qelrender = min(mean(f, r) for r in refs)
    print(f"obs-smoke: recorded frame {k}: mean difference {to_picture:.1f} to the picture, {to_qelrender:.1f} to the nearest qelrender frame")
    # H.264 4:2:0 at this size blurs the glitter: near qelrender means well
    # under half the way to the picture itself.
    if to_picture < 20 or to_qelrender > 0.5 * to_picture:
        bad += 1
sys.exit(1 if bad else 0)
PY
if ((failures)); then echo "obs-smoke: $failures failure(s)"; exit 1; fi
echo "obs-smoke: OK"
