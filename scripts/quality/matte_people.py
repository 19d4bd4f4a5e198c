#!/usr/bin/python3
"""Scores Qel Matte's "Method" options (the background model, the person model
and both) on photographs of real people, whose outlines were traced by hand,
and prints the table as Markdown.

The pictures come from Debian packages (opencv-doc's examples and
python3-skimage's data), fetched with apt-get download and unpacked with
dpkg-deb -x into the cache folder. Each one has a file in people/ beside this
script: the package, the path in it, the picture's size and SHA-256 (checked
on every fetch), a line on what it shows and its licence, and the person's
outline as polygons in the picture's own pixel coordinates, traced by hand
along the body, the head, the hair and the arms (things held, a helmet, a
tripod, a ball, are not the person). The truth mask is those polygons filled
(cv2.fillPoly) at the size the picture is fed at.

The cases, each a clip of PNG frames that qelrender hosts the plugin on (the
matte is the alpha of its output), once per Method:
  still    each person picture (640 wide) held for 3 s at 30 fps; the IoU of
           the last second. A photograph has no empty stage: the background
           model can only find what differs from the first frames, and the
           person is there from the first frame on.
  nobody   a picture with nobody in it, as "still": the truth is empty, and
           the figure is the share of the picture that the matte marks (false
           positives) instead of the IoU.
  hold     a person picture (320 wide) held for 60 s: the IoU at 2, 10, 30
           and 60 s (each over the half second that ends there). The person
           is there from the first frame and never moves: to the background
           model they are stage, as a face on a poster would be.
  enter    a performer who comes onto an empty stage and freezes: the nobody
           picture (320 wide) for 2 s, then the hold picture's person (inside
           their traced outline) pasted onto it, held until 60 s; the IoU at
           4, 10, 30 and 60 s. The background model alone takes the frozen
           performer into the background after the Adapt time; "Both" should
           keep them.
  pan      a 640x480 window moving at a steady speed across a person picture
           scaled to 960x720 (the camera moves; the truth moves with it); the
           IoU of every frame after the first second.
Every frame carries seeded Gaussian noise of its own (sigma 2 levels), as a
camera's picture does. The 60 s clip draws its frames from a pool of 90 noisy
copies (symbolic links in a fixed order), so that its cache stays small.

A pixel is "person" where the matte is at least 128. The IoU of a case is
taken over all pixels of its scored frames together. For comparison,
cv2.createBackgroundSubtractorMOG2(detectShadows=True, default history) runs
on the same frames (foreground is 255; shadows, 127, count as background).

Pictures and frames are kept in the cache folder (--cache, default
BUILD/quality-cache/people); nothing large is committed. The plugin
and qelrender are copied to a temporary folder first, so that a rebuild during
the run does not change what is measured.

--keep DIR writes, per case, the last frame, the truth outline on it and each
Method's matte side by side. --sheet FILE writes a small picture for reading
at a glance: for each person picture, the picture with its traced outline and
each Method's last matte. docs/matte-people-sheet.png is made so, from the
still pictures alone (about 3 minutes):
    /usr/bin/python3 scripts/quality/matte_people.py --cases still \
        --sheet docs/matte-people-sheet.png

Run with Debian's Python, which has python3-opencv and python3-numpy:
    /usr/bin/python3 scripts/quality/matte_people.py [--build build] [--methods Both]

Exit status: 0 success, 1 usage error, 2 a tool, the plugin, a package or a
file is missing or failed.
"""

import concurrent.futures
import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass, field
from pathlib import Path
from typing import Optional

try:
    import cv2
    import numpy as np
except ImportError as e:  # a Python without Debian's packages
    sys.exit(f"matte_people: {e}; run with /usr/bin/python3 "
             "(python3-opencv and python3-numpy from scripts/install-deps.sh)")

sys.dont_write_bytecode = True  # no __pycache__ left in the source tree
sys.path.insert(0, str(Path(__file__).resolve().parent))
from quality_common import (IoU, add_plugin_arguments, copy_tools, fail, file_digest,  # noqa: E402
                            make_parser, plugin_path, require_tool, run)

FPS = 30
NOISE_SIGMA = 2.0
METHODS = ["Background", "Person Model", "Both"]
CASES = ["still", "nobody", "hold", "enter", "pan"]
PEOPLE_DIR = Path(__file__).resolve().parent / "people"
# Bump when the way frames are made changes: the cached clips are made anew.
FRAMES_VERSION = 1

STILL_PICTURES = ["messi", "basketball", "astronaut", "camera"]
STILL_WIDTH = 640
STILL_SECONDS = 3.0
STILL_SCORED_SECONDS = 1.0
NOBODY_PICTURE = "building"
HOLD_PICTURE = "messi"
HOLD_WIDTH = 320
HOLD_SECONDS = 60
HOLD_AT = [2, 10, 30, 60]  # seconds
HOLD_WINDOW = 15  # frames ending at each of those
HOLD_POOL = 90  # distinct noisy frames behind the 60 s clip
ENTER_SECONDS = 2  # the empty stage before the performer comes in
ENTER_AT = [4, 10, 30, 60]  # seconds
PAN_PICTURE = "basketball"
PAN_CANVAS = (960, 720)
PAN_WINDOW = (640, 480)
PAN_FROM = (0, 240)  # the window's top left corner on the canvas, first frame
PAN_TO = (320, 0)  # and last frame
PAN_SECONDS = 5.0
PAN_SKIP_SECONDS = 1.0


def write_png(path: Path, picture: np.ndarray) -> None:
    if not cv2.imwrite(str(path), picture):
        fail(f"cannot write {path}")


# --- Pictures and their truth ----------------------------------------------------

@dataclass
class Picture:
    name: str
    what: str
    package: str
    path: str
    size: tuple
    sha256: str
    polygons: list
    file: Optional[Path] = None  # the fetched picture, in the cache
    image: Optional[np.ndarray] = field(default=None, repr=False)

    @staticmethod
    def load(name: str) -> "Picture":
        source = PEOPLE_DIR / f"{name}.json"
        try:
            d = json.loads(source.read_text())
            p = Picture(d["name"], d["what"], d["package"], d["path"], tuple(d["size"]), d["sha256"],
                        d["polygons"])
        except (OSError, ValueError, KeyError, TypeError) as e:
            fail(f"cannot read {source}: {e}")
        for poly in p.polygons:
            if len(poly) < 3 or any(len(q) != 2 for q in poly):
                fail(f"{source}: a polygon needs 3 or more [x, y] points")
        return p

    def scaled(self, width: int, height: int) -> np.ndarray:
        """The picture resized to width x height, BGR."""
        interpolation = cv2.INTER_AREA if width < self.size[0] else cv2.INTER_CUBIC
        return cv2.resize(self.image, (width, height), interpolation=interpolation)

    def truth(self, width: int, height: int) -> np.ndarray:
        """The traced outline filled at width x height (bool)."""
        mask = np.zeros((height, width), np.uint8)
        if self.polygons:
            shift = 4  # sub-pixel vertices
            sx, sy = width / self.size[0], height / self.size[1]
            polys = [np.round(np.array(poly, np.float64) * [sx, sy] * (1 << shift)).astype(np.int32)
                     for poly in self.polygons]
            cv2.fillPoly(mask, polys, 255, lineType=cv2.LINE_8, shift=shift)
        return mask > 0

    def outline(self, picture: np.ndarray, colour=(0, 255, 0), thickness: int = 1) -> np.ndarray:
        """The traced outline drawn on a picture of any size."""
        out = picture.copy()
        if out.ndim == 2:
            out = cv2.cvtColor(out, cv2.COLOR_GRAY2BGR)
        h, w = out.shape[:2]
        sx, sy = w / self.size[0], h / self.size[1]
        shift = 4
        polys = [np.round(np.array(poly, np.float64) * [sx, sy] * (1 << shift)).astype(np.int32)
                 for poly in self.polygons]
        cv2.polylines(out, polys, True, colour, thickness, cv2.LINE_AA, shift=shift)
        return out


def fetch_pictures(pictures: list, cache: Path) -> None:
    """Each picture, as it is in its package, in CACHE/pictures; checked
    against its SHA-256 whether fetched now or before."""
    folder = cache / "pictures"
    folder.mkdir(parents=True, exist_ok=True)
    for p in pictures:
        p.file = folder / f"{p.name}{Path(p.path).suffix}"
    missing = [p for p in pictures if not p.file.is_file() or file_digest(p.file) != p.sha256]
    for package in dict.fromkeys(p.package for p in missing):
        scratch = Path(tempfile.mkdtemp(prefix="deb-", dir=folder))
        try:
            print(f"matte_people: fetching {package} for its pictures", file=sys.stderr)
            download = ["apt-get", "download", package]
            if subprocess.run(download, cwd=scratch, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL).returncode != 0:
                run(["apt-get", "update"], "apt-get update")
                run(download, f"apt-get download {package}", cwd=scratch)
            debs = sorted(scratch.glob(f"{package}_*.deb"))
            if not debs:
                fail(f"apt-get download {package} left no package")
            run(["dpkg-deb", "-x", str(debs[0]), str(scratch / "x")], f"dpkg-deb -x {package}")
            for p in missing:
                if p.package != package:
                    continue
                found = scratch / "x" / p.path
                if not found.is_file():
                    fail(f"{debs[0].name} has no {p.path}")
                digest = file_digest(found)
                if digest != p.sha256:
                    fail(f"{p.path} in {debs[0].name} is not the picture that was traced "
                         f"(SHA-256 {digest}, traced {p.sha256})")
                part = p.file.with_name(p.file.name + f".{os.getpid()}")
                shutil.copyfile(found, part)
                os.replace(part, p.file)  # whole or not at all
        finally:
            shutil.rmtree(scratch, ignore_errors=True)
    for p in pictures:
        p.image = cv2.imread(str(p.file), cv2.IMREAD_COLOR)
        if p.image is None:
            fail(f"cannot read {p.file}")
        if (p.image.shape[1], p.image.shape[0]) != tuple(p.size):
            fail(f"{p.file} is {p.image.shape[1]}x{p.image.shape[0]}, traced at {p.size[0]}x{p.size[1]}")


# --- Clips ----------------------------------------------------------------------

def noisy(picture: np.ndarray, seed: int) -> np.ndarray:
    rng = np.random.default_rng(seed)
    return np.clip(picture.astype(np.float32) + rng.normal(0.0, NOISE_SIGMA, picture.shape),
                   0, 255).astype(np.uint8)


@dataclass
class Clip:
    name: str
    case: str
    picture: Picture
    width: int
    height: int
    frames: int
    scored: list  # (label, first frame, end frame) of each figure
    empty_truth: bool = False
    stage: Optional[Picture] = None  # "enter": the picture the person is pasted onto

    def key(self) -> str:
        d = {"version": FRAMES_VERSION, "case": self.case, "picture": self.picture.sha256,
             "size": [self.width, self.height], "frames": self.frames, "noise": NOISE_SIGMA,
             "opencv": cv2.__version__}
        if self.case == "pan":
            d["pan"] = [PAN_CANVAS, PAN_WINDOW, PAN_FROM, PAN_TO]
        if self.stage is not None:
            d["stage"] = [self.stage.sha256, ENTER_SECONDS]
        return hashlib.sha256(json.dumps(d, sort_keys=True).encode()).hexdigest()[:16]

    def window(self, k: int) -> tuple:
        """The pan window's top left corner on the canvas at frame k."""
        t = k / max(1, self.frames - 1)
        return (round(PAN_FROM[0] + (PAN_TO[0] - PAN_FROM[0]) * t),
                round(PAN_FROM[1] + (PAN_TO[1] - PAN_FROM[1]) * t))

    def entered(self, k: int) -> bool:
        return self.case != "enter" or k >= ENTER_SECONDS * FPS

    def truth(self, k: int, cache: dict) -> np.ndarray:
        if not self.entered(k):
            return np.zeros((self.height, self.width), dtype=bool)
        if self.case != "pan":
            if "still" not in cache:
                cache["still"] = self.picture.truth(self.width, self.height)
            return cache["still"]
        if "canvas" not in cache:
            cache["canvas"] = self.picture.truth(*PAN_CANVAS)
        x, y = self.window(k)
        return cache["canvas"][y:y + self.height, x:x + self.width]

    def frame_picture(self, k: int, cache: dict) -> np.ndarray:
        """The clean (noise-free) frame k."""
        if self.case == "enter":
            if "stage" not in cache:
                stage = self.stage.scaled(self.width, self.height)
                person = self.truth(ENTER_SECONDS * FPS, cache)
                cache["stage"] = stage
                cache["performer"] = np.where(person[:, :, None],
                                              self.picture.scaled(self.width, self.height), stage)
            return cache["performer" if self.entered(k) else "stage"]
        if self.case != "pan":
            if "clean" not in cache:
                cache["clean"] = self.picture.scaled(self.width, self.height)
            return cache["clean"]
        if "canvas_picture" not in cache:
            cache["canvas_picture"] = self.picture.scaled(*PAN_CANVAS)
        x, y = self.window(k)
        return cache["canvas_picture"][y:y + self.height, x:x + self.width]

    def make(self, root: Path) -> Path:
        folder = root / "clips" / f"{self.name}-{self.key()}"
        if (folder / "done").is_file():
            return folder
        for old in folder.parent.glob(f"{self.name}-*"):  # one version of a clip is kept
            if len(old.name) == len(folder.name):
                shutil.rmtree(old, ignore_errors=True)
        part = folder.with_name(folder.name + f".part{os.getpid()}")
        shutil.rmtree(part, ignore_errors=True)
        part.mkdir(parents=True)
        t0 = time.monotonic()
        cache = {}
        seed = int(self.key(), 16) & 0xFFFFFFF
        if self.case in ("hold", "enter"):
            # Pools of noisy frames (the stage's and the performer's for
            # "enter"), linked in a fixed order.
            pool = min(HOLD_POOL, self.frames)
            for kind in ("a", "b") if self.case == "enter" else ("a",):
                first = 0 if kind == "a" else ENTER_SECONDS * FPS
                for j in range(pool):
                    write_png(part / f"pool_{kind}{j:03d}.png",
                              noisy(self.frame_picture(first + j, cache), seed + j + (0 if kind == "a" else pool)))
            for k in range(self.frames):
                kind = "b" if self.case == "enter" and self.entered(k) else "a"
                os.symlink(f"pool_{kind}{k % pool:03d}.png", part / f"frame_{k:05d}.png")
        else:
            for k in range(self.frames):
                write_png(part / f"frame_{k:05d}.png", noisy(self.frame_picture(k, cache), seed + k))
        (part / "done").write_text(json.dumps({"frames": self.frames}) + "\n")
        try:
            os.replace(part, folder)
        except OSError:  # another run made it meanwhile
            shutil.rmtree(part, ignore_errors=True)
        print(f"{self.name}: {self.frames} frames made in {time.monotonic() - t0:.1f} s", file=sys.stderr)
        return folder


def build_clips(cases: list, pictures: dict) -> list:
    clips = []
    sc = round(STILL_SECONDS * FPS)
    scored_from = sc - round(STILL_SCORED_SECONDS * FPS)

    def even(v: float) -> int:
        return max(2, int(round(v / 2)) * 2)

    if "still" in cases:
        for name in STILL_PICTURES:
            p = pictures[name]
            h = even(STILL_WIDTH * p.size[1] / p.size[0])
            clips.append(Clip(name, "still", p, STILL_WIDTH, h, sc, [("", scored_from, sc)]))
    if "nobody" in cases:
        p = pictures[NOBODY_PICTURE]
        h = even(STILL_WIDTH * p.size[1] / p.size[0])
        clips.append(Clip(f"nobody-{p.name}", "nobody", p, STILL_WIDTH, h, sc, [("", scored_from, sc)],
                          empty_truth=True))
    if "hold" in cases:
        p = pictures[HOLD_PICTURE]
        h = even(HOLD_WIDTH * p.size[1] / p.size[0])
        n = HOLD_SECONDS * FPS
        clips.append(Clip(f"hold-{p.name}", "hold", p, HOLD_WIDTH, h, n,
                          [(f"{s} s", s * FPS - HOLD_WINDOW, s * FPS) for s in HOLD_AT]))
    if "enter" in cases:
        p = pictures[HOLD_PICTURE]
        h = even(HOLD_WIDTH * p.size[1] / p.size[0])
        n = HOLD_SECONDS * FPS
        clips.append(Clip(f"enter-{p.name}", "enter", p, HOLD_WIDTH, h, n,
                          [(f"{s} s", s * FPS - HOLD_WINDOW, s * FPS) for s in ENTER_AT],
                          stage=pictures[NOBODY_PICTURE]))
    if "pan" in cases:
        p = pictures[PAN_PICTURE]
        n = round(PAN_SECONDS * FPS)
        clips.append(Clip(f"pan-{p.name}", "pan", p, PAN_WINDOW[0], PAN_WINDOW[1], n,
                          [("", round(PAN_SKIP_SECONDS * FPS), n)]))
    return clips


# --- Scores ---------------------------------------------------------------------

@dataclass
class Score(IoU):
    marked: int = 0  # pixels the matte marks
    pixels: int = 0

    def add(self, mask: np.ndarray, truth: np.ndarray) -> None:
        self.add_pixels(mask, truth)
        self.marked += int(np.count_nonzero(mask))
        self.pixels += mask.size

    @property
    def marked_share(self) -> float:
        return self.marked / self.pixels if self.pixels else 0.0


def score_frames(clip: Clip, masks, truth_cache: dict) -> list:
    """One Score per scored span; masks(k) gives the person mask of frame k."""
    scores = []
    for _, first, end in clip.scored:
        s = Score()
        for k in range(first, end):
            s.add(masks(k), clip.truth(k, truth_cache))
        scores.append(s)
    return scores


def mog2(clip: Clip, folder: Path) -> tuple:
    """MOG2's scores on the clip and its last mask, kept in the clip's folder."""
    path = folder / f"mog2-opencv{cv2.__version__}.json"
    last_path = folder / f"mog2-last-opencv{cv2.__version__}.png"
    if path.is_file() and last_path.is_file():
        d = json.loads(path.read_text())
        return [Score(**s) for s in d], cv2.imread(str(last_path), cv2.IMREAD_GRAYSCALE) == 255
    subtractor = cv2.createBackgroundSubtractorMOG2(detectShadows=True)
    wanted = {k for _, first, end in clip.scored for k in range(first, end)}
    masks = {}
    foreground = None
    for k in range(clip.frames):
        frame = cv2.imread(str(folder / f"frame_{k:05d}.png"), cv2.IMREAD_COLOR)
        if frame is None:
            fail(f"cannot read frame {k} of {clip.name}")
        foreground = subtractor.apply(frame)
        if k in wanted:
            masks[k] = foreground == 255
    scores = score_frames(clip, lambda k: masks[k], {})
    path.write_text(json.dumps([s.__dict__ for s in scores]) + "\n")
    write_png(last_path, foreground)
    return scores, foreground == 255


def render(clip: Clip, folder: Path, method: str, out: Path, args, fps: int = FPS,
           frames: Optional[int] = None) -> float:
    """qelrender on folder/frame_*.png (the clip's frames, or as many as given
    at another rate)."""
    command = [str(args.qelrender), "--plugin", str(args.plugin_copy), "--param", f"Method={method}",
               "--size", f"{clip.width}x{clip.height}", "--fps", str(fps),
               "--frames", str(clip.frames if frames is None else frames),
               "--out", str(out), "--pattern", "m_%05d.png", "--view", "raw", "--quiet"]
    for p in args.param:
        command += ["--param", p]
    command.append(str(folder / "frame_*.png"))  # qelrender expands it, in sorted order
    t0 = time.monotonic()
    run(["nice"] + command, f"qelrender ({method}) on {clip.name}")
    return time.monotonic() - t0


def read_matte(path: Path, clip: Clip) -> np.ndarray:
    out = cv2.imread(str(path), cv2.IMREAD_UNCHANGED)
    if out is None or out.ndim != 3 or out.shape[2] != 4 or out.shape[:2] != (clip.height, clip.width):
        fail(f"{path} is missing or not an RGBA picture of {clip.width}x{clip.height}")
    return out[:, :, 3] >= 128


def score_method(clip: Clip, folder: Path, method: str, work: Path, args) -> tuple:
    out = work / f"{clip.name}-{method.replace(' ', '_')}"
    shutil.rmtree(out, ignore_errors=True)
    seconds = render(clip, folder, method, out, args)
    cache = {}
    scores = score_frames(clip, lambda k: read_matte(out / f"m_{k:05d}.png", clip), cache)
    last = read_matte(out / f"m_{clip.frames - 1:05d}.png", clip)
    shutil.rmtree(out, ignore_errors=True)
    return scores, last, seconds


# --- Pictures to look at --------------------------------------------------------

def mask_picture(mask: np.ndarray) -> np.ndarray:
    return cv2.cvtColor(mask.astype(np.uint8) * 255, cv2.COLOR_GRAY2BGR)


def label(picture: np.ndarray, text: str) -> np.ndarray:
    out = picture.copy()
    scale = min(1.0, max(0.35, out.shape[1] / 400))
    for colour, thickness in (((0, 0, 0), 3), ((0, 255, 255), 1)):
        cv2.putText(out, text, (3, int(24 * scale) + 1), cv2.FONT_HERSHEY_SIMPLEX, scale, colour,
                    thickness, cv2.LINE_AA)
    return out


def truth_overlay(clip: Clip, k: int, mask: Optional[np.ndarray] = None) -> np.ndarray:
    """Frame k (clean) with the truth's outline; a mask drawn in grey over it."""
    picture = clip.frame_picture(k, {}).copy()
    if mask is not None:
        picture = mask_picture(mask)
    truth = clip.truth(k, {}).astype(np.uint8)
    contours, _ = cv2.findContours(truth, cv2.RETR_LIST, cv2.CHAIN_APPROX_NONE)
    cv2.drawContours(picture, contours, -1, (0, 255, 0), 1, cv2.LINE_AA)
    return picture


def keep_pictures(clip: Clip, lasts: dict, keep: Path) -> None:
    keep.mkdir(parents=True, exist_ok=True)
    k = clip.frames - 1
    panels = [label(truth_overlay(clip, k), "picture + truth")]
    for name, mask in lasts.items():
        panels.append(label(truth_overlay(clip, k, mask), name))
    write_png(keep / f"{clip.name}.png", np.hstack(panels))


def sheet(rows: list, path: Path, width: int = 150) -> None:
    """For each person picture, a row: the picture with its outline, then each
    Method's last matte with the outline and its IoU."""
    lines = []
    for clip, lasts, scores in rows:
        k = clip.frames - 1
        h = int(round(clip.height * width / clip.width))
        panels = [label(cv2.resize(truth_overlay(clip, k), (width, h), interpolation=cv2.INTER_AREA),
                        clip.name)]
        for name, mask in lasts.items():
            small = cv2.resize(truth_overlay(clip, k, mask), (width, h), interpolation=cv2.INTER_AREA)
            panels.append(label(small, f"{name} {scores[name][0].iou:.2f}"))
        lines.append(np.hstack(panels))
    full = max(line.shape[1] for line in lines)
    lines = [cv2.copyMakeBorder(line, 0, 2, 0, full - line.shape[1], cv2.BORDER_CONSTANT, value=(255, 255, 255))
             for line in lines]
    path.parent.mkdir(parents=True, exist_ok=True)
    if not cv2.imwrite(str(path), np.vstack(lines), [cv2.IMWRITE_PNG_COMPRESSION, 9]):
        fail(f"cannot write {path}")


# --- The table ------------------------------------------------------------------

def table(results: list, methods: list, with_mog2: bool) -> str:
    columns = methods + (["MOG2"] if with_mog2 else [])
    lines = ["| case | picture | size, frames (scored) | " + " | ".join(columns) + " |",
             "|---|---|---|" + "---|" * len(columns)]
    still_rows = [scores for clip, scores in results if clip.case == "still"]
    for i, (clip, scores) in enumerate(results):
        for j, (what, first, end) in enumerate(clip.scored):
            case = clip.case if not what else f"{clip.case} {what}"
            cells = []
            for c in columns:
                s = scores.get(c)
                if s is None:
                    cells.append("-")
                elif clip.empty_truth:
                    cells.append(f"FP {s[j].marked_share:.1%}")
                else:
                    cells.append(f"{s[j].iou:.3f}")
            span = f"{clip.width}x{clip.height}, {clip.frames} ({first}-{end - 1})"
            lines.append(f"| {case} | {clip.picture.name} | {span} | " + " | ".join(cells) + " |")
        last_still = clip.case == "still" and (i + 1 == len(results) or results[i + 1][0].case != "still")
        if last_still and len(still_rows) > 1:
            cells = [f"{sum(s[c][0].iou for s in still_rows) / len(still_rows):.3f}" for c in columns]
            lines.append(f"| still, mean | {len(still_rows)} pictures | | " + " | ".join(cells) + " |")
    lines.append("")
    lines.append(f"IoU over all pixels of the scored frames (at {FPS} fps); person = matte alpha >= 128. "
                 "\"FP\": the share of the picture the matte marks where there is nobody. "
                 + (f"MOG2: OpenCV {cv2.__version__}, default history, detectShadows, foreground = 255. "
                    if with_mog2 else "")
                 + "Truth: outlines traced by hand (scripts/quality/people/).")
    return "\n".join(lines) + "\n"


def prepare_plugin(args, scratch: Path) -> None:
    """Copies qelrender and the plugin to scratch (the build may be remade
    while this runs) and checks that the plugin has a Method parameter."""
    require_tool(args.build, "qelrender")
    plugin = plugin_path(args)
    args.qelrender, args.plugin_copy = copy_tools(scratch, args.build / "qelrender", plugin)
    listing = run([str(args.qelrender), "--plugin", str(args.plugin_copy), "--list-params"],
                  "qelrender --list-params")
    if not any(line.split()[1:2] == ["Method"] for line in listing.splitlines()):
        fail(f"{plugin} has no Method parameter")


def pictures_for(cases: list) -> dict:
    """The pictures the cases need, loaded with their outlines (not fetched yet)."""
    names = set()
    if "still" in cases:
        names |= set(STILL_PICTURES)
    if "nobody" in cases:
        names.add(NOBODY_PICTURE)
    if "hold" in cases or "enter" in cases:
        names.add(HOLD_PICTURE)
    if "enter" in cases:
        names.add(NOBODY_PICTURE)
    if "pan" in cases:
        names.add(PAN_PICTURE)
    return {n: Picture.load(n) for n in sorted(names)}


def main() -> int:
    parser = make_parser(__doc__)
    add_plugin_arguments(parser)
    parser.add_argument("--methods", default=",".join(METHODS), metavar="NAME,...",
                        help=f"the Method options to score (default: {','.join(METHODS)})")
    parser.add_argument("--cases", default=",".join(CASES), metavar="NAME,...",
                        help=f"the cases to run (default: {','.join(CASES)})")
    parser.add_argument("--no-mog2", action="store_true", help="leave MOG2 out")
    parser.add_argument("--jobs", type=int, default=2,
                        help="qelrender runs at once (default 2: the Methods of a case side by side)")
    parser.add_argument("--cache", type=Path, default=None,
                        help="where pictures and frames are kept (default: BUILD/quality-cache/people)")
    parser.add_argument("--keep", type=Path, default=None, metavar="DIR",
                        help="write each case's last frame with its truth and each Method's matte to DIR")
    parser.add_argument("--sheet", type=Path, default=None, metavar="FILE.png",
                        help="write a small sheet of the still person pictures: picture and outline, "
                             "then each Method's matte")
    parser.add_argument("--out", type=Path, default=None,
                        help="where to write the table (default: BUILD/matte_people.md; the figures "
                             "go beside it as .json)")
    args = parser.parse_args()

    methods = [m.strip() for m in args.methods.split(",") if m.strip()]
    unknown = [m for m in methods if m not in METHODS]
    if unknown:
        parser.error(f"unknown methods {', '.join(unknown)} (choose from {', '.join(METHODS)})")
    cases = [c.strip() for c in args.cases.split(",") if c.strip()]
    unknown = [c for c in cases if c not in CASES]
    if unknown or not cases:
        parser.error(f"unknown cases {', '.join(unknown)} (choose from {', '.join(CASES)})")
    if not methods and args.no_mog2:
        parser.error("nothing to score: no methods and --no-mog2")
    if not 1 <= args.jobs <= 2:
        parser.error("--jobs takes 1 or 2 (the machine has 2 cores)")
    if args.sheet is not None and "still" not in cases:
        parser.error("--sheet needs the still case")

    scratch = Path(tempfile.mkdtemp(prefix="matte_people_"))
    try:
        if methods:
            prepare_plugin(args, scratch)
        args.cache = (args.cache or args.build / "quality-cache" / "people").resolve()

        pictures = pictures_for(cases)
        fetch_pictures(list(pictures.values()), args.cache)
        clips = build_clips(cases, pictures)

        started = time.monotonic()
        results, sheet_rows, seconds = [], [], {}
        pool = concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs)
        for clip in clips:
            t0 = time.monotonic()
            folder = clip.make(args.cache)
            jobs = {m: pool.submit(score_method, clip, folder, m, scratch, args) for m in methods}
            scores, lasts = {}, {}
            for m, job in jobs.items():
                scores[m], lasts[m], seconds[f"{clip.name} {m}"] = job.result()
            if not args.no_mog2:
                scores["MOG2"], lasts["MOG2"] = mog2(clip, folder)
            results.append((clip, scores))
            if args.keep is not None:
                keep_pictures(clip, lasts, args.keep)
            if clip.case == "still":
                sheet_rows.append((clip, {m: lasts[m] for m in methods} or lasts, scores))
            print(f"{clip.name}: " + ", ".join(
                f"{m} " + (f"FP {s[-1].marked_share:.1%}" if clip.empty_truth else f"{s[-1].iou:.3f}")
                for m, s in scores.items()) + f" ({time.monotonic() - t0:.0f} s)", file=sys.stderr)
        pool.shutdown()
        total = time.monotonic() - started
    finally:
        shutil.rmtree(scratch, ignore_errors=True)

    text = table(results, methods, not args.no_mog2)
    print(text, end="")
    out = args.out or args.build / "matte_people.md"
    out.parent.mkdir(parents=True, exist_ok=True)
    out.write_text(text)
    figures = {
        "methods": methods, "params": args.param, "fps": FPS, "seconds": round(total, 1),
        "opencv": cv2.__version__,
        "cases": [{
            "clip": clip.name, "case": clip.case, "picture": clip.picture.name,
            "size": [clip.width, clip.height], "frames": clip.frames,
            "scores": {m: [{"span": what or "all", "frames": [first, end - 1], "iou": round(s[j].iou, 5),
                            "marked_share": round(s[j].marked_share, 5)}
                           for j, (what, first, end) in enumerate(clip.scored)] for m, s in scores.items()},
        } for clip, scores in results],
        "qelrender_seconds": {k: round(v, 1) for k, v in seconds.items()},
    }
    out.with_suffix(".json").write_text(json.dumps(figures, indent=1) + "\n")
    if args.sheet is not None:
        sheet(sheet_rows, args.sheet)
    print(f"matte_people: {len(results)} clips in {total:.0f} s, table in {out}"
          + (f", sheet in {args.sheet}" if args.sheet else ""), file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
