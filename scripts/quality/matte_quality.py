#!/usr/bin/python3
"""Scores the Qel Matte plugin and OpenCV's MOG2 and KNN background subtractors
on the same truth clips (qeltruth) and prints the table as Markdown.

The clips are varied on purpose, so that the matte is not tuned on one look:
photographs behind the figure (Debian's opencv-doc examples: outdoor,
indoor, textured and plain pictures) and the procedural room, small and large
figures, slow and fast walks, three cloths (the classic striped shirt, fine and
coarse stripes, plain colours, some of them taken from the background:
camouflage), figures that stop and stand still for a while, and sizes from
320x180 to 1920x1080 (one clip, made also at 640x360: the matte analyses the
larger picture at a far larger reduction, and the two should score alike). They come in two sets: "tuning", to tune the matte on, and
"held-out", to check that what was tuned holds on clips it was not tuned on.
The four clips of the first table are kept as the "classic" set.

For each clip: qeltruth writes the frames and their truth masks (once: they
are kept in the cache folder, keyed by the clip's description, the photo and
the qeltruth binary), qelrender hosts the plugin on those frames (the matte is
the alpha of its output), and cv2.createBackgroundSubtractorMOG2 and
createBackgroundSubtractorKNN, both with detectShadows=True and default
history, run on the same frames (foreground is 255; shadow pixels, 127, count
as background). Their scores are kept in the cache too.

Scoring: the first --learn-seconds of every clip are left out (every method is
still learning the background). A pixel is "person" where the matte is at
least 128 (half). The IoU of a clip is taken over all pixels of all scored
frames together: sum(|matte AND truth|) / sum(|matte OR truth|). The worst
frame is the scored frame with the lowest IoU of its own among those where
matte or truth covers at least 0.5% of the picture (in a frame where the figure
shows only a hand at the edge, a few pixels decide the IoU; a frame where the
matte floods an empty background still counts). The goal: on every clip, Qel
Matte's IoU at least 0.02 above MOG2's.

Photographs: the script fetches the opencv-doc package itself (apt-get
download, dpkg-deb -x; apt-get update once if the download fails) and keeps
the pictures it uses, as PNG, in CACHE/matte-quality/photos. Nothing is
committed; CACHE is --cache (default BUILD/quality-cache).

Run with Debian's Python, which has python3-opencv and python3-numpy:
    /usr/bin/python3 scripts/quality/matte_quality.py [--build build] [--set tuning]

Exit status: 0 success, 1 usage error, 2 a tool, the plugin or a file is
missing or failed.
"""

import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
from dataclasses import asdict, dataclass
from pathlib import Path
from typing import Optional

try:
    import cv2
    import numpy as np
except ImportError as e:  # a Python without Debian's packages
    sys.exit(f"matte_quality: {e}; run with /usr/bin/python3 "
             "(python3-opencv and python3-numpy from scripts/install-deps.sh)")

sys.dont_write_bytecode = True  # no __pycache__ left in the source tree
sys.path.insert(0, str(Path(__file__).resolve().parent))
from quality_common import (IoU, add_plugin_arguments, fail, file_digest, make_parser,  # noqa: E402
                            plugin_path, require_tool, run)

FPS = 30
GOAL_MARGIN = 0.02  # Qel Matte's IoU above MOG2's on every clip
WORST_FRAME_MIN_AREA = 0.005  # of the picture, for the worst frame

# Photographs from Debian's opencv-doc (usr/share/doc/opencv-doc/examples/data).
PHOTOS = {
    "building": "building.jpg",    # outdoor: a hotel front, lawn, trees, sky
    "leuven": "leuvenA.jpg",       # outdoor: brick houses and a cobbled street
    "home": "home.jpg",            # outdoor: a yellow facade under a blue sky
    "fruits": "fruits.jpg",        # close textured colour
    "baboon": "baboon.jpg",        # fur: fine texture everywhere
    "whale": "rubberwhale1.png",   # indoor: toys, a lattice and cloth
    "stuff": "stuff.jpg",          # indoor, plain: a few things on a grey table
}
PHOTO_DIR_IN_PACKAGE = Path("usr/share/doc/opencv-doc/examples/data")


@dataclass(frozen=True)
class Clip:
    name: str
    group: str  # "tuning", "held-out" or "classic"
    width: int = 320
    height: int = 180
    start: str = "empty"  # "empty" or "figure", as qeltruth takes it
    seed: int = 1
    photo: str = ""  # a PHOTOS key; "" is the procedural room of the seed
    scale: float = 1.0
    speed: float = 1.0
    cloth: str = "classic"
    camouflage: float = 0.0
    stop_at: float = 0.0
    stop_for: float = 0.0
    empty_seconds: float = 2.5
    frames: int = 300

    def describe(self) -> str:
        parts = [self.photo or f"room {self.seed}", f"{self.start} start"]
        if self.scale != 1.0:
            parts.append(f"size x{self.scale:g}")
        if self.speed != 1.0:
            parts.append(f"speed x{self.speed:g}")
        if self.cloth != "classic" or self.camouflage:
            parts.append(self.cloth + (f" camouflage {self.camouflage:g}" if self.camouflage else ""))
        if self.stop_for > 0:
            parts.append(f"stops {self.stop_at:g}-{self.stop_at + self.stop_for:g} s")
        return ", ".join(parts)

    def truth_args(self, frames: int, photo: Optional[Path]) -> list:
        args = ["--size", f"{self.width}x{self.height}", "--start", self.start, "--frames", str(frames),
                "--seed", str(self.seed), "--fps", str(FPS)]
        # Only what differs from qeltruth's defaults, so the classic clips are
        # made as they always were.
        if photo is not None:
            args += ["--background", str(photo)]
        if self.scale != 1.0:
            args += ["--figure-scale", f"{self.scale:g}"]
        if self.speed != 1.0:
            args += ["--speed", f"{self.speed:g}"]
        if self.cloth != "classic":
            args += ["--cloth", self.cloth]
        if self.camouflage:
            args += ["--camouflage", f"{self.camouflage:g}"]
        if self.stop_for > 0:
            args += ["--stop-at", f"{self.stop_at:g}", "--stop-for", f"{self.stop_for:g}"]
        if self.empty_seconds != 2.5:
            args += ["--empty-seconds", f"{self.empty_seconds:g}"]
        return args


CLIPS = [
    # Tuning: mostly small pictures, so a run takes a few minutes.
    Clip("building", "tuning", photo="building"),
    Clip("fruits-stripes-small-fast", "tuning", photo="fruits", scale=0.6, speed=1.6, cloth="stripes"),
    Clip("stuff-plain-camo-640", "tuning", 640, 360, photo="stuff", cloth="plain", camouflage=0.85,
         speed=0.8),
    Clip("leuven-big-stop", "tuning", photo="leuven", scale=1.2, stop_at=4.5, stop_for=3.0),
    Clip("baboon-figure-stripes", "tuning", start="figure", photo="baboon", scale=0.8, speed=1.3,
         cloth="stripes"),
    Clip("room4-plain-camo-stop", "tuning", seed=4, scale=0.7, cloth="plain", camouflage=0.9,
         stop_at=5.0, stop_for=2.5),
    # Held out: not to tune on.
    Clip("whale-stripes-stop", "held-out", photo="whale", cloth="stripes", stop_at=4.0, stop_for=2.0),
    Clip("home-plain-camo-small", "held-out", photo="home", scale=0.7, speed=1.2, cloth="plain",
         camouflage=0.8),
    Clip("building-figure-big-640", "held-out", 640, 360, start="figure", photo="building", scale=1.3,
         speed=0.8, cloth="plain"),
    Clip("fruits-tiny-fast-stop", "held-out", photo="fruits", scale=0.5, speed=2.0, stop_at=5.0,
         stop_for=2.0),
    Clip("leuven-stripes-640", "held-out", 640, 360, photo="leuven", scale=0.9, cloth="stripes"),
    Clip("baboon-plain-camo-slow-stop", "held-out", photo="baboon", scale=1.1, speed=0.7, cloth="plain",
         camouflage=0.9, stop_at=6.0, stop_for=2.0),
    # The same clip at 640x360 and 1920x1080: a down-sampling for analysis
    # that keeps up at large reductions scores the two alike. Fine stripes:
    # about 2.4 analysis texels a period at a reduction of 6.
    Clip("building-stripes-640", "held-out", 640, 360, photo="building", speed=1.5, cloth="stripes",
         empty_seconds=2.0, frames=150),
    Clip("building-stripes-1080", "held-out", 1920, 1080, photo="building", speed=1.5, cloth="stripes",
         empty_seconds=2.0, frames=150),
    # The clips of the first table, for before/after figures.
    Clip("empty-320x180-seed1", "classic"),
    Clip("figure-320x180-seed1", "classic", start="figure"),
    Clip("empty-320x180-seed2", "classic", seed=2),
    Clip("figure-640x360-seed3", "classic", 640, 360, start="figure", seed=3),
]
SETS = {"tuning": ["tuning"], "held-out": ["held-out"], "classic": ["classic"],
        "varied": ["tuning", "held-out"], "all": ["tuning", "held-out", "classic"]}


@dataclass
class Score(IoU):
    worst_iou: float = 1.0
    worst_frame: int = -1

    def add(self, frame: int, mask: np.ndarray, truth: np.ndarray) -> None:
        inter, union = self.add_pixels(mask, truth)
        if union < WORST_FRAME_MIN_AREA * truth.size:
            return
        iou = inter / union
        if self.worst_frame < 0 or iou < self.worst_iou:
            self.worst_iou, self.worst_frame = iou, frame

    def as_dict(self) -> dict:
        return {"iou": round(self.iou, 5), "intersection": self.intersection, "union": self.union,
                "worst_iou": None if self.worst_frame < 0 else round(self.worst_iou, 5),
                "worst_frame": None if self.worst_frame < 0 else self.worst_frame}

    @staticmethod
    def from_dict(d: dict) -> "Score":
        s = Score(d["intersection"], d["union"])
        if d["worst_frame"] is not None:
            s.worst_iou, s.worst_frame = d["worst_iou"], d["worst_frame"]
        return s


def read_unchanged(path: Path) -> np.ndarray:
    picture = cv2.imread(str(path), cv2.IMREAD_UNCHANGED)
    if picture is None:
        fail(f"cannot read {path}")
    return picture


# --- Photographs ----------------------------------------------------------------

def find_extracted(cache: Path) -> Optional[Path]:
    """An opencv-doc already unpacked somewhere in the cache (by this script or
    by another that fetches the same package), one or two folders down."""
    for pattern in ("", "*", "*/*"):
        for base in (cache.glob(pattern) if pattern else [cache]):
            data = base / PHOTO_DIR_IN_PACKAGE
            if data.is_dir():
                return data
    return None


def fetch_photos(names: set, cache: Path) -> dict:
    """PNG copies of the named photographs in CACHE/matte-quality/photos."""
    folder = cache / "matte-quality" / "photos"
    wanted = {n: folder / (Path(PHOTOS[n]).stem + ".png") for n in names}
    missing = [n for n, p in wanted.items() if not p.is_file()]
    if not missing:
        return wanted
    folder.mkdir(parents=True, exist_ok=True)
    data = find_extracted(cache)
    scratch = None
    try:
        if data is None or not all((data / PHOTOS[n]).is_file() for n in missing):
            scratch = Path(tempfile.mkdtemp(prefix="opencv-doc-", dir=folder))
            print("matte_quality: fetching opencv-doc for its photographs", file=sys.stderr)
            download = ["apt-get", "download", "opencv-doc"]
            if subprocess.run(download, cwd=scratch, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL).returncode != 0:
                run(["apt-get", "update"], "apt-get update")
                run(download, "apt-get download opencv-doc", cwd=scratch)
            debs = sorted(scratch.glob("opencv-doc_*.deb"))
            if not debs:
                fail("apt-get download opencv-doc left no package")
            run(["dpkg-deb", "-x", str(debs[0]), str(scratch / "x")], "dpkg-deb -x opencv-doc")
            data = scratch / "x" / PHOTO_DIR_IN_PACKAGE
        for n in missing:
            picture = cv2.imread(str(data / PHOTOS[n]), cv2.IMREAD_COLOR)
            if picture is None:
                fail(f"opencv-doc has no readable {PHOTOS[n]}")
            part = wanted[n].with_suffix(f".{os.getpid()}.png")
            if not cv2.imwrite(str(part), picture):
                fail(f"cannot write {part}")
            os.replace(part, wanted[n])  # whole or not at all, should another run race this one
    finally:
        if scratch is not None:
            shutil.rmtree(scratch, ignore_errors=True)
    return wanted


# --- Clip frames and the baselines, cached --------------------------------------

def clip_folder(clip: Clip, frames: int, args) -> tuple:
    photo = args.photos.get(clip.photo) if clip.photo else None
    key = hashlib.sha256(json.dumps({
        "args": clip.truth_args(frames, Path("photo") if photo else None),
        "photo": file_digest(photo) if photo else "",
        "qeltruth": args.qeltruth_digest,
    }, sort_keys=True).encode()).hexdigest()[:16]
    return args.cache / "matte-quality" / "clips" / f"{clip.name}-{key}", photo


def ensure_frames(clip: Clip, frames: int, args) -> Path:
    folder, photo = clip_folder(clip, frames, args)
    if (folder / "done").is_file():
        return folder
    shutil.rmtree(folder, ignore_errors=True)
    # One version of a clip is kept: those of an older qeltruth or description go.
    made = re.compile(re.escape(clip.name) + r"-[0-9a-f]{16}")
    for old in folder.parent.glob(f"{clip.name}-*"):
        if made.fullmatch(old.name):
            shutil.rmtree(old, ignore_errors=True)
    part = folder.with_name(folder.name + f".part{os.getpid()}")
    shutil.rmtree(part, ignore_errors=True)
    part.mkdir(parents=True)
    t0 = time.monotonic()
    # Two halves at once: every frame is its own pure function of the clip.
    half = (frames + 1) // 2
    jobs = []
    for first, count in ((0, half), (half, frames - half)):
        if count <= 0:
            continue
        command = [str(args.qeltruth), "--out", str(part)] + clip.truth_args(count, photo) + \
            ["--first-frame", str(first), "--quiet"]
        jobs.append((subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True),
                     command))
    for job, command in jobs:
        out, _ = job.communicate()
        if job.returncode != 0:
            fail(f"qeltruth for {clip.name} failed (exit {job.returncode}):\n{out.strip()}")
    (part / "done").write_text(json.dumps(clip.truth_args(frames, photo)) + "\n")
    try:
        os.replace(part, folder)
    except OSError:  # another run made it meanwhile
        shutil.rmtree(part, ignore_errors=True)
    print(f"{clip.name}: {frames} frames made in {time.monotonic() - t0:.1f} s", file=sys.stderr)
    return folder


def baselines(clip: Clip, folder: Path, frames: int, learn: int) -> dict:
    """MOG2 and KNN scores of the clip, from the cache or run now."""
    path = folder / f"baselines-learn{learn}-opencv{cv2.__version__}.json"
    if path.is_file():
        d = json.loads(path.read_text())
        return {m: Score.from_dict(d[m]) for m in ("mog2", "knn")} | {"seconds": d["seconds"]}
    subtractors = {"mog2": cv2.createBackgroundSubtractorMOG2(detectShadows=True),
                   "knn": cv2.createBackgroundSubtractorKNN(detectShadows=True)}
    scores = {m: Score() for m in subtractors}
    seconds = {m: 0.0 for m in subtractors}
    for k in range(frames):
        frame = cv2.imread(str(folder / f"frame_{k:04d}.png"), cv2.IMREAD_COLOR)
        if frame is None:
            fail(f"cannot read frame {k} of {clip.name}")
        truth = read_unchanged(folder / f"truth_{k:04d}.png") >= 128 if k >= learn else None
        for m, subtractor in subtractors.items():
            t0 = time.monotonic()
            foreground = subtractor.apply(frame)
            seconds[m] += time.monotonic() - t0
            if truth is not None:
                scores[m].add(k, foreground == 255, truth)
    path.write_text(json.dumps({m: s.as_dict() for m, s in scores.items()} | {"seconds": seconds}) + "\n")
    return scores | {"seconds": seconds}


def score_plugin(clip: Clip, source: Path, frames: int, learn: int, work: Path, args) -> tuple:
    matte_dir = work / "matte"
    command = [str(args.qelrender), "--plugin", str(args.plugin), "--frames", str(frames),
               "--size", f"{clip.width}x{clip.height}", "--fps", str(FPS),
               "--out", str(matte_dir), "--pattern", "m_%04d.png", "--view", "raw", "--quiet"]
    for p in args.param:
        command += ["--param", p]
    # qelrender expands the pattern itself, in sorted order.
    command.append(str(source / "frame_*.png"))
    t0 = time.monotonic()
    run(command, f"qelrender with {args.plugin.name} on {clip.name}")
    seconds = time.monotonic() - t0
    score = Score()
    for k in range(learn, frames):
        truth = read_unchanged(source / f"truth_{k:04d}.png") >= 128
        out = read_unchanged(matte_dir / f"m_{k:04d}.png")
        if out.ndim != 3 or out.shape[2] != 4 or out.shape[:2] != truth.shape:
            fail(f"{matte_dir}/m_{k:04d}.png is not an RGBA picture of the clip's size")
        score.add(k, out[:, :, 3] >= 128, truth)
    return score, seconds


# --- The table ------------------------------------------------------------------

def worst(score: Optional[Score]) -> str:
    if score is None or score.worst_frame < 0:
        return "-"
    return f"{score.worst_iou:.3f} ({score.worst_frame})"


def table(rows: list, learn_seconds: float, plugin_name: str, have_plugin: bool) -> str:
    pn = plugin_name
    lines = [
        f"| clip | set | what | size | frames (scored) | {pn} IoU | MOG2 IoU | KNN IoU | {pn} - MOG2 | "
        f"worst frame {pn} | worst frame MOG2 | worst frame KNN |",
        "|---|---|---|---|---|---|---|---|---|---|---|---|",
    ]
    for r in rows:
        c, p = r["clip"], r["plugin"]
        diff = "-" if p is None else f"{p.iou - r['mog2'].iou:+.3f}" + \
            ("" if p.iou - r["mog2"].iou >= GOAL_MARGIN else " (below goal)")
        lines.append(f"| {c.name} | {c.group} | {c.describe()} | {c.width}x{c.height} | "
                     f"{r['frames']} ({r['frames'] - r['learn']}) | "
                     f"{'-' if p is None else f'{p.iou:.3f}'} | {r['mog2'].iou:.3f} | {r['knn'].iou:.3f} | "
                     f"{diff} | {worst(p)} | {worst(r['mog2'])} | {worst(r['knn'])} |")
    lines.append("")
    for group in dict.fromkeys(r["clip"].group for r in rows):
        members = [r for r in rows if r["clip"].group == group]
        mean = {m: sum(r[m].iou for r in members) / len(members) for m in ("mog2", "knn")}
        line = f"- {group} ({len(members)} clips): mean IoU MOG2 {mean['mog2']:.3f}, KNN {mean['knn']:.3f}"
        if have_plugin:
            mp = sum(r["plugin"].iou for r in members) / len(members)
            met = sum(r["plugin"].iou - r["mog2"].iou >= GOAL_MARGIN for r in members)
            line += f", {pn} {mp:.3f}; goal met on {met} of {len(members)}"
        lines.append(line)
    if have_plugin:
        missed = [r["clip"].name for r in rows if r["plugin"].iou - r["mog2"].iou < GOAL_MARGIN]
        lines.append(f"- Goal: on every clip, {pn} IoU at least {GOAL_MARGIN} above MOG2's: "
                     + ("met on every clip." if not missed else
                        f"met on {len(rows) - len(missed)} of {len(rows)}; missed on {', '.join(missed)}."))
    lines.append("")
    lines.append(f"IoU over all pixels of the frames after the first {learn_seconds:g} s at {FPS} fps "
                 "(those are for learning); person = matte >= 128; MOG2 and KNN (OpenCV "
                 f"{cv2.__version__}, default history, detectShadows) foreground = 255, their shadows "
                 "excluded. Worst frame: the lowest IoU of one frame (its index) among those where matte "
                 f"or truth covers {WORST_FRAME_MIN_AREA:.1%} of the picture. Sets: tune on \"tuning\"; "
                 "\"held-out\" checks that the tuning carries over; \"classic\" is the first table's four "
                 "clips. Photos: Debian opencv-doc examples/data.")
    return "\n".join(lines) + "\n"


def main() -> int:
    parser = make_parser(__doc__)
    add_plugin_arguments(parser, "build folder with qeltruth, qelrender and QelMatte.so (default: build)")
    parser.add_argument("--mog2-only", action="store_true",
                        help="score MOG2 and KNN alone, without a plugin")
    parser.add_argument("--set", choices=sorted(SETS), default="varied",
                        help="tuning, held-out, classic, varied (tuning and held-out: the default) "
                             "or all")
    parser.add_argument("--clips", default=None, metavar="NAME,...",
                        help="only these clips, by name, from any set")
    parser.add_argument("--list", action="store_true", help="list the clips and exit")
    parser.add_argument("--frames", type=int, default=None,
                        help="frames per clip (default: each clip's own, 300; 150 at 1920x1080)")
    parser.add_argument("--learn-seconds", type=float, default=2.0,
                        help="seconds at the start of each clip left out of the score (default 2)")
    parser.add_argument("--quick", action="store_true",
                        help="only the 320x180 clips of the chosen set")
    parser.add_argument("--cache", type=Path, default=None,
                        help="where photos, clip frames and baseline scores are kept "
                             "(default: BUILD/quality-cache)")
    parser.add_argument("--out", type=Path, default=None,
                        help="where to write the table (default: BUILD/matte_quality.md; the "
                             "figures go beside it as .json)")
    parser.add_argument("--keep", type=Path, default=None, metavar="DIR",
                        help="keep each clip's mattes in DIR/<clip>/matte")
    args = parser.parse_args()

    if args.list:
        for c in CLIPS:
            print(f"{c.name:32} {c.group:9} {c.width}x{c.height:<5} {c.describe()}")
        return 0
    if args.frames is not None and not 2 <= args.frames <= 10000:
        parser.error("--frames takes 2 to 10000")
    learn = round(args.learn_seconds * FPS)
    if args.clips:
        names = [n.strip() for n in args.clips.split(",") if n.strip()]
        unknown = [n for n in names if n not in {c.name for c in CLIPS}]
        if unknown:
            parser.error(f"unknown clips {', '.join(unknown)} (see --list)")
        clips = [c for c in CLIPS if c.name in names]
    else:
        clips = [c for c in CLIPS if c.group in SETS[args.set]]
    if args.quick:
        clips = [c for c in clips if (c.width, c.height) == (320, 180)]
    if not clips:
        parser.error("no clips chosen")
    for c in clips:
        if not 0 <= learn < (args.frames or c.frames):
            parser.error(f"--learn-seconds must leave frames to score ({c.name})")

    args.qeltruth = require_tool(args.build, "qeltruth")
    args.qelrender = args.build / "qelrender"
    if args.mog2_only:
        args.plugin = None
    else:
        require_tool(args.build, "qelrender")
        args.plugin = plugin_path(args)
    plugin_name = "Qel Matte" if args.plugin is None or args.plugin.name == "QelMatte.so" \
        else args.plugin.stem
    args.cache = (args.cache or args.build / "quality-cache").resolve()
    args.qeltruth_digest = file_digest(args.qeltruth)
    args.photos = fetch_photos({c.photo for c in clips if c.photo}, args.cache)

    rows = []
    started = time.monotonic()
    scratch = Path(tempfile.mkdtemp(prefix="matte_quality_"))
    try:
        for clip in clips:
            frames = args.frames or clip.frames
            t0 = time.monotonic()
            source = ensure_frames(clip, frames, args)
            base = baselines(clip, source, frames, learn)
            row = {"clip": clip, "frames": frames, "learn": learn, "mog2": base["mog2"], "knn": base["knn"],
                   "plugin": None, "seconds": dict(base["seconds"])}
            if args.plugin:
                work = (args.keep if args.keep is not None else scratch) / clip.name
                shutil.rmtree(work / "matte", ignore_errors=True)  # only what this script writes there
                work.mkdir(parents=True, exist_ok=True)
                row["plugin"], row["seconds"]["qelrender"] = score_plugin(clip, source, frames, learn, work,
                                                                          args)
                if args.keep is None:
                    shutil.rmtree(work, ignore_errors=True)
            rows.append(row)
            p = row["plugin"]
            print(f"{clip.name}: MOG2 {row['mog2'].iou:.3f}, KNN {row['knn'].iou:.3f}"
                  + ("" if p is None else f", {plugin_name} {p.iou:.3f}")
                  + f" ({time.monotonic() - t0:.1f} s"
                  + ("" if "qelrender" not in row["seconds"] else
                     f"; qelrender {row['seconds']['qelrender']:.1f} s") + ")", file=sys.stderr)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)

    total = time.monotonic() - started
    text = table(rows, args.learn_seconds, plugin_name, args.plugin is not None)
    print(text, end="")
    out = args.out or args.build / "matte_quality.md"
    out.parent.mkdir(parents=True, exist_ok=True)
    out.write_text(text)
    figures = {
        "plugin": None if args.plugin is None else str(args.plugin),
        "params": args.param,
        "fps": FPS,
        "learn_seconds": args.learn_seconds,
        "goal_margin_over_mog2": GOAL_MARGIN,
        "opencv": cv2.__version__,
        "seconds": round(total, 1),
        "clips": [{
            "name": r["clip"].name, "set": r["clip"].group, "what": r["clip"].describe(),
            "description": asdict(r["clip"]), "frames": r["frames"], "scored_from": r["learn"],
            "qel_matte": None if r["plugin"] is None else r["plugin"].as_dict(),
            "mog2": r["mog2"].as_dict(), "knn": r["knn"].as_dict(),
            "qel_matte_minus_mog2": None if r["plugin"] is None else
            round(r["plugin"].iou - r["mog2"].iou, 5),
            "goal_met": None if r["plugin"] is None else r["plugin"].iou - r["mog2"].iou >= GOAL_MARGIN,
            "seconds": {k: round(v, 2) for k, v in r["seconds"].items()},
        } for r in rows],
    }
    out.with_suffix(".json").write_text(json.dumps(figures, indent=1) + "\n")
    print(f"matte_quality: {len(rows)} clips in {total:.0f} s, table in {out}, figures in "
          f"{out.with_suffix('.json')}", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
