#!/usr/bin/python3
"""Draws a contact sheet of the person matte on real footage: one row per
chosen frame, columns input, Qel Matte, MOG2, KNN and the stand-in truth.

It uses the footage, variants and masks of matte_real.py (same cache folder,
made when missing) and runs qelrender on each variant up to its last chosen
frame. Qel Matte, MOG2 and KNN are shown as their matte over the input (where
the matte is off the input is dimmed; Qel Matte's soft alpha as it is); the
stand-in truth as person (green), ground (the dimmed input) and neither
(orange).

    /usr/bin/python3 scripts/quality/matte_sheet.py [--out build/matte_sheet.png]

Exit status: 0 success, 1 usage error, 2 a tool, the plugin, the footage or a
file is missing or failed.
"""

import shutil
import sys
import tempfile
from pathlib import Path

sys.dont_write_bytecode = True  # no __pycache__ left in the source tree
sys.path.insert(0, str(Path(__file__).resolve().parent))
import matte_real as mr  # noqa: E402  (beside this file)
from matte_real import cv2, np  # noqa: E402
from quality_common import add_plugin_arguments, fail, make_parser, plugin_path, require_tool  # noqa: E402

# clip:variant:frame; the step of the light variants is frame 100.
DEFAULT_ROWS = "vtest:original:100,vtest:original:300,vtest:original:600," \
               "vtest:brighter:103,vtest:shake2:300"
COLUMNS = ["input", "Qel Matte", "MOG2", "KNN", "stand-in truth"]
DIM = 0.28
PERSON = np.array([60, 200, 60], np.float32)    # BGR
NEITHER = np.array([40, 150, 250], np.float32)


def parse_rows(text: str, parser) -> list:
    rows = []
    for item in text.split(","):
        parts = item.strip().split(":")
        if len(parts) != 3 or parts[0] not in mr.CLIPS or parts[1] not in mr.VARIANTS \
                or not parts[2].isdigit():
            parser.error(f"--rows takes clip:variant:frame items, e.g. vtest:brighter:103, "
                         f"not {item!r}")
        rows.append((parts[0], parts[1], int(parts[2])))
    return rows


def label(cell: np.ndarray, text: str) -> None:
    scale, thick = 0.45, 1
    (w, h), base = cv2.getTextSize(text, cv2.FONT_HERSHEY_SIMPLEX, scale, thick)
    cv2.rectangle(cell, (0, 0), (w + 6, h + base + 5), (0, 0, 0), -1)
    cv2.putText(cell, text, (3, h + 3), cv2.FONT_HERSHEY_SIMPLEX, scale, (255, 255, 255), thick,
                cv2.LINE_AA)


def over(picture: np.ndarray, alpha: np.ndarray) -> np.ndarray:
    """The picture where alpha (0..1) is on, dimmed where it is off."""
    f = picture.astype(np.float32)
    a = alpha.astype(np.float32)[:, :, None]
    return np.clip(f * (DIM + (1.0 - DIM) * a), 0, 255).astype(np.uint8)


def truth_picture(picture: np.ndarray, person: np.ndarray, ground: np.ndarray) -> np.ndarray:
    f = picture.astype(np.float32) * DIM
    f[person] = 0.35 * f[person] / DIM + 0.65 * PERSON
    neither = ~(person | ground)
    f[neither] = 0.35 * f[neither] / DIM + 0.65 * NEITHER
    return np.clip(f, 0, 255).astype(np.uint8)


def main() -> int:
    parser = make_parser(__doc__)
    add_plugin_arguments(parser)
    parser.add_argument("--rows", default=DEFAULT_ROWS,
                        help=f"clip:variant:frame items, one a row (default {DEFAULT_ROWS})")
    parser.add_argument("--cell", type=int, default=256, help="cell width in px (default 256)")
    parser.add_argument("--grow", type=int, default=5,
                        help="px the stand-in's foreground grows by, as matte_real.py (default 5)")
    parser.add_argument("--cache", type=Path, default=None,
                        help="matte_real.py's cache folder (default: BUILD/quality-cache)")
    parser.add_argument("--out", type=Path, default=None,
                        help="the PNG to write (default: BUILD/matte_sheet.png)")
    args = parser.parse_args()
    rows = parse_rows(args.rows, parser)
    if not 64 <= args.cell <= 1024:
        parser.error("--cell takes 64 to 1024")

    args.qelrender = require_tool(args.build, "qelrender")
    args.plugin = plugin_path(args)
    cache = (args.cache or args.build / "quality-cache").resolve()
    out = args.out or args.build / "matte_sheet.png"

    paths = mr.fetch_footage(cache, sorted({c for c, _, _ in rows}))
    cells = {}
    scratch = Path(tempfile.mkdtemp(prefix="matte_sheet_"))
    try:
        for clip_name in dict.fromkeys(c for c, _, _ in rows):
            whole = mr.open_footage(clip_name, paths[clip_name], None)
            last = max(k for c, _, k in rows if c == clip_name)
            if last >= whole.frames:
                fail(f"{clip_name} has {whole.frames} frames, no frame {last}")
            # The variants of the whole clip, as matte_real.py runs them, so the cache serves both.
            footage = whole
            _, original_masks = mr.make_variant(cache, footage, "original")
            stand_in = mr.StandIn(original_masks, footage, args.grow)
            for variant in dict.fromkeys(v for c, v, _ in rows if c == clip_name):
                wanted = {k for c, v, k in rows if c == clip_name and v == variant}
                clip, masks = mr.make_variant(cache, footage, variant)
                short = mr.Footage(footage.name, footage.path, footage.width, footage.height,
                                   footage.fps, max(wanted) + 1)
                matte_dir = scratch / f"{clip_name}-{variant}"
                mr.note(f"qelrender on {clip_name} {variant}, {short.frames} frames")
                mr.run_plugin(args, clip, short, matte_dir)
                data = np.load(masks)
                pictures = mr.clip_frames(clip, wanted)
                for k in wanted:
                    dx, dy = (int(x) for x in data["offsets"][k])
                    person, ground = stand_in.frame(k, dx, dy)
                    rgba = cv2.imread(str(matte_dir / f"m_{k:04d}.png"), cv2.IMREAD_UNCHANGED)
                    if rgba is None or rgba.ndim != 3 or rgba.shape[2] != 4:
                        fail(f"no RGBA matte for frame {k} of {clip_name} {variant}")
                    picture = pictures[k]
                    h, w = footage.height, footage.width
                    row = [picture.copy(),
                           over(picture, rgba[:, :, 3] / 255.0),
                           over(picture, mr.unpack(data["mog2"][k], h, w)),
                           over(picture, mr.unpack(data["knn"][k], h, w)),
                           truth_picture(picture, person, ground)]
                    title = f"{clip_name} {variant} {k / footage.fps:.1f} s (fr {k})"
                    cells[(clip_name, variant, k)] = (row, title)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)

    sheet_rows = []
    header = None
    for key in rows:
        row, title = cells[key]
        scaled = []
        for i, c in enumerate(row):
            h = round(c.shape[0] * args.cell / c.shape[1])
            s = cv2.resize(c, (args.cell, h), interpolation=cv2.INTER_AREA)
            label(s, title if i == 0 else COLUMNS[i])
            scaled.append(s)
        if header is None:
            header = scaled[0].shape[0]
        line = np.concatenate(scaled, axis=1)
        if line.shape[0] != header:  # clips of another aspect: padded to the first row's height
            pad = np.zeros((max(0, header - line.shape[0]), line.shape[1], 3), np.uint8)
            line = np.concatenate([line[:header], pad], axis=0)
        sheet_rows.append(line)
    gap = np.full((2, sheet_rows[0].shape[1], 3), 255, np.uint8)
    parts = []
    for r in sheet_rows:
        parts += [r, gap]
    sheet = np.concatenate(parts[:-1], axis=0)
    out.parent.mkdir(parents=True, exist_ok=True)
    if not cv2.imwrite(str(out), sheet, [cv2.IMWRITE_PNG_COMPRESSION, 9]):
        fail(f"cannot write {out}")
    mr.note(f"sheet {sheet.shape[1]}x{sheet.shape[0]} in {out} ({out.stat().st_size / 1e6:.2f} MB)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
