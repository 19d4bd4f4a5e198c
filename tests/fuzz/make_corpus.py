#!/usr/bin/env python3
"""Writes the seed scripts of the plugMain fuzz target into corpus/.

The layout is the one fuzz_plugmain.cpp reads: a plugin byte (0 the effect,
1 the matte), a viewport byte, then calls of [code, form, instance] with the
record bytes of the code's builder. Run again after changing that layout:
python3 tests/fuzz/make_corpus.py
"""
import os

HERE = os.path.dirname(os.path.abspath(__file__))
RECORD, WORD, NULL, MISALIGNED, SMALL, FAILWORD, NONCANON, UNPACK = 2, 0, 1, 3, 4, 5, 6, 7
NONE, FIRST, SECOND, BOGUS, NOT_INSTANCE, OTHER_PLUGIN = 0, 1, 5, 2, 3, 6
EFFECT, MATTE = 0, 1
# Size picks (Reader::Size): index into its table.
S = {0: 0, 1: 1, 16: 3, 90: 4, 128: 5, 160: 6, 256: 7, 544: 8, 1080: 9, 16384: 10,
     16385: 11, 1 << 28: 12, 0x7FFFFFFF: 13, 0xFFFFFFFF: 14, 3840: 15, 8: 16}


def size(v):
    """The bytes Reader::Size reads for v: a table pick, v itself, or 4 raw bytes."""
    if v in S:
        return [S[v]]
    if 17 <= v < 200:
        return [v]
    return [250] + list(v.to_bytes(4, "little"))


# Float picks (Reader::Float).
F = {0.0: 0, 0.5: 1, 1.0: 2, 2.0: 3, 3.7: 4, 11.5: 5, -1.0: 6, 1e30: 7, "nan": 8,
     "inf": 9, "-inf": 10, "denorm": 11, 0.999: 12, 0.001: 13, 3.0: 14}
PICTURE, NAN_TEX, VOLUME, DELETED, UNFILLED, OUTPUT = 0, 2, 3, 4, 5, 6

# Parameter indices.
MOTION_MODE, STUDIO, DEBRIS, MATERIAL, EDGE, INERTIA, SCOPE, MASK, LUMA, SCALE = 9, 13, 14, 17, 18, 19, 20, 21, 22, 23
VOLUME3D, BACKGROUND = 7, 6
# The matte's.
LEARN, SENSITIVITY, ADAPT, SOFTNESS, SHADOWS, VIEW = 0, 1, 2, 3, 4, 5


def instantiate(w=160, h=90, x=0, y=0):
    out = [18, RECORD, NONE, 0 if x == 0 else 250, 0 if y == 0 else 250]
    if x:
        out += size(x)
    if y:
        out += size(y)
    return out + size(w) + size(h)


def set_param(index, value, who=FIRST):
    return [8, RECORD, who, index, F[value]]


def time(pick, who=FIRST):
    return [20, RECORD, who, pick]


def tempo(bpm, phase, who=FIRST):
    return [38, RECORD, who, F[bpm], F[phase]]


def frame(handle=PICTURE, sizes=None, who=FIRST, form=RECORD, inputs=1, fbo=True):
    out = [17, form, who, inputs, 0xFF]
    for _ in range(2):
        out.append(handle)
        if sizes is None:
            out.append(0)
        else:
            out.append(200)
            for v in sizes:
                out += size(v)
    out.append(1 if fbo else 0)
    if not fbo:
        out += [0, 0, 0, 0]
    return out


def destroy(who=FIRST):
    return [19, WORD, who, 0, 0]


def describe(option=MATERIAL, other=SCOPE):
    out = []
    for code in (0, 13, 34, 4, 10, 33):
        out += [code, WORD, NONE, 5, 0] if code != 10 else [code, WORD, NONE, 11, 0]
    for code in (5, 6, 15, 31, 32, 43, 45, 47):
        out += [code, WORD, NONE, option, 0]
    for code in (35, 36, 41, 44, 48):
        out += [code, RECORD, NONE, 1, option, 1, 3, 1, 0, 1, 0]
    for code in (50, 51):
        out += [code, RECORD, NONE, other, 1, 1, 16]
    return out + [2, WORD, NONE, 0, 0]


EFFECT_SEEDS = {
    "lifecycle": [0] + instantiate() + time(10) + tempo(2.0, 0.5) + set_param(SCOPE, 1.0)
    + frame() + time(12) + frame() + [23, RECORD, FIRST, 0, 0, S[256], S[128]] + frame()
    + [22, WORD, FIRST, 0, 0] + frame() + destroy(),
    "nan_input": [0] + instantiate() + set_param(SCOPE, 1.0) + set_param(VOLUME3D, 1.0)
    + set_param(STUDIO, 1.0) + frame() + time(11) + frame(NAN_TEX) + time(12) + frame()
    + time(13) + frame() + destroy(),
    "lying_records": [0] + instantiate() + set_param(SCOPE, 1.0) + frame()
    + frame(sizes=(160, 90, 1 << 28, 1 << 28)) + frame(sizes=(160, 90, 16384, 16384))
    + frame(sizes=(16384, 90, 256, 128)) + frame(VOLUME) + frame(DELETED) + destroy(),
    "bad_handles": [1] + instantiate() + frame(UNFILLED) + frame(OUTPUT) + frame(DELETED)
    + frame(PICTURE, inputs=0) + frame(PICTURE, fbo=False) + frame(),
    "tall_strip": [2] + instantiate(16, 544) + set_param(SCOPE, 1.0) + set_param(BACKGROUND, 1.0)
    + frame() + [23, RECORD, FIRST, 0, 0, S[8], S[0x7FFFFFFF]] + frame() + destroy(),
    "wide_strip": [3] + instantiate(544, 16) + set_param(SCALE, 3.7) + frame() + frame(),
    "pointers": [0] + instantiate() + [17, MISALIGNED, FIRST] + frame()[3:]
    + [20, FAILWORD, FIRST, 38, NONCANON, FIRST, 39, SMALL, FIRST, 0x17, 0,
       50, MISALIGNED, NONE, SCOPE, 1, 1, 16, 8, MISALIGNED, FIRST, SCOPE, 2]
    + [17, RECORD, NOT_INSTANCE] + frame()[3:] + [19, WORD, BOGUS, 0, 0] + frame(),
    "unpack_buffer": [0] + instantiate() + set_param(SCALE, 3.0) + set_param(SCOPE, 1.0)
    + frame(form=UNPACK) + frame(form=UNPACK) + destroy(),
    "odd_values": [4] + instantiate(0xFFFFFFFF, 1) + tempo("nan", "inf") + time(5)
    + set_param(MATERIAL, 11.5) + set_param(DEBRIS, 1.0) + set_param(INERTIA, "nan")
    + set_param(EDGE, 1e30) + set_param(MASK, "denorm") + set_param(LUMA, -1.0)
    + set_param(MOTION_MODE, 1.0) + frame() + time(6) + frame() + destroy(),
    "two_instances": [5] + instantiate() + instantiate(320, 180) + set_param(SCALE, 3.0, SECOND)
    + frame(who=FIRST) + frame(who=SECOND) + destroy(FIRST) + frame(who=FIRST)
    + [2, WORD, NONE, 0, 0] + frame(who=FIRST),
    "describe": [0] + describe(),
}

# The matte: learning, its views, NaN and lying input, sizes it cannot
# analyse, odd settings, and instances of the other plugin.
MATTE_SEEDS = {
    "matte_lifecycle": [0] + instantiate() + time(10) + frame() + time(11) + frame()
    + set_param(LEARN, 1.0) + set_param(VIEW, 1.0) + time(12) + frame()
    + [23, RECORD, FIRST, 0, 0, S[256], S[128]] + set_param(VIEW, 2.0) + time(13) + frame()
    + destroy(),
    "matte_nan_input": [0] + instantiate() + time(10) + frame() + time(11) + frame(NAN_TEX)
    + time(12) + frame() + set_param(VIEW, 2.0) + time(13) + frame() + destroy(),
    "matte_lying_records": [0] + instantiate() + frame()
    + frame(sizes=(160, 90, 1 << 28, 1 << 28)) + frame(sizes=(16384, 90, 256, 128))
    + frame(VOLUME) + frame(DELETED) + destroy(),
    "matte_bad_handles": [1] + instantiate() + frame(UNFILLED) + frame(OUTPUT)
    + frame(PICTURE, inputs=0) + frame(PICTURE, fbo=False) + frame(),
    "matte_sizes": [2] + instantiate(16, 544) + frame(sizes=(1, 1, 256, 128))
    + [23, RECORD, FIRST, 0, 0, S[8], S[0x7FFFFFFF]] + frame(sizes=(16, 2, 256, 128))
    + [23, RECORD, FIRST, 0, 0, S[0], S[0]] + frame() + destroy(),
    "matte_odd_values": [4] + instantiate(0xFFFFFFFF, 1) + tempo("nan", "inf") + time(5)
    + set_param(SENSITIVITY, "nan") + set_param(ADAPT, "inf") + set_param(SOFTNESS, -1.0)
    + set_param(SHADOWS, 1e30) + set_param(VIEW, 11.5) + set_param(LEARN, "denorm")
    + frame() + time(6) + frame() + time(7) + frame() + destroy(),
    "matte_two_instances": [5] + instantiate() + instantiate(320, 180)
    + set_param(VIEW, 1.0, SECOND) + frame(who=FIRST) + frame(who=SECOND) + destroy(FIRST)
    + frame(who=FIRST) + [2, WORD, NONE, 0, 0] + frame(who=FIRST),
    "matte_other_plugin": [0] + instantiate() + frame(who=OTHER_PLUGIN)
    + set_param(VIEW, 1.0, OTHER_PLUGIN) + [19, WORD, OTHER_PLUGIN, 0, 0]
    + [23, RECORD, OTHER_PLUGIN, 0, 0, S[256], S[128]] + frame() + destroy(),
    "matte_unpack_buffer": [0] + instantiate() + set_param(VIEW, 1.0)
    + frame(form=UNPACK) + frame(form=UNPACK) + destroy(),
    "matte_describe": [0] + describe(VIEW, SOFTNESS),
}

SEEDS = {name: [EFFECT] + data for name, data in EFFECT_SEEDS.items()}
SEEDS.update({name: [MATTE] + data for name, data in MATTE_SEEDS.items()})

out_dir = os.path.join(HERE, "corpus")
os.makedirs(out_dir, exist_ok=True)
for name, data in SEEDS.items():
    with open(os.path.join(out_dir, name), "wb") as f:
        f.write(bytes(b & 0xFF for b in data))
print(f"{len(SEEDS)} seeds in {out_dir}")
