#!/usr/bin/python3
"""Measures each of Qel Matte's Methods (Background, Person Model, Both) and
OpenCV's MOG2 on shots that are not a still camera watching an empty stage,
prints the tables as Markdown and draws a contact sheet.

Run (from the repository, with Debian's Python):
    nice /usr/bin/python3 scripts/quality/matte_shots.py --build build
It writes BUILD/matte_shots.md (the tables), .json (every figure) and .png
(the contact sheet) unless --out/--sheet say otherwise; --cases picks some of
pan,started,handheld,group,people,truth, --truth-set another of
matte_quality.py's sets, --cache another cache folder (give the same one to
a second build's run: the footage, shots and photographs are reused).
qelrender and the plugin are copied to a temporary folder first, so a
rebuild while it runs changes nothing. Time on this 2-core machine while
others were building (load about 12): the vtest shots 11 min, the
photographs 18 min, the truth clips about 75 s a 320x180 clip for two
Methods (all 18 clips and three Methods: an hour or more).

Shots from vtest.avi (768x576, 10 fps; Debian's opencv-doc, fetched as
matte_real.py does). The people are where they are in the original clip, so
matte_real.py's stand-in truth (MOG2 and KNN agreeing on the ORIGINAL clip:
person where both say foreground, ground where neither does after their union
grew by 5 px, the edges neither) moves with them:
  pan       a window of half the frame's width and height (384x288, a 2x
            zoom, kept at that size: no rescaling), its top at y 100, moving
            from the left edge to the right edge in 20 s and back in 20 s
            (whole pixels), over frames 60-459 of the clip (40 s). The truth
            is the stand-in cut the same way.
  started   the clip from frame 60 (6 s in) for 20 s: people are there, the
            group by the sign among them, from the first frame on, so the
            model never sees their stage empty.
  handheld  the same 20 s, every frame moved by a slow drift (4 px sine waves,
            13 s in x and 17 s in y) plus a seeded jitter of -2..2 px in x and
            y, rounded to whole pixels (the border repeats the edge pixels);
            the truth moves with it (what comes in at the border is neither).
  group     the clip from its first frame for 15 s: a group stands by the
            sign; the recall inside their area (x 355-444, y 165-259) while
            they stand (3.0-14.0 s, frames 30-139). Both found from the
            stand-in: its person share in that box rises at about 2 s as
            they walk in and drops at 16 s as they leave; between, only
            passers-by come through. Overall figures from 3 s on (the stand-in
            itself is learning before).
From matte_people.py (hand-traced photographs, camera noise; the cases as
that script makes them): hold (messi held for 60 s), enter (a performer
comes onto the empty stage at 2 s and freezes until 60 s), both fed as every
third frame at 10 fps (the same minute in a third of the frames), pan (a
window moving across the basketball picture, 5 s at 30 fps) and nobody (the
building, 3 s at 30 fps). The truth is the traced outline; ground is
everything else.
Truth clips: matte_quality.py's 18 clips (--set all; --truth-set picks
another set), per Method, scored as that script does; their mean IoU.

Figures per shot and method (pixels of the frames together):
  recall        |matte AND person| / |person|
  ground share  |matte AND ground| / |matte|
  IoU           |matte AND person| / |matte OR person| (photographs only)
both over the first, second and third second of the shot and over the whole
shot (group: from 3 s on). Matte = alpha >= 128 of qelrender --view raw.
MOG2: cv2.createBackgroundSubtractorMOG2(detectShadows=True), run from the
shot's first frame, foreground = 255. Note that the stand-in truth is MOG2
and KNN on the original clip: MOG2 is not independent of it on "started"
and "group".

Goals, printed beside the default Method's (Both) figures: started: recall
>= 0.75 over the first 3 s and >= 0.95 overall; pan: ground share <= 35%
with recall >= 0.6; handheld: recall about 0.88 (met from 0.86) with ground
share <= 20%; group: recall >= 0.9 while they stand; the photographs held
60 s and panned: IoU at least the Person Model's; truth clips: mean IoU no
more than 0.01 below Background's.

Clips, MOG2 masks and photographs are kept in the cache folder (--cache,
default BUILD/quality-cache, shared with the other quality scripts);
nothing large goes anywhere else.

Exit status: 0 success, 1 usage error, 2 a tool, the plugin, the footage or a
file is missing or failed.
"""

import concurrent.futures
import json
import math
import shutil
import sys
import tempfile
import time
import types
from dataclasses import dataclass, field
from pathlib import Path
from typing import Optional

try:
    import cv2
    import numpy as np
except ImportError as e:  # a Python without Debian's packages
    sys.exit(f"matte_shots: {e}; run with /usr/bin/python3 "
             "(python3-opencv and python3-numpy from scripts/install-deps.sh)")

sys.dont_write_bytecode = True  # no __pycache__ left in the source tree
sys.path.insert(0, str(Path(__file__).resolve().parent))
import matte_people as mp  # noqa: E402  (beside this file)
import matte_quality as mq  # noqa: E402
import matte_real as mr  # noqa: E402
from quality_common import (add_plugin_arguments, copy_tools, fail, make_parser, note,  # noqa: E402
                            plugin_path, require_tool, run)

METHODS = ["Background", "Person Model", "Both"]
DEFAULT_METHOD = "Both"
SHOTS = ["pan", "started", "handheld", "group"]
PEOPLE = ["hold", "enter", "pan", "nobody"]  # matte_people.py's cases
CASES = SHOTS + ["people", "truth"]
CACHE_VERSION = 1  # bump when a shot comes out differently
PEOPLE_STEP = 3  # the minute-long photograph clips: every third frame, at 10 fps

GROW = 5  # px, as matte_real.py's default
FIRST_SECONDS = 3  # the per-second figures
START = 60  # "started" and "handheld": frame of vtest.avi the shot begins at
SHOT_SECONDS = 20
PAN_START = 60
PAN_SECONDS = 40
PAN_TOP = 100
GROUP_SECONDS = 15
GROUP_BOX = (355, 165, 445, 260)  # x0, y0, x1, y1 (exclusive) in vtest.avi
GROUP_FRAMES = (30, 140)  # standing: 3.0 s to 14.0 s
GROUP_SCORED_SECONDS = 3.0  # the stand-in learns before
DRIFT = 4.0  # px
DRIFT_PERIODS = (13.0, 17.0)  # s, x and y
JITTER = 2  # px, -JITTER..JITTER
HANDHELD_SEED = 7171

GOAL_STARTED_FIRST = 0.75
GOAL_STARTED_ALL = 0.95
GOAL_PAN_GROUND = 0.35
GOAL_PAN_RECALL = 0.6
GOAL_HANDHELD_RECALL = 0.86  # "about 0.88"
GOAL_HANDHELD_GROUND = 0.20
GOAL_GROUP = 0.9
GOAL_TRUTH_MARGIN = 0.01

SHEET_CELL = 128  # px, width of a cell of the contact sheet
SHEET_LEVEL_STEP = 8  # the sheet's colour levels are this far apart


# --- Counting ---------------------------------------------------------------

@dataclass
class Counts:
    """Per-frame pixel counts of one method on one shot."""
    matte: list = field(default_factory=list)
    hit: list = field(default_factory=list)  # matte AND person
    person: list = field(default_factory=list)
    on_ground: list = field(default_factory=list)  # matte AND ground
    area_hit: list = field(default_factory=list)  # the group's area only
    area_person: list = field(default_factory=list)

    def add(self, mask: np.ndarray, person: np.ndarray, ground: np.ndarray,
            area: Optional[tuple]) -> None:
        self.matte.append(int(np.count_nonzero(mask)))
        self.hit.append(int(np.count_nonzero(mask & person)))
        self.person.append(int(np.count_nonzero(person)))
        self.on_ground.append(int(np.count_nonzero(mask & ground)))
        if area is not None:
            x0, y0, x1, y1 = area
            m, p = mask[y0:y1, x0:x1], person[y0:y1, x0:x1]
            self.area_hit.append(int(np.count_nonzero(m & p)))
            self.area_person.append(int(np.count_nonzero(p)))

    def figures(self, first: int, end: int) -> dict:
        s = slice(first, end)
        matte, hit = sum(self.matte[s]), sum(self.hit[s])
        person, ground = sum(self.person[s]), sum(self.on_ground[s])
        union = matte + person - hit
        return {"recall": hit / person if person else None,
                "ground_share": ground / matte if matte else None,
                "iou": hit / union if union else None}

    def area_recall(self, first: int, end: int) -> Optional[float]:
        person = sum(self.area_person[first:end])
        return sum(self.area_hit[first:end]) / person if person else None


def pack(mask: np.ndarray) -> np.ndarray:
    return np.packbits(mask.reshape(-1))


def unpack(packed: np.ndarray, shape: tuple) -> np.ndarray:
    return np.unpackbits(packed, count=shape[0] * shape[1]).reshape(shape).astype(bool)


# --- Shots from vtest.avi ------------------------------------------------------

class VtestShot:
    """A shot made of vtest.avi's frames, cut or moved, with the stand-in truth
    cut or moved the same way."""

    def __init__(self, case: str, footage: mr.Footage, stand_in: mr.StandIn):
        self.case, self.name, self.footage, self.stand_in = case, case, footage, stand_in
        self.fps = footage.fps
        self.area = None
        self.scored_from = 0
        if case == "pan":
            self.frames = round(PAN_SECONDS * self.fps)
            self.first = PAN_START
            self.width, self.height = footage.width // 2, footage.height // 2
        else:
            self.frames = round((GROUP_SECONDS if case == "group" else SHOT_SECONDS) * self.fps)
            self.first = 0 if case == "group" else START
            self.width, self.height = footage.width, footage.height
        if case == "group":
            self.area = GROUP_BOX
            self.scored_from = round(GROUP_SCORED_SECONDS * self.fps)
        if self.first + self.frames > footage.frames:
            fail(f"vtest.avi has {footage.frames} frames, the {case} shot needs {self.first + self.frames}")
        self.offsets = np.zeros((self.frames, 2), np.int32)
        if case == "handheld":
            rng = np.random.default_rng(HANDHELD_SEED)
            t = np.arange(self.frames) / self.fps
            drift = np.stack([DRIFT * np.sin(2 * math.pi * t / DRIFT_PERIODS[0]),
                              DRIFT * np.sin(2 * math.pi * t / DRIFT_PERIODS[1])], axis=1)
            jitter = rng.integers(-JITTER, JITTER + 1, size=(self.frames, 2))
            self.offsets = np.rint(drift + jitter).astype(np.int32)
        self._truth = None

    def window_x(self, k: int) -> int:
        """The pan window's left edge at frame k: across and back."""
        half = self.frames / 2
        u = k / half if k < half else 2.0 - k / half
        return round(u * (self.footage.width - self.width))

    def cut(self, picture: np.ndarray, k: int, border: int) -> np.ndarray:
        if self.case == "pan":
            x = self.window_x(k)
            return picture[PAN_TOP:PAN_TOP + self.height, x:x + self.width]
        dx, dy = (int(v) for v in self.offsets[k])
        return mr.shift(picture, dx, dy, border)

    def key(self) -> str:
        return f"{self.case}-{self.first}-{self.frames}f-v{CACHE_VERSION}"

    def make(self, cache: Path) -> None:
        """The shot as Ut Video in .mkv and MOG2's masks on it, from the cache or made now."""
        folder = cache / "shots"
        self.clip, self.masks = folder / f"{self.key()}.mkv", folder / f"{self.key()}.npz"
        if self.clip.is_file() and self.masks.is_file():
            return
        folder.mkdir(parents=True, exist_ok=True)
        t0 = time.monotonic()
        out = mr.Footage(self.name, self.clip, self.width, self.height, self.fps, self.frames)
        writer = mr.LosslessWriter(self.clip, out)
        subtractor = cv2.createBackgroundSubtractorMOG2(detectShadows=True)
        packed = []
        whole = mr.Footage(self.footage.name, self.footage.path, self.footage.width,
                           self.footage.height, self.fps, self.first + self.frames)
        for source, picture in mr.original_frames(whole):
            k = source - self.first
            if k < 0:
                continue
            frame = np.ascontiguousarray(self.cut(picture, k, cv2.BORDER_REPLICATE))
            writer.write(frame)
            packed.append(pack(subtractor.apply(frame) == 255))
        writer.close()
        part = self.masks.with_name(f"{self.masks.name}.part.npz")
        np.savez_compressed(part, mog2=np.stack(packed))
        part.replace(self.masks)  # written last: a clip without it is made again
        note(f"{self.name}: shot and MOG2 masks made in {time.monotonic() - t0:.0f} s")

    def truth(self, k: int) -> tuple:
        if self._truth is None:
            self._truth = {}
        if k not in self._truth:
            person, ground = self.stand_in.frame(self.first + k)
            if self.case == "pan":
                person, ground = self.cut(person, k, 0), self.cut(ground, k, 0)
            else:
                dx, dy = (int(v) for v in self.offsets[k])
                person = mr.shift(person.astype(np.uint8), dx, dy, cv2.BORDER_CONSTANT) > 0
                ground = mr.shift(ground.astype(np.uint8), dx, dy, cv2.BORDER_CONSTANT) > 0
            self._truth[k] = (pack(person), pack(ground))
        p, g = self._truth[k]
        return unpack(p, (self.height, self.width)), unpack(g, (self.height, self.width))

    def mog2_masks(self):
        data = np.load(self.masks)["mog2"]
        return lambda k: unpack(data[k], (self.height, self.width))

    def render(self, method: str, out: Path, tools) -> float:
        ns = types.SimpleNamespace(qelrender=tools.qelrender, plugin=tools.plugin,
                                   param=[f"Method={method}"] + tools.param)
        out.parent.mkdir(parents=True, exist_ok=True)
        footage = mr.Footage(self.name, self.clip, self.width, self.height, self.fps, self.frames)
        return mr.run_plugin(ns, self.clip, footage, out)

    def matte(self, out: Path, k: int) -> np.ndarray:
        return mr.read_matte(out / f"m_{k:04d}.png",
                             mr.Footage(self.name, self.clip, self.width, self.height, self.fps, self.frames))

    def pictures(self, wanted: set) -> dict:
        return mr.clip_frames(self.clip, wanted)

    def sheet_frames(self) -> list:
        late = {"pan": 10.0, "started": 15.0, "handheld": 15.0, "group": 9.0}[self.case]
        return [round(t * self.fps) for t in (0.5, 2.5, late)]


# --- Shots from matte_people.py ---------------------------------------------------

class PeopleShot:
    """One of matte_people.py's clips; the traced outline is person, the rest
    ground. The minute-long ones are fed at a third of their rate (every third
    frame at 10 fps: the same minute, a third of the frames to render)."""

    def __init__(self, clip: "mp.Clip", cache: Path):
        self.clip, self.cache = clip, cache
        self.case = clip.case
        self.name = f"photo {clip.case}"
        self.step = PEOPLE_STEP if clip.case in ("hold", "enter") else 1
        self.fps = mp.FPS // self.step
        self.width, self.height, self.frames = clip.width, clip.height, clip.frames // self.step
        self.area = None
        self.scored_from = 0
        self._truth_cache = {}

    def make(self, cache: Path) -> None:
        self.folder = self.clip.make(self.cache)
        if self.step > 1:
            # The frames fed: links to every step-th frame of the clip.
            every = self.folder / f"every{self.step}"
            if not (every / "done").is_file():
                shutil.rmtree(every, ignore_errors=True)
                every.mkdir()
                for k in range(self.frames):
                    (every / f"frame_{k:05d}.png").symlink_to(f"../frame_{k * self.step:05d}.png")
                (every / "done").write_text(f"{self.frames}\n")
            self.folder = every
        self.masks = self.folder / f"shots-mog2-opencv{cv2.__version__}.npz"
        if self.masks.is_file():
            return
        subtractor = cv2.createBackgroundSubtractorMOG2(detectShadows=True)
        packed = []
        for k in range(self.frames):
            frame = cv2.imread(str(self.folder / f"frame_{k:05d}.png"), cv2.IMREAD_COLOR)
            if frame is None:
                fail(f"cannot read frame {k} of {self.clip.name}")
            packed.append(pack(subtractor.apply(frame) == 255))
        part = self.masks.with_name(f"{self.masks.name}.part.npz")
        np.savez_compressed(part, mog2=np.stack(packed))
        part.replace(self.masks)

    def truth(self, k: int) -> tuple:
        person = self.clip.truth(k * self.step, self._truth_cache)
        return person, ~person

    def mog2_masks(self):
        data = np.load(self.masks)["mog2"]
        return lambda k: unpack(data[k], (self.height, self.width))

    def render(self, method: str, out: Path, tools) -> float:
        ns = types.SimpleNamespace(qelrender=tools.qelrender, plugin_copy=tools.plugin,
                                   param=tools.param)
        out.parent.mkdir(parents=True, exist_ok=True)
        return mp.render(self.clip, self.folder, method, out, ns, self.fps, self.frames)

    def matte(self, out: Path, k: int) -> np.ndarray:
        return mp.read_matte(out / f"m_{k:05d}.png", self.clip)

    def pictures(self, wanted: set) -> dict:
        return {k: self.clip.frame_picture(k * self.step, {}) for k in wanted}

    def sheet_frames(self) -> list:
        if self.case == "enter":
            return [round(10 * self.fps)]
        return [self.frames - 1]


# --- Scoring ---------------------------------------------------------------------

def score(shot, masks, keep: set) -> tuple:
    """Counts of one method on a shot; masks(k) is its person mask of frame k.
    Returns the counts and the masks of the frames in keep."""
    counts, kept = Counts(), {}
    for k in range(shot.frames):
        mask = masks(k)
        person, ground = shot.truth(k)
        counts.add(mask, person, ground, shot.area)
        if k in keep:
            kept[k] = mask
    return counts, kept


def shot_figures(shot, counts: Counts) -> dict:
    per_second = round(shot.fps)
    out = {"seconds": [counts.figures(s * per_second, (s + 1) * per_second)
                       for s in range(FIRST_SECONDS)],
           "first": counts.figures(0, FIRST_SECONDS * per_second),
           "overall": counts.figures(shot.scored_from, shot.frames),
           "last_second": counts.figures(max(0, shot.frames - per_second), shot.frames)}
    pixels = shot.width * shot.height
    out["matte_share"] = sum(counts.matte) / (pixels * shot.frames)
    if shot.area is not None:
        out["group_recall"] = counts.area_recall(*GROUP_FRAMES)
    return out


# --- Goals -----------------------------------------------------------------------

def goals(case: str, f: dict, network: Optional[dict]) -> list:
    """(text, met) of the goals of a shot for the default Method's figures."""
    o = f["overall"]
    r, g = o["recall"], o["ground_share"]
    if case == "started":
        return [(f"recall first 3 s >= {GOAL_STARTED_FIRST}", (f["first"]["recall"] or 0) >= GOAL_STARTED_FIRST),
                (f"recall overall >= {GOAL_STARTED_ALL}", (r or 0) >= GOAL_STARTED_ALL)]
    if case == "pan":
        return [(f"ground <= {GOAL_PAN_GROUND:.0%} with recall >= {GOAL_PAN_RECALL}",
                 g is not None and g <= GOAL_PAN_GROUND and (r or 0) >= GOAL_PAN_RECALL)]
    if case == "handheld":
        return [(f"recall ~0.88 (>= {GOAL_HANDHELD_RECALL})", (r or 0) >= GOAL_HANDHELD_RECALL),
                (f"ground <= {GOAL_HANDHELD_GROUND:.0%}", g is not None and g <= GOAL_HANDHELD_GROUND)]
    if case == "group":
        return [(f"recall while they stand >= {GOAL_GROUP}", (f["group_recall"] or 0) >= GOAL_GROUP)]
    if case in ("photo hold", "photo pan") and network is not None:
        n = network["overall"]["iou"] or 0
        return [(f"IoU >= Person Model's ({n:.3f})", (o["iou"] or 0) >= n)]
    return []


# --- Contact sheet --------------------------------------------------------------

DIM = 0.3
TRUTH = (0, 255, 0)
NEITHER = (0, 160, 255)


def outline(picture: np.ndarray, mask: np.ndarray, colour, thickness: int = 1) -> np.ndarray:
    contours, _ = cv2.findContours(mask.astype(np.uint8), cv2.RETR_LIST, cv2.CHAIN_APPROX_NONE)
    cv2.drawContours(picture, contours, -1, colour, thickness, cv2.LINE_8)
    return picture


def cell(picture: np.ndarray, text: str, width: int) -> np.ndarray:
    h = round(picture.shape[0] * width / picture.shape[1])
    out = cv2.resize(picture, (width, h), interpolation=cv2.INTER_AREA)
    scale = 0.33
    (w, th), base = cv2.getTextSize(text, cv2.FONT_HERSHEY_SIMPLEX, scale, 1)
    cv2.rectangle(out, (0, 0), (w + 4, th + base + 3), (0, 0, 0), -1)
    cv2.putText(out, text, (2, th + 2), cv2.FONT_HERSHEY_SIMPLEX, scale, (255, 255, 255), 1, cv2.LINE_AA)
    return out


def sheet_row(shot, k: int, picture: np.ndarray, mattes: dict, columns: list) -> np.ndarray:
    """Frame; truth (person outlined in green, the "neither" band orange);
    then each method's matte over the dimmed frame with the truth's outline."""
    person, ground = shot.truth(k)
    # Thick enough to survive the reduction to a cell.
    thick = max(1, round(shot.width / SHEET_CELL / 2))
    truth = picture.copy()
    neither = ~(person | ground)
    truth[neither] = (0.5 * truth[neither] + 0.5 * np.array(NEITHER)).astype(np.uint8)
    outline(truth, person, TRUTH, thick)
    cells = [cell(picture, f"{shot.name} {k / shot.fps:.1f} s", SHEET_CELL),
             cell(truth, "truth", SHEET_CELL)]
    for name in columns:
        mask = mattes.get(name)
        if mask is None:
            over = np.zeros_like(picture)
        else:
            f = picture.astype(np.float32) * np.where(mask, 1.0, DIM)[:, :, None]
            over = outline(np.clip(f, 0, 255).astype(np.uint8), person, TRUTH, thick)
        cells.append(cell(over, name, SHEET_CELL))
    return np.hstack(cells)


def write_sheet(rows: list, path: Path) -> None:
    width = max(r.shape[1] for r in rows)
    lines = []
    for r in rows:
        lines.append(cv2.copyMakeBorder(r, 0, 2, 0, width - r.shape[1], cv2.BORDER_CONSTANT,
                                        value=(255, 255, 255)))
    # 32 levels a channel: the PNG packs to about two thirds, with no banding to see at this size.
    sheet = np.vstack(lines) // SHEET_LEVEL_STEP * SHEET_LEVEL_STEP + SHEET_LEVEL_STEP // 2
    path.parent.mkdir(parents=True, exist_ok=True)
    if not cv2.imwrite(str(path), sheet, [cv2.IMWRITE_PNG_COMPRESSION, 9]):
        fail(f"cannot write {path}")


# --- Tables ---------------------------------------------------------------------

def num(x: Optional[float]) -> str:
    return "-" if x is None else f"{x:.3f}"


def pct(x: Optional[float]) -> str:
    return "-" if x is None else f"{100 * x:.1f}%"


def shots_table(results: list, columns: list) -> str:
    lines = ["| shot | method | recall 0-1 s | 1-2 s | 2-3 s | recall overall | ground 0-1 s | 1-2 s "
             "| 2-3 s | ground overall | IoU overall | goals (Both) |",
             "|---|---|---|---|---|---|---|---|---|---|---|---|"]
    met = total = 0
    for shot, figures in results:
        for m in columns:
            f = figures.get(m)
            if f is None:
                continue
            g = goals(shot.name, f, figures.get("Person Model")) if m == DEFAULT_METHOD else []
            met += sum(ok for _, ok in g)
            total += len(g)
            marks = "; ".join(f"{t} {'✓' if ok else '✗'}" for t, ok in g)
            s, o = f["seconds"], f["overall"]
            iou = num(o["iou"]) if isinstance(shot, PeopleShot) else "-"
            if isinstance(shot, PeopleShot) and shot.clip.empty_truth:
                iou = f"FP {pct(f['matte_share'])}"
            lines.append(
                f"| {shot.name} | {m} | " + " | ".join(num(x["recall"]) for x in s)
                + f" | {num(o['recall'])} | " + " | ".join(pct(x["ground_share"]) for x in s)
                + f" | {pct(o['ground_share'])} | {iou} | {marks} |")
    lines.append("")
    if total:
        lines.append(f"Both meets {met} of its {total} goals here (✓ met, ✗ missed).")
    if any(isinstance(s, PeopleShot) and s.clip.empty_truth for s, _ in results):
        lines.append("With nobody in the picture any matte is on ground (100%); \"FP\" is the share "
                     "of the picture the matte marks.")
    return "\n".join(lines) + "\n"


def group_table(results: list, columns: list) -> str:
    rows = [(s, f) for s, f in results if s.area is not None]
    if not rows:
        return ""
    shot, figures = rows[0]
    x0, y0, x1, y1 = GROUP_BOX
    a, b = GROUP_FRAMES
    lines = ["| group by the sign | " + " | ".join(m for m in columns if m in figures) + " |",
             "|---|" + "---|" * sum(m in figures for m in columns),
             f"| recall in x {x0}-{x1 - 1}, y {y0}-{y1 - 1}, {a / shot.fps:.1f}-{b / shot.fps:.1f} s | "
             + " | ".join(num(figures[m]["group_recall"]) for m in columns if m in figures) + " |"]
    if "MOG2" in figures:
        lines += ["", "MOG2 here runs on the very frames the stand-in's MOG2 ran on, from the same "
                      "first frame: its recall is 1 by construction."]
    return "\n".join(lines) + "\n"


def truth_table(truth: dict) -> str:
    if not truth:
        return ""
    methods = list(truth)
    names = [c["name"] for c in truth[methods[0]]]
    lines = ["| truth clip | " + " | ".join(methods) + " |", "|---|" + "---|" * len(methods)]
    for i, n in enumerate(names):
        lines.append(f"| {n} | " + " | ".join(f"{truth[m][i]['iou']:.3f}" for m in methods) + " |")
    means = {m: sum(c["iou"] for c in truth[m]) / len(truth[m]) for m in methods}
    lines.append("| **mean** | " + " | ".join(f"**{means[m]:.3f}**" for m in methods) + " |")
    if DEFAULT_METHOD in means and "Background" in means:
        ok = means[DEFAULT_METHOD] >= means["Background"] - GOAL_TRUTH_MARGIN
        lines += ["", f"Goal: Both's mean no more than {GOAL_TRUTH_MARGIN} below Background's "
                      f"({means['Background']:.3f}): {'✓' if ok else '✗'} ({means[DEFAULT_METHOD]:.3f})."]
    return "\n".join(lines) + "\n"


# --- Truth clips ---------------------------------------------------------------

def run_truth_clips(methods: list, tools, args, pool) -> dict:
    """Each Method's IoU on matte_quality.py's clips (--truth-set), as that script scores them."""
    qa = types.SimpleNamespace(cache=args.cache, qeltruth=require_tool(args.build, "qeltruth"),
                               qelrender=tools.qelrender, plugin=tools.plugin)
    qa.qeltruth_digest = mq.file_digest(qa.qeltruth)
    clips = [c for c in mq.CLIPS if c.group in mq.SETS[args.truth_set]]
    qa.photos = mq.fetch_photos({c.photo for c in clips if c.photo}, args.cache)
    learn = round(2.0 * mq.FPS)  # matte_quality.py's default
    scratch = tools.scratch / "truth"
    out = {m: [] for m in methods}
    for clip in clips:
        t0 = time.monotonic()
        source = mq.ensure_frames(clip, clip.frames, qa)
        jobs = {}
        for m in methods:
            ma = types.SimpleNamespace(**vars(qa))
            ma.param = [f"Method={m}"] + tools.param
            work = scratch / f"{clip.name}-{m.replace(' ', '_')}"
            work.mkdir(parents=True, exist_ok=True)
            jobs[m] = (pool.submit(mq.score_plugin, clip, source, clip.frames, learn, work, ma), work)
        for m, (job, work) in jobs.items():
            s, _ = job.result()
            shutil.rmtree(work, ignore_errors=True)
            out[m].append({"name": clip.name, "iou": s.iou})
        note(f"truth {clip.name}: " + ", ".join(f"{m} {out[m][-1]['iou']:.3f}" for m in methods)
             + f" ({time.monotonic() - t0:.0f} s)")
    return out


# --- Main ------------------------------------------------------------------------

def main() -> int:
    parser = make_parser(__doc__)
    add_plugin_arguments(parser)
    parser.add_argument("--cases", default=",".join(CASES), metavar="NAME,...",
                        help=f"what to run (default: all of {','.join(CASES)})")
    parser.add_argument("--methods", default=",".join(METHODS), metavar="NAME,...",
                        help=f"the Methods to score (default: {','.join(METHODS)})")
    parser.add_argument("--truth-set", choices=sorted(mq.SETS), default="all",
                        help="matte_quality.py's set of truth clips (default: all, 18 clips)")
    parser.add_argument("--no-mog2", action="store_true", help="leave MOG2 out")
    parser.add_argument("--jobs", type=int, default=2, help="qelrender runs at once (1 or 2, default 2)")
    parser.add_argument("--cache", type=Path, default=None,
                        help="footage, shots, photographs and truth clips (default: BUILD/quality-cache)")
    parser.add_argument("--out", type=Path, default=None,
                        help="the tables (default: BUILD/matte_shots.md; the figures beside it as .json)")
    parser.add_argument("--sheet", type=Path, default=None,
                        help="the contact sheet (default: the tables' name with .png)")
    parser.add_argument("--keep", type=Path, default=None, metavar="DIR",
                        help="keep every matte in DIR/<shot>-<method>/")
    args = parser.parse_args()

    cases = [c.strip() for c in args.cases.split(",") if c.strip()]
    bad = [c for c in cases if c not in CASES]
    if bad or not cases:
        parser.error(f"--cases takes a comma-separated list of {','.join(CASES)}")
    methods = [m.strip() for m in args.methods.split(",") if m.strip()]
    bad = [m for m in methods if m not in METHODS]
    if bad or not methods:
        parser.error(f"--methods takes a comma-separated list of {','.join(METHODS)}")
    if any(p.split("=", 1)[0].strip() == "Method" for p in args.param):
        parser.error("give the Method with --methods, not --param")
    if not 1 <= args.jobs <= 2:
        parser.error("--jobs takes 1 or 2 (the machine has 2 cores)")

    require_tool(args.build, "qelrender")
    plugin = plugin_path(args)
    args.cache = (args.cache or args.build / "quality-cache").resolve()
    out_md = args.out or args.build / "matte_shots.md"
    sheet_path = args.sheet or out_md.with_suffix(".png")
    columns = methods + ([] if args.no_mog2 else ["MOG2"])

    started = time.monotonic()
    scratch = Path(tempfile.mkdtemp(prefix="matte_shots_"))
    pool = concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs)
    try:
        qelrender, plugin_copy = copy_tools(scratch, args.build / "qelrender", plugin)
        tools = types.SimpleNamespace(qelrender=qelrender, plugin=plugin_copy, param=args.param,
                                      scratch=scratch)
        listing = run([str(qelrender), "--plugin", str(plugin_copy), "--list-params"],
                      "qelrender --list-params")
        if not any(line.split()[1:2] == ["Method"] for line in listing.splitlines()):
            fail(f"{plugin} has no Method parameter")

        shots = []
        wanted = [c for c in SHOTS if c in cases]
        if wanted:
            paths = mr.fetch_footage(args.cache, ["vtest"])
            footage = mr.open_footage("vtest", paths["vtest"], None)
            _, original_masks = mr.make_variant(args.cache, footage, "original")
            stand_in = mr.StandIn(original_masks, footage, GROW)
            shots += [VtestShot(c, footage, stand_in) for c in wanted]
        if "people" in cases:
            pictures = mp.pictures_for(PEOPLE)
            mp.fetch_pictures(list(pictures.values()), args.cache / "people")
            shots += [PeopleShot(c, args.cache / "people") for c in mp.build_clips(PEOPLE, pictures)]

        results, sheet_rows, seconds = [], [], {}
        for shot in shots:
            t0 = time.monotonic()
            shot.make(args.cache)
            keep = set(shot.sheet_frames())
            outs = {m: (args.keep or scratch) / f"{shot.name.replace(' ', '-')}-{m.replace(' ', '_')}"
                    for m in methods}
            jobs = {m: pool.submit(shot.render, m, outs[m], tools) for m in methods}
            figures, kept = {}, {}
            for m in methods:
                seconds[f"{shot.name} {m}"] = jobs[m].result()
                counts, kept[m] = score(shot, lambda k: shot.matte(outs[m], k), keep)
                figures[m] = shot_figures(shot, counts)
                if args.keep is None:
                    shutil.rmtree(outs[m], ignore_errors=True)
            if not args.no_mog2:
                counts, kept["MOG2"] = score(shot, shot.mog2_masks(), keep)
                figures["MOG2"] = shot_figures(shot, counts)
            results.append((shot, figures))
            pictures_at = shot.pictures(keep)
            for k in sorted(keep):
                sheet_rows.append(sheet_row(shot, k, pictures_at[k], {m: kept[m][k] for m in kept}, columns))
            note(f"{shot.name}: " + ", ".join(
                f"{m} recall {num(f['overall']['recall'])} ground {pct(f['overall']['ground_share'])}"
                for m, f in figures.items()) + f" ({time.monotonic() - t0:.0f} s)")
        truth = run_truth_clips(methods, tools, args, pool) if "truth" in cases else {}
        pool.shutdown()
    finally:
        pool.shutdown(cancel_futures=True)
        shutil.rmtree(scratch, ignore_errors=True)
    total = time.monotonic() - started

    text = "\n".join(t for t in (shots_table(results, columns) if results else "",
                                 group_table(results, columns), truth_table(truth)) if t)
    text += (f"\nRecall = |matte AND person| / |person|; ground = |matte AND ground| / |matte|, over "
             "the frames' pixels together; the stand-in truth (vtest shots) or the traced outline "
             "(photo shots; ground = the rest). Overall: the whole shot (group from "
             f"{GROUP_SCORED_SECONDS:g} s). Matte = alpha >= 128 of qelrender --view raw"
             + (f" with {' '.join(args.param)}" if args.param else "")
             + f"; MOG2 (OpenCV {cv2.__version__}, detectShadows) foreground = 255. "
             f"Run time {total / 60:.1f} min.\n")
    print(text, end="")
    out_md.parent.mkdir(parents=True, exist_ok=True)
    out_md.write_text(text)
    out_md.with_suffix(".json").write_text(json.dumps({
        "plugin": str(plugin), "params": args.param, "seconds": round(total, 1),
        "qelrender_seconds": {k: round(v, 1) for k, v in seconds.items()},
        "shots": [{"shot": s.name, "size": [s.width, s.height], "frames": s.frames, "fps": s.fps,
                   "figures": f} for s, f in results],
        "truth_clips": truth,
    }, indent=1) + "\n")
    if sheet_rows:
        write_sheet(sheet_rows, sheet_path)
    note(f"done in {total:.0f} s; tables in {out_md}"
         + (f", contact sheet in {sheet_path}" if sheet_rows else ""))
    return 0


if __name__ == "__main__":
    sys.exit(main())
