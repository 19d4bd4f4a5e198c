#!/usr/bin/python3
"""Measures the Qel Matte plugin, OpenCV's MOG2 and OpenCV's KNN on real
footage from a still camera, under light steps, a moving spot and camera
shake, and prints the table as Markdown.

Footage: vtest.avi (768x576, 10 fps, people walking) and tree.avi (320x240,
15 fps, a hand enters) from Debian's opencv-doc package. When they are not in
the cache folder yet, the script fetches the package with `apt-get download
opencv-doc` (running `apt-get update` once if that fails) and takes the two
clips out of it with dpkg-deb. Nothing else goes over the network.

Variants of each clip, the people always where they are in the original
(frame 100 is the step; light values in 0..1, clamped):
  original   the clip as it is
  brighter   +0.15 on every channel from frame 100 on
  darker     -0.12 on every channel from frame 100 on
  gain-up    x1.35 from frame 100 on
  gain-down  x0.7 from frame 100 on
  spot       a soft round spot (radius 1/5 of the height, +0.25 at its centre,
             cosine fall-off to 0 at the radius) crossing the picture in 10 s
             and back, from frame 100 on
  shake1..3  every frame moved by a random whole-pixel offset of up to 1, 2 or
             3 px in x and y (fixed seed; the border repeats the edge pixels)

No true matte exists for this footage. The stand-in: MOG2 and KNN
(detectShadows=True, their defaults; shadows, 127, count as background) run on
the ORIGINAL clip. "Person" is where both say foreground (255); "ground" is
where neither does, after the union of their foregrounds has grown by
--grow px, so that the edges of people count as neither. For the shake
variants the stand-in masks move with the frame (what comes in at the border
counts as neither). The first --learn-seconds are scored by no figure.

Each variant is written once as Ut Video (lossless) in .mkv at the clip's frame
rate; qelrender hosts the plugin on it (the clock follows the clip's time
stamps; --view raw, the matte is the output's alpha, person = alpha >= 128).
MOG2 and KNN run on every variant as well. The variant clips and the masks of
MOG2 and KNN are kept in the cache folder, keyed by clip, variant and frame
count, so a second run only runs qelrender and the scoring.

Figures per clip, variant and method (pixels of all scored frames together
unless said):
  recall        |matte AND person| / |person|
  ground share  |matte AND ground| / |matte|
  ghost         share of the picture on in >= 90% of the scored frames of the
                last 30 s AND ground in >= 90% of them
  worst ground  the largest share of the picture that one frame's matte has on
                ground (light steps: among the 5 s after the step)
  light steps:  empty frames from the step on (matte < 0.1% of the picture
                while person > 0.5%); recovery, the seconds from the step to
                the start of the first 1 s window whose recall is within 0.05
                of the recall over the 5 s before the step (0: never fell);
                ground share from the step on.

Run with Debian's Python, which has python3-opencv and python3-numpy:
    /usr/bin/python3 scripts/quality/matte_real.py [--variants original,brighter]

Exit status: 0 success, 1 usage error, 2 a tool, the plugin, the footage or a
file is missing or failed.
"""

import json
import os
import shutil
import subprocess
import sys
import tarfile
import tempfile
import time
from dataclasses import dataclass, field
from fractions import Fraction
from pathlib import Path, PurePosixPath
from typing import Optional

try:
    import cv2
    import numpy as np
except ImportError as e:  # a Python without Debian's packages
    sys.exit(f"matte_real: {e}; run with /usr/bin/python3 "
             "(python3-opencv and python3-numpy from scripts/install-deps.sh)")

sys.dont_write_bytecode = True  # no __pycache__ left in the source tree
sys.path.insert(0, str(Path(__file__).resolve().parent))
from quality_common import (add_plugin_arguments, fail, make_parser, note, plugin_path,  # noqa: E402
                            require_tool, run)

# Bumped whenever the variants or the stand-in masks come out differently, so
# that the cache does not serve old ones.
CACHE_VERSION = 3

PACKAGE = "opencv-doc"
PACKAGE_DATA = PurePosixPath("usr/share/doc/opencv-doc/examples/data")
CLIPS = {"vtest": "vtest.avi", "tree": "tree.avi"}

STEP_FRAME = 100
LIGHT_STEPS = {  # name: (kind, amount), applied from STEP_FRAME on
    "brighter": ("add", 0.15),
    "darker": ("add", -0.12),
    "gain-up": ("mul", 1.35),
    "gain-down": ("mul", 0.7),
}
SHAKES = {"shake1": 1, "shake2": 2, "shake3": 3}
SHAKE_SEED = 20240
SPOT_RADIUS = 0.2  # of the height
SPOT_LIGHT = 0.25
SPOT_CROSSING_SECONDS = 10.0
VARIANTS = ["original", *LIGHT_STEPS, "spot", *SHAKES]

METHODS = ["qel", "mog2", "knn"]
GHOST_SECONDS = 30.0
GHOST_SHARE = 0.9
EMPTY_MATTE = 0.001  # of the picture
EMPTY_PERSON = 0.005
RECOVERY_WINDOW = 1.0  # s
RECOVERY_MARGIN = 0.05
BEFORE_STEP_SECONDS = 5.0
AFTER_STEP_SECONDS = 5.0

# The goals printed beside the figures.
GOAL_GHOST = 0.001
GOAL_RECALL = 0.9
GOAL_GROUND_ORIGINAL = 0.15
GOAL_GROUND_STEP = 0.20
GOAL_RECOVERY = 1.0
GOAL_GROUND_SHAKE = 0.25
GOAL_WORST_SHAKE = 0.03
GOAL_SHAKE_VARIANT = "shake2"


# --- footage ---------------------------------------------------------------

def fetch_footage(cache: Path, names: list) -> dict:
    """The paths of the clips, fetched from the opencv-doc package if missing."""
    folder = cache / "footage"
    paths = {n: folder / CLIPS[n] for n in names}
    if all(p.is_file() for p in paths.values()):
        return paths
    cache.mkdir(parents=True, exist_ok=True)
    debs = sorted(cache.glob(f"{PACKAGE}_*_all.deb"))
    if not debs:
        if shutil.which("apt-get") is None or shutil.which("dpkg-deb") is None:
            fail("the footage needs apt-get and dpkg-deb (Debian) to fetch opencv-doc")
        note(f"fetching {PACKAGE} (about 96 MB) into {cache}")
        command = ["apt-get", "download", PACKAGE]
        first = subprocess.run(command, cwd=cache, stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT, text=True)
        if first.returncode != 0:
            note("apt-get download failed; running apt-get update once:\n" + first.stdout.strip())
            run(["apt-get", "update"], "apt-get update (needs root)")
            run(command, "apt-get download opencv-doc", cwd=cache)
        debs = sorted(cache.glob(f"{PACKAGE}_*_all.deb"))
        if not debs:
            fail(f"apt-get download left no {PACKAGE}_*_all.deb in {cache}")
    deb = debs[-1]
    folder.mkdir(parents=True, exist_ok=True)
    wanted = {str(PACKAGE_DATA / CLIPS[n]): paths[n] for n in names}
    # dpkg-deb writes the package's file tree as a tar stream; only the clips are kept.
    process = subprocess.Popen(["dpkg-deb", "--fsys-tarfile", str(deb)], stdout=subprocess.PIPE)
    try:
        with tarfile.open(fileobj=process.stdout, mode="r|") as tar:
            for member in tar:
                name = member.name[2:] if member.name.startswith("./") else member.name
                if name in wanted and member.isfile():
                    source = tar.extractfile(member)
                    part = wanted[name].with_name(f"{wanted[name].name}.{os.getpid()}.part")
                    with open(part, "wb") as out:
                        shutil.copyfileobj(source, out)
                    part.replace(wanted[name])
    except tarfile.TarError as e:
        fail(f"cannot read the files of {deb}: {e}")
    finally:
        process.stdout.close()
        code = process.wait()
    if code != 0:
        fail(f"dpkg-deb --fsys-tarfile {deb} failed (exit {code})")
    for n, p in paths.items():
        if not p.is_file():
            fail(f"{deb} has no {PACKAGE_DATA / CLIPS[n]}")
    return paths


@dataclass
class Footage:
    name: str
    path: Path
    width: int
    height: int
    fps: float
    frames: int  # the frames used (all of the clip, or --frames)


def open_footage(name: str, path: Path, limit: Optional[int]) -> Footage:
    capture = cv2.VideoCapture(str(path))
    if not capture.isOpened():
        fail(f"OpenCV cannot open {path}")
    w = int(capture.get(cv2.CAP_PROP_FRAME_WIDTH))
    h = int(capture.get(cv2.CAP_PROP_FRAME_HEIGHT))
    fps = capture.get(cv2.CAP_PROP_FPS)
    count = int(capture.get(cv2.CAP_PROP_FRAME_COUNT))
    capture.release()
    if w <= 0 or h <= 0 or not fps > 0 or count <= 0:
        fail(f"{path}: no usable size, rate or frame count")
    return Footage(name, path, w, h, fps, min(count, limit) if limit else count)


def original_frames(footage: Footage):
    """The clip's pictures at its constant frame rate, as BGR. ffmpeg's fps filter fills the
    slots a clip leaves empty with the picture before (tree.avi stores 68 pictures in 444
    slots of 1/15 s), as a player shows them, so that frame k is always at k / fps."""
    w, h = footage.width, footage.height
    command = ["ffmpeg", "-hide_banner", "-loglevel", "error", "-i", str(footage.path),
               "-vf", f"fps=fps={frame_rate_text(footage.fps)}", "-frames:v", str(footage.frames),
               "-f", "rawvideo", "-pix_fmt", "bgr24", "pipe:1"]
    process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        for k in range(footage.frames):
            data = process.stdout.read(w * h * 3)
            if len(data) < w * h * 3:
                fail(f"{footage.path} ends after {k} frames, fewer than {footage.frames}:\n"
                     + process.stderr.read().decode(errors="replace").strip())
            yield k, np.frombuffer(data, np.uint8).reshape(h, w, 3)
    finally:
        process.stdout.close()
        process.stderr.close()
        process.wait()


# --- variants --------------------------------------------------------------

def shake_offsets(variant: str, frames: int) -> np.ndarray:
    """(frames, 2) whole-pixel offsets (dx, dy); zeros for the variants that do not shake."""
    if variant not in SHAKES:
        return np.zeros((frames, 2), np.int32)
    amplitude = SHAKES[variant]
    rng = np.random.default_rng(SHAKE_SEED + amplitude)
    return rng.integers(-amplitude, amplitude + 1, size=(frames, 2)).astype(np.int32)


def shift(picture: np.ndarray, dx: int, dy: int, border: int) -> np.ndarray:
    if dx == 0 and dy == 0:
        return picture
    m = np.float32([[1, 0, dx], [0, 1, dy]])
    h, w = picture.shape[:2]
    return cv2.warpAffine(picture, m, (w, h), flags=cv2.INTER_NEAREST, borderMode=border,
                          borderValue=0)


class VariantMaker:
    def __init__(self, variant: str, footage: Footage):
        self.variant, self.footage = variant, footage
        self.offsets = shake_offsets(variant, footage.frames)
        if variant == "spot":
            ys, xs = np.mgrid[0:footage.height, 0:footage.width]
            self.xs, self.ys = xs.astype(np.float32), ys.astype(np.float32)

    def spot_centre(self, k: int) -> tuple:
        f = self.footage
        r = SPOT_RADIUS * f.height
        t = (k - STEP_FRAME) / f.fps
        phase = (t / SPOT_CROSSING_SECONDS) % 2.0
        u = phase if phase <= 1.0 else 2.0 - phase  # 0 -> 1 -> 0
        return -r + u * (f.width + 2 * r), 0.5 * f.height

    def frame(self, k: int, original: np.ndarray) -> np.ndarray:
        v = self.variant
        if v in LIGHT_STEPS:
            if k < STEP_FRAME:
                return original
            kind, amount = LIGHT_STEPS[v]
            f = original.astype(np.float32)
            f = f + amount * 255.0 if kind == "add" else f * amount
            return np.clip(np.rint(f), 0, 255).astype(np.uint8)
        if v == "spot":
            if k < STEP_FRAME:
                return original
            cx, cy = self.spot_centre(k)
            r = SPOT_RADIUS * self.footage.height
            d = np.sqrt((self.xs - cx) ** 2 + (self.ys - cy) ** 2) / r
            light = np.where(d < 1.0, 0.5 * (1.0 + np.cos(np.pi * np.minimum(d, 1.0))), 0.0)
            f = original.astype(np.float32) + (SPOT_LIGHT * 255.0 * light)[:, :, None]
            return np.clip(np.rint(f), 0, 255).astype(np.uint8)
        if v in SHAKES:
            dx, dy = (int(x) for x in self.offsets[k])
            return shift(original, dx, dy, cv2.BORDER_REPLICATE)
        return original


def clip_frames(clip: Path, wanted: set) -> dict:
    """The wanted frames (by index) of a written clip, as BGR."""
    capture = cv2.VideoCapture(str(clip))
    frames, k = {}, 0
    while len(frames) < len(wanted):
        ok, frame = capture.read()
        if not ok:
            fail(f"{clip} ends after {k} frames")
        if k in wanted:
            frames[k] = frame
        k += 1
    capture.release()
    return frames


def frame_rate_text(fps: float) -> str:
    r = Fraction(fps).limit_denominator(1001)  # 15, 10, 30000/1001
    return f"{r.numerator}/{r.denominator}"


class LosslessWriter:
    """Ut Video (planar RGB, lossless) in Matroska through ffmpeg's standard input.
    FFV1 packs about a fifth smaller but takes four times as long to decode,
    which qelrender then does on every run."""

    def __init__(self, path: Path, footage: Footage):
        # A name of its own per process: two runs making the same variant do not meet.
        self.path, self.part = path, path.with_name(f"{path.name}.{os.getpid()}.part")
        command = ["ffmpeg", "-hide_banner", "-loglevel", "error", "-y",
                   "-f", "rawvideo", "-pix_fmt", "bgr24",
                   "-video_size", f"{footage.width}x{footage.height}",
                   "-framerate", frame_rate_text(footage.fps), "-i", "pipe:0",
                   "-c:v", "utvideo", "-pred", "median", "-pix_fmt", "gbrp",
                   "-f", "matroska", str(self.part)]
        try:
            self.process = subprocess.Popen(command, stdin=subprocess.PIPE, stderr=subprocess.PIPE)
        except OSError as e:
            fail(f"cannot run ffmpeg (scripts/install-deps.sh installs it): {e}")

    def write(self, frame: np.ndarray) -> None:
        try:
            self.process.stdin.write(np.ascontiguousarray(frame).tobytes())
        except BrokenPipeError:
            self.close()

    def close(self) -> None:
        if self.process.stdin and not self.process.stdin.closed:
            try:
                self.process.stdin.close()
            except BrokenPipeError:
                pass
        err = self.process.stderr.read().decode(errors="replace")
        if self.process.wait() != 0:
            fail(f"ffmpeg could not write {self.part}:\n{err.strip()}")
        self.part.replace(self.path)


def pack(mask: np.ndarray) -> np.ndarray:
    return np.packbits(mask.reshape(-1))


def unpack(packed: np.ndarray, h: int, w: int) -> np.ndarray:
    return np.unpackbits(packed, count=h * w).reshape(h, w).astype(bool)


def peers() -> dict:
    return {"mog2": cv2.createBackgroundSubtractorMOG2(detectShadows=True),
            "knn": cv2.createBackgroundSubtractorKNN(detectShadows=True)}


def variant_paths(cache: Path, footage: Footage, variant: str) -> tuple:
    key = f"{footage.name}-{variant}-{footage.frames}f-v{CACHE_VERSION}"
    folder = cache / "variants"
    return folder / f"{key}.mkv", folder / f"{key}.npz"


def make_variant(cache: Path, footage: Footage, variant: str) -> tuple:
    """The variant's clip and the masks of MOG2 and KNN on it, from the cache or made now."""
    clip, masks = variant_paths(cache, footage, variant)
    if clip.is_file() and masks.is_file():
        return clip, masks
    clip.parent.mkdir(parents=True, exist_ok=True)
    t0 = time.monotonic()
    maker = VariantMaker(variant, footage)
    writer = LosslessWriter(clip, footage)
    subtractors = peers()
    packed = {m: [] for m in subtractors}
    for k, original in original_frames(footage):
        picture = maker.frame(k, original)
        writer.write(picture)
        for m, s in subtractors.items():
            packed[m].append(pack(s.apply(picture) == 255))
    writer.close()
    part = masks.with_name(f"{masks.name}.{os.getpid()}.part.npz")
    np.savez_compressed(part, **{m: np.stack(p) for m, p in packed.items()},
                        offsets=maker.offsets)
    part.replace(masks)  # written last: a clip without it is made again
    note(f"{footage.name} {variant}: clip and MOG2/KNN masks made in {time.monotonic() - t0:.0f} s")
    return clip, masks


# --- stand-in truth --------------------------------------------------------

class StandIn:
    """Agreed person and agreed ground of the original clip, moved for a shake variant."""

    def __init__(self, masks_npz: Path, footage: Footage, grow: int):
        data = np.load(masks_npz)
        self.mog2, self.knn = data["mog2"], data["knn"]
        self.h, self.w = footage.height, footage.width
        self.kernel = cv2.getStructuringElement(cv2.MORPH_ELLIPSE, (2 * grow + 1, 2 * grow + 1)) \
            if grow > 0 else None

    def frame(self, k: int, dx: int = 0, dy: int = 0) -> tuple:
        a = unpack(self.mog2[k], self.h, self.w)
        b = unpack(self.knn[k], self.h, self.w)
        person = a & b
        either = (a | b).astype(np.uint8)
        if self.kernel is not None:
            either = cv2.dilate(either, self.kernel)
        ground = either == 0
        if dx or dy:
            person = shift(person.astype(np.uint8), dx, dy, cv2.BORDER_CONSTANT) > 0
            ground = shift(ground.astype(np.uint8), dx, dy, cv2.BORDER_CONSTANT) > 0
        return person, ground


# --- Qel Matte -------------------------------------------------------------

def run_plugin(args, clip: Path, footage: Footage, out: Path) -> float:
    if out.exists():
        shutil.rmtree(out)
    command = [str(args.qelrender), "--plugin", str(args.plugin), "--frames", str(footage.frames),
               "--out", str(out), "--pattern", "m_%04d.png", "--view", "raw", "--quiet"]
    for p in args.param:
        command += ["--param", p]
    command.append(str(clip))
    t0 = time.monotonic()
    run(command, f"qelrender with {args.plugin.name} on {clip.name}")
    return time.monotonic() - t0


def read_matte(path: Path, footage: Footage) -> np.ndarray:
    picture = cv2.imread(str(path), cv2.IMREAD_UNCHANGED)
    if picture is None:
        fail(f"cannot read {path}")
    if picture.ndim != 3 or picture.shape[2] != 4 or picture.shape[:2] != (footage.height, footage.width):
        fail(f"{path} is not an RGBA picture of the clip's size")
    return picture[:, :, 3] >= 128


# --- scoring ---------------------------------------------------------------

@dataclass
class Counts:
    """Per-frame pixel counts of one method on one variant."""
    matte: list = field(default_factory=list)
    hit: list = field(default_factory=list)      # matte AND person
    person: list = field(default_factory=list)
    on_ground: list = field(default_factory=list)  # matte AND ground


def ratio(a: float, b: float) -> Optional[float]:
    return a / b if b else None


def figures(c: Counts, variant: str, footage: Footage, learn: int, pixels: int,
            ghost: float) -> dict:
    fps = footage.fps
    matte, hit = np.array(c.matte, float), np.array(c.hit, float)
    person, on_ground = np.array(c.person, float), np.array(c.on_ground, float)
    n = len(matte)
    scored = slice(learn, n)
    out = {
        "recall": ratio(hit[scored].sum(), person[scored].sum()),
        "ground_share": ratio(on_ground[scored].sum(), matte[scored].sum()),
        "ghost": ghost,
        "worst_ground": float(on_ground[scored].max() / pixels) if n > learn else None,
        "worst_ground_frame": int(learn + np.argmax(on_ground[scored])) if n > learn else None,
    }
    if variant in LIGHT_STEPS and n > STEP_FRAME:
        after = slice(STEP_FRAME, n)
        empty = np.nonzero((matte[after] < EMPTY_MATTE * pixels) &
                           (person[after] > EMPTY_PERSON * pixels))[0] + STEP_FRAME
        before = slice(max(learn, STEP_FRAME - round(BEFORE_STEP_SECONDS * fps)), STEP_FRAME)
        level = ratio(hit[before].sum(), person[before].sum())
        window = max(1, round(RECOVERY_WINDOW * fps))
        recovery = None
        if level is not None:
            for t in range(STEP_FRAME, n - window + 1):
                r = ratio(hit[t:t + window].sum(), person[t:t + window].sum())
                if r is not None and r >= level - RECOVERY_MARGIN:
                    recovery = (t - STEP_FRAME) / fps
                    break
        soon = slice(STEP_FRAME, min(n, STEP_FRAME + round(AFTER_STEP_SECONDS * fps)))
        worst = int(np.argmax(on_ground[soon]))
        out.update({
            "empty_frames": int(len(empty)),
            "first_empty_frame": int(empty[0]) if len(empty) else None,
            "recall_before_step": level,
            "recovery_seconds": recovery,  # None: not within the clip
            "ground_share_after_step": ratio(on_ground[after].sum(), matte[after].sum()),
            "worst_ground": float(on_ground[soon][worst] / pixels),
            "worst_ground_frame": STEP_FRAME + worst,
        })
    out["frames"] = {"matte": c.matte, "hit": c.hit, "person": c.person, "on_ground": c.on_ground}
    return out


def score_variant(args, footage: Footage, variant: str, stand_in: StandIn, masks: Path,
                  matte_dir: Optional[Path], learn: int) -> dict:
    data = np.load(masks)
    packed = {"mog2": data["mog2"], "knn": data["knn"]}
    offsets = data["offsets"]
    h, w = footage.height, footage.width
    pixels = h * w
    methods = ([] if matte_dir is None else ["qel"]) + ["mog2", "knn"]
    counts = {m: Counts() for m in methods}
    n = footage.frames
    window_start = max(learn, n - round(GHOST_SECONDS * footage.fps))
    on = {m: np.zeros((h, w), np.uint16) for m in methods}
    grounded = np.zeros((h, w), np.uint16)
    truth_person = truth_ground = 0  # scored pixels of the stand-in, for the table's note
    for k in range(n):
        dx, dy = (int(x) for x in offsets[k])
        person, ground = stand_in.frame(k, dx, dy)
        if k >= window_start:
            grounded += ground
        p = int(np.count_nonzero(person))
        if k >= learn:
            truth_person += p
            truth_ground += int(np.count_nonzero(ground))
        for m in methods:
            mask = read_matte(matte_dir / f"m_{k:04d}.png", footage) if m == "qel" \
                else unpack(packed[m][k], h, w)
            c = counts[m]
            c.matte.append(int(np.count_nonzero(mask)))
            c.hit.append(int(np.count_nonzero(mask & person)))
            c.person.append(p)
            c.on_ground.append(int(np.count_nonzero(mask & ground)))
            if k >= window_start:
                on[m] += mask
    length = n - window_start
    result = {}
    for m in methods:
        ghost = None
        if length > 0:
            need = GHOST_SHARE * length
            ghost = float(np.count_nonzero((on[m] >= need) & (grounded >= need)) / pixels)
        result[m] = figures(counts[m], variant, footage, learn, pixels, ghost)
    scored = max(1, n - learn) * pixels
    result["stand_in"] = {"person": truth_person / scored, "ground": truth_ground / scored}
    return result


# --- table -----------------------------------------------------------------

def mark(ok: Optional[bool]) -> str:
    return "" if ok is None else (" ✓" if ok else " ✗")


def pct(x: Optional[float], digits: int = 1) -> str:
    return "-" if x is None else f"{100 * x:.{digits}f}%"


def num(x: Optional[float]) -> str:
    return "-" if x is None else f"{x:.3f}"


def goals(variant: str, f: dict) -> dict:
    """Which of a row's figures have a goal, and whether they meet it."""
    g = {"ghost": None if f["ghost"] is None else f["ghost"] <= GOAL_GHOST}
    if variant == "original":
        g["recall"] = None if f["recall"] is None else f["recall"] >= GOAL_RECALL
        g["ground_share"] = None if f["ground_share"] is None else f["ground_share"] <= GOAL_GROUND_ORIGINAL
    if variant in LIGHT_STEPS and "empty_frames" in f:
        g["empty_frames"] = f["empty_frames"] == 0
        g["recovery_seconds"] = f["recovery_seconds"] is not None and f["recovery_seconds"] <= GOAL_RECOVERY
        s = f["ground_share_after_step"]
        g["ground_share_after_step"] = None if s is None else s <= GOAL_GROUND_STEP
    if variant == GOAL_SHAKE_VARIANT:
        g["ground_share"] = None if f["ground_share"] is None else f["ground_share"] <= GOAL_GROUND_SHAKE
        g["worst_ground"] = f["worst_ground"] <= GOAL_WORST_SHAKE
    return g


METHOD_NAMES = {"qel": "Qel Matte", "mog2": "MOG2", "knn": "KNN"}


def table(results: dict, meta: dict) -> str:
    lines = [
        "| clip | variant | method | recall | ground share | ghost | worst ground "
        "| empty after step | recovery (s) | ground share after step |",
        "|---|---|---|---|---|---|---|---|---|---|",
    ]
    met = total = 0
    for clip, variants in results.items():
        for variant, methods in variants.items():
            for m, f in methods.items():
                if m not in METHOD_NAMES:
                    continue
                g = goals(variant, f)
                if m == "qel":
                    met += sum(1 for v in g.values() if v)
                    total += sum(1 for v in g.values() if v is not None)
                step = "empty_frames" in f
                worst = pct(f["worst_ground"], 2)
                if f["worst_ground_frame"] is not None:
                    worst += f" (fr {f['worst_ground_frame']})"
                rec = "-"
                if step:
                    rec = "never" if f["recovery_seconds"] is None else f"{f['recovery_seconds']:.1f}"
                lines.append(
                    f"| {clip} | {variant} | {METHOD_NAMES[m]} "
                    f"| {num(f['recall'])}{mark(g.get('recall'))} "
                    f"| {pct(f['ground_share'])}{mark(g.get('ground_share'))} "
                    f"| {pct(f['ghost'], 2)}{mark(g.get('ghost'))} "
                    f"| {worst}{mark(g.get('worst_ground'))} "
                    f"| {f['empty_frames'] if step else '-'}{mark(g.get('empty_frames'))} "
                    f"| {rec}{mark(g.get('recovery_seconds'))} "
                    f"| {pct(f.get('ground_share_after_step')) if step else '-'}"
                    f"{mark(g.get('ground_share_after_step'))} |")
    lines += [
        "",
        f"Qel Matte meets {met} of its {total} goals (✓ met, ✗ missed; the goals apply to "
        "Qel Matte, MOG2 and KNN are marked against the same for comparison).",
        "",
        f"Goals: ghost <= {pct(GOAL_GHOST, 1)} of the picture on every variant; on the original "
        f"recall >= {GOAL_RECALL} and ground share <= {pct(GOAL_GROUND_ORIGINAL, 0)}; after a "
        f"light step (frame {STEP_FRAME}) no empty frame, recovery <= {GOAL_RECOVERY:g} s and "
        f"ground share from the step on <= {pct(GOAL_GROUND_STEP, 0)}; under {GOAL_SHAKE_VARIANT} "
        f"ground share <= {pct(GOAL_GROUND_SHAKE, 0)} and worst ground <= "
        f"{pct(GOAL_WORST_SHAKE, 0)} of the picture.",
        "",
        "Stand-in truth on the original, share of the scored picture: " + "; ".join(
            f"{clip} person {pct(v['original']['stand_in']['person'], 1)}, ground "
            f"{pct(v['original']['stand_in']['ground'], 1)}"
            for clip, v in results.items() if "original" in v) + ".",
        "",
        "Stand-in truth (no real truth exists): person = MOG2 and KNN both foreground on the "
        f"original clip; ground = neither, after their union grew by {meta['grow']} px; the "
        "rest counts as neither. MOG2 and KNN are therefore not independent of it: on the "
        "original their recall is 1 by construction. "
        f"Scored from {meta['learn_seconds']:g} s on. Recall = |matte AND person| / |person|; "
        "ground share = |matte AND ground| / |matte|, over all scored frames; ghost = share of "
        f"the picture on in >= {GHOST_SHARE:.0%} of the scored frames of the last "
        f"{GHOST_SECONDS:g} s and ground in >= {GHOST_SHARE:.0%} of them (so a person standing "
        "still is no ghost); worst ground = the largest share of the picture one frame has on "
        f"ground (light steps: in the {AFTER_STEP_SECONDS:g} s after the step). Empty after "
        f"step = frames from the step on with matte < {pct(EMPTY_MATTE)} of the picture while "
        f"person > {pct(EMPTY_PERSON)}; recovery = seconds from the step to the first "
        f"{RECOVERY_WINDOW:g} s window whose recall is within {RECOVERY_MARGIN} of the recall "
        f"over the {BEFORE_STEP_SECONDS:g} s before the step. Qel Matte: person = alpha >= 128 "
        "of qelrender --view raw" + (f" with {' '.join(meta['params'])}" if meta["params"] else "")
        + "; MOG2 and KNN with OpenCV's defaults, foreground = 255 (shadows 127 left out).",
    ]
    return "\n".join(lines) + "\n"


# --- main ------------------------------------------------------------------

def parse_list(text: str, known: list, what: str, parser) -> list:
    items = [x.strip() for x in text.split(",") if x.strip()]
    bad = [x for x in items if x not in known]
    if bad or not items:
        parser.error(f"{what} takes a comma-separated list of {', '.join(known)}")
    return [x for x in known if x in items]


def main() -> int:
    parser = make_parser(__doc__, epilog=True)
    add_plugin_arguments(parser)
    parser.add_argument("--peers-only", action="store_true",
                        help="score MOG2 and KNN alone, without the plugin")
    parser.add_argument("--clips", default="vtest,tree",
                        help=f"clips to run, of {','.join(CLIPS)} (default: both)")
    parser.add_argument("--variants", default=",".join(VARIANTS),
                        help=f"variants to run, of {','.join(VARIANTS)} (default: all)")
    parser.add_argument("--frames", type=int, default=None,
                        help="use only the first N frames of each clip (default: all)")
    parser.add_argument("--learn-seconds", type=float, default=3.0,
                        help="seconds at the start left out of every figure (default 3)")
    parser.add_argument("--grow", type=int, default=5,
                        help="px the stand-in's foreground grows by before ground is taken (default 5)")
    parser.add_argument("--cache", type=Path, default=None,
                        help="folder for the package, the footage, the variants and their masks "
                             "(default: BUILD/quality-cache)")
    parser.add_argument("--out", type=Path, default=None,
                        help="the table (default: BUILD/matte_real.md; the JSON beside it)")
    parser.add_argument("--keep", type=Path, default=None, metavar="DIR",
                        help="keep the mattes of Qel Matte in DIR/<clip>-<variant>/m_NNNN.png")
    args = parser.parse_args()

    clips = parse_list(args.clips, list(CLIPS), "--clips", parser)
    variants = parse_list(args.variants, VARIANTS, "--variants", parser)
    if args.frames is not None and not 2 <= args.frames <= 100000:
        parser.error("--frames takes 2 to 100000")
    if args.learn_seconds < 0 or args.grow < 0:
        parser.error("--learn-seconds and --grow take 0 or more")

    args.qelrender = args.build / "qelrender"
    if args.peers_only:
        args.plugin = None
    else:
        require_tool(args.build, "qelrender")
        args.plugin = plugin_path(args)
    if shutil.which("ffmpeg") is None:
        fail("ffmpeg is missing (scripts/install-deps.sh installs it)")
    cache = (args.cache or args.build / "quality-cache").resolve()
    out_md = args.out or args.build / "matte_real.md"
    out_json = out_md.with_suffix(".json")

    started = time.monotonic()
    paths = fetch_footage(cache, clips)
    results, timing = {}, {}
    scratch = Path(tempfile.mkdtemp(prefix="matte_real_"))
    try:
        for name in clips:
            footage = open_footage(name, paths[name], args.frames)
            learn = round(args.learn_seconds * footage.fps)
            if learn >= footage.frames:
                fail(f"{name}: --learn-seconds leaves none of its {footage.frames} frames to score")
            _, original_masks = make_variant(cache, footage, "original")
            stand_in = StandIn(original_masks, footage, args.grow)
            results[name] = {}
            for variant in variants:
                t0 = time.monotonic()
                clip, masks = make_variant(cache, footage, variant)
                made = time.monotonic() - t0
                matte_dir, render = None, 0.0
                if args.plugin is not None:
                    base = args.keep if args.keep is not None else scratch
                    matte_dir = base / f"{name}-{variant}"
                    render = run_plugin(args, clip, footage, matte_dir)
                t1 = time.monotonic()
                results[name][variant] = score_variant(args, footage, variant, stand_in, masks,
                                                       matte_dir, learn)
                scoring = time.monotonic() - t1
                if args.keep is None and matte_dir is not None:
                    shutil.rmtree(matte_dir, ignore_errors=True)
                timing[f"{name}-{variant}"] = {"variant": made, "qelrender": render,
                                               "scoring": scoring}
                row = results[name][variant]
                summary = ", ".join(
                    f"{METHOD_NAMES[m]} recall {num(f['recall'])} ground {pct(f['ground_share'])}"
                    for m, f in row.items() if m in METHOD_NAMES)
                note(f"{name} {variant}: {summary} (variant {made:.0f} s, qelrender "
                     f"{render:.0f} s, scoring {scoring:.0f} s)")
    finally:
        shutil.rmtree(scratch, ignore_errors=True)

    meta = {"learn_seconds": args.learn_seconds, "grow": args.grow, "params": args.param,
            "frames": args.frames, "plugin": None if args.plugin is None else str(args.plugin),
            "opencv": cv2.__version__, "seconds": time.monotonic() - started, "timing": timing}
    text = table(results, meta)
    print(text, end="")
    out_md.parent.mkdir(parents=True, exist_ok=True)
    out_md.write_text(text)
    out_json.write_text(json.dumps({"meta": meta, "results": results}, indent=1))
    note(f"done in {time.monotonic() - started:.0f} s; table in {out_md}, figures in {out_json}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
