#!/usr/bin/python3
"""Scores the Qel Matte plugin and OpenCV's MOG2 background subtractor on the
same truth clips (qeltruth) and prints the table as Markdown.

For each clip: qeltruth writes the frames and their truth masks, qelrender
hosts the plugin on those frames (the matte is the alpha of its output), and
cv2.createBackgroundSubtractorMOG2(detectShadows=True) runs on the same frames
(foreground is 255; shadow pixels, 127, count as background).

Scoring: the first --learn-seconds of every clip are left out (both methods
are still learning the room). A pixel is "person" where the matte is at least
128 (half). The IoU of a clip is taken over all pixels of all scored frames
together: sum(|matte AND truth|) / sum(|matte OR truth|). The worst frame is
the scored frame with the lowest IoU of its own among those where matte or
truth covers at least 0.5% of the picture (in a frame where the figure shows
only a hand at the edge, a few pixels decide the IoU; a frame where the matte
floods an empty room still counts).

Run with Debian's Python, which has python3-opencv and python3-numpy:
    /usr/bin/python3 scripts/quality/matte_quality.py [--build build]

Exit status: 0 success, 1 usage error, 2 a tool, the plugin or a file is
missing or failed.
"""

import argparse
import shutil
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass
from pathlib import Path
from typing import NoReturn

try:
    import cv2
    import numpy as np
except ImportError as e:  # a Python without Debian's packages
    sys.exit(f"matte_quality: {e}; run with /usr/bin/python3 "
             "(python3-opencv and python3-numpy from scripts/install-deps.sh)")

FPS = 30


@dataclass(frozen=True)
class Clip:
    start: str  # "empty" or "figure", as qeltruth takes it
    width: int
    height: int
    seed: int

    @property
    def name(self) -> str:
        return f"{self.start}-{self.width}x{self.height}-seed{self.seed}"


CLIPS = [
    Clip("empty", 320, 180, 1),
    Clip("figure", 320, 180, 1),
    Clip("empty", 320, 180, 2),
    Clip("figure", 640, 360, 3),
]


WORST_FRAME_MIN_AREA = 0.005  # of the picture, for the worst frame


@dataclass
class Score:
    intersection: int = 0
    union: int = 0
    worst_iou: float = 1.0
    worst_frame: int = -1

    def add(self, frame: int, mask: np.ndarray, truth: np.ndarray) -> None:
        inter = int(np.count_nonzero(mask & truth))
        union = int(np.count_nonzero(mask | truth))
        self.intersection += inter
        self.union += union
        if union < WORST_FRAME_MIN_AREA * truth.size:
            return
        iou = inter / union
        if self.worst_frame < 0 or iou < self.worst_iou:
            self.worst_iou, self.worst_frame = iou, frame

    @property
    def iou(self) -> float:
        return self.intersection / self.union if self.union else 1.0


def fail(message: str) -> NoReturn:
    print(f"matte_quality: {message}", file=sys.stderr)
    sys.exit(2)


def run(command: list, what: str) -> None:
    # Arguments go to the program as they are: no shell sees them.
    result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if result.returncode != 0:
        fail(f"{what} failed (exit {result.returncode}):\n{result.stdout.strip()}")


def read_unchanged(path: Path) -> np.ndarray:
    picture = cv2.imread(str(path), cv2.IMREAD_UNCHANGED)
    if picture is None:
        fail(f"cannot read {path}")
    return picture


def score_clip(clip: Clip, frames: int, learn: int, folder: Path, args) -> dict:
    source = folder / "in"
    run([str(args.qeltruth), "--out", str(source), "--size", f"{clip.width}x{clip.height}",
         "--start", clip.start, "--frames", str(frames), "--seed", str(clip.seed),
         "--fps", str(FPS), "--quiet"], f"qeltruth for {clip.name}")

    seconds = {}
    matte_dir = folder / "matte"
    if args.plugin:
        command = [str(args.qelrender), "--plugin", str(args.plugin), "--frames", str(frames),
                   "--size", f"{clip.width}x{clip.height}", "--fps", str(FPS),
                   "--out", str(matte_dir), "--pattern", "m_%04d.png", "--view", "raw", "--quiet"]
        for p in args.param:
            command += ["--param", p]
        # qelrender expands the pattern itself, in sorted order.
        command.append(str(source / "frame_*.png"))
        t0 = time.monotonic()
        run(command, f"qelrender with {args.plugin.name} on {clip.name}")
        seconds["plugin"] = time.monotonic() - t0

    mog2 = cv2.createBackgroundSubtractorMOG2(detectShadows=True)
    plugin_score, mog2_score = Score(), Score()
    mog2_time = 0.0
    for k in range(frames):
        frame = cv2.imread(str(source / f"frame_{k:04d}.png"), cv2.IMREAD_COLOR)
        if frame is None:
            fail(f"cannot read frame {k} of {clip.name}")
        t0 = time.monotonic()
        foreground = mog2.apply(frame)
        mog2_time += time.monotonic() - t0
        if k < learn:
            continue
        truth = read_unchanged(source / f"truth_{k:04d}.png") >= 128
        mog2_score.add(k, foreground == 255, truth)
        if args.plugin:
            out = read_unchanged(matte_dir / f"m_{k:04d}.png")
            if out.ndim != 3 or out.shape[2] != 4 or out.shape[:2] != truth.shape:
                fail(f"{matte_dir}/m_{k:04d}.png is not an RGBA picture of the clip's size")
            plugin_score.add(k, out[:, :, 3] >= 128, truth)
    seconds["mog2"] = mog2_time
    return {"clip": clip, "plugin": plugin_score if args.plugin else None, "mog2": mog2_score,
            "seconds": seconds}


def worst(score) -> str:
    if score is None or score.worst_frame < 0:
        return "-"
    return f"{score.worst_iou:.3f} (frame {score.worst_frame})"


def table(rows: list, frames: int, learn: int, plugin_name: str) -> str:
    lines = [
        f"| clip | frames (scored) | {plugin_name} IoU | MOG2 IoU | worst frame {plugin_name} | worst frame MOG2 |",
        "|---|---|---|---|---|---|",
    ]
    for r in rows:
        p = r["plugin"]
        lines.append(f"| {r['clip'].name} | {frames} ({frames - learn}) | "
                     f"{'-' if p is None else f'{p.iou:.3f}'} | {r['mog2'].iou:.3f} | "
                     f"{worst(p)} | {worst(r['mog2'])} |")
    lines.append("")
    lines.append(f"IoU over all pixels of frames {learn}..{frames - 1} at {FPS} fps "
                 f"(the first {learn} frames are for learning); person = matte >= 128, "
                 "MOG2 foreground = 255 (its shadows excluded), default history; worst frame "
                 f"among those where matte or truth covers {WORST_FRAME_MIN_AREA:.1%} of the picture.")
    return "\n".join(lines) + "\n"


def main() -> int:
    root = Path(__file__).resolve().parents[2]
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", type=Path, default=root / "build",
                        help="build folder with qeltruth, qelrender and QelMatte.so (default: build)")
    parser.add_argument("--plugin", type=Path,
                        help="the matte plugin to score (default: BUILD/QelMatte.so)")
    parser.add_argument("--mog2-only", action="store_true",
                        help="score MOG2 alone, without a plugin")
    parser.add_argument("--param", action="append", default=[], metavar="NAME=VALUE",
                        help="a plugin parameter for qelrender (repeatable)")
    parser.add_argument("--frames", type=int, default=300, help="frames per clip (default 300)")
    parser.add_argument("--learn-seconds", type=float, default=2.0,
                        help="seconds at the start of each clip left out of the score (default 2)")
    parser.add_argument("--quick", action="store_true",
                        help="only the two 320x180 clips of seed 1")
    parser.add_argument("--out", type=Path, default=None,
                        help="where to write the table (default: BUILD/matte_quality.md)")
    parser.add_argument("--keep", type=Path, default=None, metavar="DIR",
                        help="keep each clip's frames, truth and mattes in DIR/<clip>/")
    args = parser.parse_args()

    if args.frames < 2 or args.frames > 10000:
        parser.error("--frames takes 2 to 10000")
    learn = round(args.learn_seconds * FPS)
    if not 0 <= learn < args.frames:
        parser.error("--learn-seconds must leave frames to score")

    args.qeltruth = args.build / "qeltruth"
    args.qelrender = args.build / "qelrender"
    for tool in (args.qeltruth,) + (() if args.mog2_only else (args.qelrender,)):
        if not tool.is_file():
            fail(f"{tool} is missing: build it (cmake --build {args.build} --target {tool.name})")
    if args.mog2_only:
        args.plugin = None
    else:
        args.plugin = (args.plugin or args.build / "QelMatte.so").resolve()
        if not args.plugin.is_file():
            fail(f"the plugin {args.plugin} is missing: build it or give --plugin PATH")
    plugin_name = "Qel Matte" if args.plugin is None or args.plugin.name == "QelMatte.so" \
        else args.plugin.stem

    clips = CLIPS[:2] if args.quick else CLIPS
    rows = []
    started = time.monotonic()
    scratch = None
    if args.keep is None:
        scratch = Path(tempfile.mkdtemp(prefix="matte_quality_"))
    try:
        for clip in clips:
            folder = (args.keep if args.keep is not None else scratch) / clip.name
            if args.keep is not None and folder.exists():
                # Only what this script writes there: the clip's own folders.
                for sub in ("in", "matte"):
                    shutil.rmtree(folder / sub, ignore_errors=True)
            folder.mkdir(parents=True, exist_ok=True)
            t0 = time.monotonic()
            row = score_clip(clip, args.frames, learn, folder, args)
            rows.append(row)
            s = row["seconds"]
            print(f"{clip.name}: MOG2 {row['mog2'].iou:.3f}"
                  + ("" if row["plugin"] is None else f", {plugin_name} {row['plugin'].iou:.3f}")
                  + f" ({time.monotonic() - t0:.1f} s; MOG2 {s['mog2']:.1f} s"
                  + ("" if "plugin" not in s else f", qelrender {s['plugin']:.1f} s") + ")",
                  file=sys.stderr)
    finally:
        if scratch is not None:
            shutil.rmtree(scratch, ignore_errors=True)

    text = table(rows, args.frames, learn, plugin_name)
    print(text, end="")
    out = args.out or args.build / "matte_quality.md"
    out.parent.mkdir(parents=True, exist_ok=True)
    out.write_text(text)
    print(f"matte_quality: {len(rows)} clips in {time.monotonic() - started:.0f} s, table in {out}",
          file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
