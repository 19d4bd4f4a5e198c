#!/usr/bin/env python3
"""Makes the README pictures of the inertia and of "Motion" mode from the
current build: a figure that walks in and stops, rendered through the plugin
with build/qelrender, composed into docs/inertia-strip.png and
docs/motion-reveal.png.

Usage (from the repository root, after scripts/build.sh):
    python3 scripts/docs/motion_pictures.py
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
RENDER = os.path.join(ROOT, "build", "qelrender")
PLUGIN = os.path.join(ROOT, "build", "QelVantrel.so")
W, H = 320, 180


def read_png(path):
    """RGBA8 non-interlaced PNG (as qelrender writes) -> (w, h, bytearray)."""
    data = open(path, "rb").read()
    pos, idat, w, h = 8, b"", 0, 0
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            w, h, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
            if depth != 8 or colour != 6 or interlace:
                sys.exit(path + ": not an 8-bit RGBA PNG")
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    raw = zlib.decompress(idat)
    stride = w * 4
    out = bytearray(h * stride)
    prev = bytearray(stride)
    for y in range(h):
        ftype = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - 4] if i >= 4 else 0
            b = prev[i]
            c = prev[i - 4] if i >= 4 else 0
            if ftype == 1:
                line[i] = (line[i] + a) & 255
            elif ftype == 2:
                line[i] = (line[i] + b) & 255
            elif ftype == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif ftype == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                pred = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
                line[i] = (line[i] + pred) & 255
        out[y * stride:(y + 1) * stride] = line
        prev = line
    return w, h, out


def write_png(path, w, h, rgba):
    rows = b"".join(b"\x00" + bytes(rgba[y * w * 4:(y + 1) * w * 4]) for y in range(h))

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(rows, 9)))
        f.write(chunk(b"IEND", b""))


def render(out_dir, inputs, params, frames):
    cmd = [RENDER, "--plugin", PLUGIN, "--size", "%dx%d" % (W, H), "--frames", str(frames),
           "--fps", "60", "--premultiplied", "--exact-texture", "--quiet", "--out", out_dir]
    for p in params:
        cmd += ["--param", p]
    subprocess.run(cmd + inputs, check=True)
    return [os.path.join(out_dir, "frame_%04d.png" % k) for k in range(frames)]


def shifted(figure, dx, ground=None):
    """The figure moved right by dx pixels, over a transparent or given ground."""
    out = bytearray(ground) if ground else bytearray(W * H * 4)
    for y in range(H):
        for x in range(W):
            sx = x - dx
            if 0 <= sx < W:
                i, j = (y * W + x) * 4, (y * W + sx) * 4
                a = figure[j + 3]
                if a:
                    for c in range(4):  # premultiplied "over"
                        out[i + c] = min(255, figure[j + c] + out[i + c] * (255 - a) // 255)
    return out


def outline(picture, mask):
    """Draws the edge of the mask's alpha in white over the picture."""
    out = bytearray(picture)
    for y in range(1, H - 1):
        for x in range(1, W - 1):
            inside = mask[(y * W + x) * 4 + 3] >= 128
            if inside and any(mask[((y + j) * W + x + i) * 4 + 3] < 128
                              for i, j in ((1, 0), (-1, 0), (0, 1), (0, -1))):
                out[(y * W + x) * 4:(y * W + x) * 4 + 4] = b"\xff\xff\xff\xff"
    return out


def centre_x(rgba):
    """Alpha-weighted mean column of a picture."""
    total = weight = 0
    for y in range(H):
        row = rgba[y * W * 4:(y + 1) * W * 4]
        for x in range(W):
            a = row[x * 4 + 3]
            total += x * a
            weight += a
    return total / max(weight, 1)


def opaque(rgba):
    out = bytearray(rgba)
    out[3::4] = b"\xff" * (len(out) // 4)
    return out


def grid(tiles, cols, gap=4):
    rows = (len(tiles) + cols - 1) // cols
    gw, gh = cols * W + (cols - 1) * gap, rows * H + (rows - 1) * gap
    out = bytearray(b"\x20\x20\x20\xff" * (gw * gh))
    for k, tile in enumerate(tiles):
        ox, oy = (k % cols) * (W + gap), (k // cols) * (H + gap)
        for y in range(H):
            start = ((oy + y) * gw + ox) * 4
            out[start:start + W * 4] = tile[y * W * 4:(y + 1) * W * 4]
    return gw, gh, out


def main():
    for path in (RENDER, PLUGIN):
        if not os.path.exists(path):
            sys.exit(path + " is missing: run scripts/build.sh first")
    tmp = tempfile.mkdtemp(prefix="qel-docs-")
    try:
        # The built-in figure, standing (Mix 0 gives the input unchanged).
        [still] = render(os.path.join(tmp, "figure"), [], ["Mix=0", "Inertia=0"], 1)
        _, _, figure = read_png(still)

        # Walks in at 2 pixels per frame (60 frames per second), then stands.
        moving, steps = [], 130
        for k in range(steps):
            dx = -70 + 2 * min(k, 35)
            moving.append(shifted(figure, dx))
        names = []
        for k, pic in enumerate(moving):
            names.append(os.path.join(tmp, "walk_%04d.png" % k))
            write_png(names[-1], W, H, pic)
        frames = render(os.path.join(tmp, "inertia"), names,
                        ["Scope=Person", "Inertia=2", "Edge Smooth=0", "Glitter=0"], steps)
        drawn = [read_png(f)[2] for f in frames]
        carried = [centre_x(d) - centre_x(m) for d, m in zip(drawn, moving)]
        stop = 35
        lag = min(range(5, stop), key=lambda k: carried[k])
        over = max(range(stop, steps), key=lambda k: carried[k])
        back = min(range(over, steps), key=lambda k: carried[k])
        picks = [lag, stop, over, back, steps - 1]
        print("carried past the body (pixels): " +
              ", ".join("frame %d %+.1f" % (k, carried[k]) for k in picks))
        tiles = [outline(opaque(drawn[k]), moving[k]) for k in picks]
        write_png(os.path.join(ROOT, "docs", "inertia-strip.png"), *grid(tiles, 5))

        # The same walk over a still, opaque ground: with "Motion" mode the
        # effect shows only on the moving figure.
        ground = bytearray(W * H * 4)
        for y in range(H):
            for x in range(W):
                check = ((x // 20) + (y // 20)) % 2
                ground[(y * W + x) * 4:(y * W + x) * 4 + 4] = bytes(
                    (90 + 60 * check, 110 + 40 * check, 140, 255))
        names = []
        scene = [shifted(figure, -70 + 2 * min(k, 35), ground) for k in range(24)]
        for k, pic in enumerate(scene):
            names.append(os.path.join(tmp, "scene_%04d.png" % k))
            write_png(names[-1], W, H, pic)
        off = render(os.path.join(tmp, "off"), names, ["Scope=Full Frame"], 24)
        on = render(os.path.join(tmp, "on"), names,
                    ["Scope=Full Frame", "Motion Mode=Motion", "Motion=1"], 24)
        tiles = [scene[23], opaque(read_png(off[23])[2]), opaque(read_png(on[23])[2])]
        write_png(os.path.join(ROOT, "docs", "motion-reveal.png"), *grid(tiles, 3))
    finally:
        shutil.rmtree(tmp)
    print("wrote docs/inertia-strip.png and docs/motion-reveal.png")


if __name__ == "__main__":
    main()
