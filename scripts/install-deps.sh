#!/usr/bin/env bash
# Installs what building, testing and rendering need on a Debian 12 machine.
# Idempotent: packages already there are left alone.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  libglew-dev libegl-dev libgl-dev libegl-mesa0 libgl1-mesa-dri
  libgtest-dev libbenchmark-dev libpng-dev glslang-tools
  # sanitised host tests and the fuzz target (scripts/sanitize.sh, scripts/fuzz.sh)
  clang libclang-rt-14-dev llvm
  # Video in and out of qelrender; the frei0r module and the tools that load it.
  libavformat-dev libavcodec-dev libswscale-dev libavutil-dev
  frei0r-plugins-dev ffmpeg melt
  # The matte quality table against OpenCV's background subtractors (scripts/quality/).
  python3-opencv python3-numpy
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
