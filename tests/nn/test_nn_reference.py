#!/usr/bin/env python3
"""The GL runner against a reference that did not come from the converter.

On a photograph (Debian's opencv-doc messi5) and on a synthetic portrait
picture of odd size, the person model is run
  - on the GL runner (qel_nn_dump: the embedded, converted and fused table,
    the picture the origin of a larger texture), and
  - in numpy by nn/tools/tflite_reference.py: the .tflite file's operators as
    it lists them, unfused, on the picture reduced to 256 x 256 by OpenCV's
    cv2.resize INTER_AREA,
and compared: the input tensor (the area filter against OpenCV's), every
tensor a pass keeps (by the file's tensor name) and the output.

Usage: test_nn_reference.py QEL_NN_DUMP MODEL.tflite PHOTO.png NN_TOOLS_DIR
"""
import os
import subprocess
import sys
import tempfile
import time

import cv2
import numpy as np

dump, model, photo, tools = sys.argv[1:5]
sys.path.insert(0, tools)
from tflite_reference import Reference  # noqa: E402

# Bounds: the input as OpenCV's area resize to float rounding; every
# tensor within 1e-3 of the reference relative to its largest value (at
# least 1), the output probability within 1e-3 (the C++ comparison against
# the fused table's CPU run holds 1e-3 too; RGBA32F activations end about
# 5e-5 away).
INPUT_BOUND, TENSOR_BOUND, OUTPUT_BOUND = 1e-5, 1e-3, 1e-3


def synthetic():
    """A portrait picture of odd size: gradients, a bright disc, fine
    stripes (which a point-sampled resize would alias) and noise."""
    h, w = 517, 389
    y, x = np.mgrid[0:h, 0:w].astype(np.float32)
    rgb = np.stack([x / w, y / h, 0.5 + 0.5 * np.sin(x * 1.3) * (y > h / 2)], axis=2)
    disc = (x - 0.4 * w) ** 2 + (y - 0.35 * h) ** 2 < (0.2 * w) ** 2
    rgb[disc] = [0.9, 0.75, 0.6]
    rng = np.random.default_rng(7)
    return np.clip(rgb + rng.normal(0, 0.05, rgb.shape), 0, 1).astype(np.float32)


def run_gl(rgb, scratch):
    """The GL runner's tensors: {name: array}."""
    h, w, _ = rgb.shape
    rgba = np.concatenate([rgb, np.ones((h, w, 1), np.float32)], axis=2)[::-1]  # GL rows bottom-up
    picture = os.path.join(scratch, "picture.f32")
    rgba.astype(np.float32).tofile(picture)
    subprocess.run([dump, picture, str(w), str(h), scratch], check=True)
    out = {}
    with open(os.path.join(scratch, "index.txt")) as f:
        for line in f:
            file, th, tw, tc, name = line.split(maxsplit=4)
            data = np.fromfile(os.path.join(scratch, file), np.float32)
            out[name.strip()] = data.reshape(int(th), int(tw), int(tc))
    return out


def check(label, rgb, ref):
    failures = []
    with tempfile.TemporaryDirectory() as scratch:
        t0 = time.time()
        gl = run_gl(rgb, scratch)
        t1 = time.time()
        picture = cv2.resize(rgb, (256, 256), interpolation=cv2.INTER_AREA)
        tensors = ref.run(picture)
        t2 = time.time()
    print("%s: %d x %d, GL %.1f s, reference %.1f s" % (label, rgb.shape[1], rgb.shape[0], t1 - t0, t2 - t1))
    by_name = {ref.names[i]: v for i, v in tensors.items()}
    d = float(np.abs(gl[ref.names[ref.input]] - picture).max())
    print("  input against cv2 INTER_AREA: max diff %.3g" % d)
    if not d <= INPUT_BOUND:
        failures.append("%s: the input differs from OpenCV's area resize by %.3g" % (label, d))
    worst = 0.0
    differing = []  # past the first, a difference is mostly the first one carried on
    for name, v in gl.items():
        if name == ref.names[ref.input]:
            continue
        if name not in by_name:
            failures.append("%s: the runner keeps %s, which the file does not name" % (label, name))
            continue
        want = by_name[name]
        if want.shape != v.shape:
            failures.append("%s: %s is %s on GL, %s in the file" % (label, name, v.shape, want.shape))
            continue
        rel = float(np.abs(v - want).max()) / max(1.0, float(np.abs(want).max()))
        worst = max(worst, rel)
        if not rel <= TENSOR_BOUND:
            differing.append("%s %s by %.3g of its range" % (name, v.shape, rel))
    print("  %d tensors, largest difference %.3g of their range" % (len(gl) - 1, worst))
    if differing:
        failures.append("%s: %d tensors differ, the first %s" % (label, len(differing), differing[0]))
    out = ref.names[ref.output]
    d = float(np.abs(gl[out] - by_name[out]).max())
    print("  output: max diff %.3g" % d)
    if not d <= OUTPUT_BOUND:
        failures.append("%s: the output differs by %.3g" % (label, d))
    return failures


def main():
    with open(model, "rb") as f:
        ref = Reference(f.read())
    bgr = cv2.imread(photo, cv2.IMREAD_COLOR)
    if bgr is None:
        print("FAILED: no photograph at %s" % photo)
        return 1
    cases = [("photo", cv2.cvtColor(bgr, cv2.COLOR_BGR2RGB).astype(np.float32) / 255.0),
             ("synthetic", synthetic())]
    failures = []
    for label, rgb in cases:
        failures += check(label, rgb, ref)
    for f in failures:
        print("FAILED: " + f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
