#!/usr/bin/env python3
"""Makes the README picture of the person matte from the current build: a
frame of a truth clip (a figure walking into a textured room, with sensor
noise, drift and a cast shadow), the matte Qel Matte finds, and Qel Vantrel
chained after it with Scope "Person" (Background 0, composited over black),
composed into docs/matte-chain.png.

Usage (from the repository root, after scripts/build.sh):
    python3 scripts/docs/matte_pictures.py
"""
import os
import shutil
import subprocess
import sys
import tempfile

from motion_pictures import read_png, write_png

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
BUILD = os.path.join(ROOT, "build")
W, H, FRAMES, SHOWN = 320, 180, 150, 149


def run(args):
    subprocess.run(args, check=True)


def qelrender(clip, out_dir, plugin_args, params):
    cmd = [os.path.join(BUILD, "qelrender")] + plugin_args + [
        "--fps", "30", "--frames", str(FRAMES), "--exact-texture", "--quiet", "--out", out_dir]
    for p in params:
        cmd += ["--param", p]
    run(cmd + [os.path.join(clip, "frame_%04d.png")])
    return read_png(os.path.join(out_dir, "frame_%04d.png" % SHOWN))[2]


def over_black(rgba):
    """Premultiplied RGBA over black: the colour as it is, opaque."""
    out = bytearray(rgba)
    out[3::4] = b"\xff" * (len(out) // 4)
    return out


def grey(rgba):
    """The alpha channel as an opaque grey picture."""
    out = bytearray(len(rgba))
    for i in range(0, len(rgba), 4):
        a = rgba[i + 3]
        out[i:i + 4] = bytes((a, a, a, 255))
    return out


def row(tiles, gap=4):
    gw = len(tiles) * W + (len(tiles) - 1) * gap
    out = bytearray(b"\x20\x20\x20\xff" * (gw * H))
    for k, tile in enumerate(tiles):
        for y in range(H):
            start = (y * gw + k * (W + gap)) * 4
            out[start:start + W * 4] = tile[y * W * 4:(y + 1) * W * 4]
    return gw, H, out


def main():
    for name in ("qelrender", "qeltruth", "QelVantrel.so", "QelMatte.so"):
        if not os.path.exists(os.path.join(BUILD, name)):
            sys.exit(os.path.join(BUILD, name) + " is missing: run scripts/build.sh first")
    tmp = tempfile.mkdtemp(prefix="qel-docs-")
    try:
        clip = os.path.join(tmp, "clip")
        run([os.path.join(BUILD, "qeltruth"), "--out", clip, "--size", "%dx%d" % (W, H),
             "--start", "empty", "--frames", str(FRAMES)])
        shown = read_png(os.path.join(clip, "frame_%04d.png" % SHOWN))[2]
        matte = qelrender(clip, os.path.join(tmp, "matte"),
                          ["--plugin", os.path.join(BUILD, "QelMatte.so")], [])
        chained = qelrender(clip, os.path.join(tmp, "chain"),
                            ["--plugin", os.path.join(BUILD, "QelVantrel.so"), "--mask", "auto"],
                            ["Scope=Person", "Background=0"])
        write_png(os.path.join(ROOT, "docs", "matte-chain.png"),
                  *row([shown, grey(matte), over_black(chained)]))
    finally:
        shutil.rmtree(tmp)
    print("wrote docs/matte-chain.png")


if __name__ == "__main__":
    main()
