#!/usr/bin/env python3
"""The converter refuses what the runner cannot run.

Small .tflite files are written here byte by byte (a few tables of the
TFLite schema, no flatbuffers package needed): a base graph shaped like one
block of the person model (a convolution, a depthwise convolution, an
attention block of a global mean, two 1x1 convolutions, a logistic and a
multiplication, a residual addition, a 1x1 convolution to one channel and a
logistic), which must convert, and one case per thing the runner does not
do, each of which must stop the conversion with a message that names it.

Usage: test_nn_convert.py NN_TOOLS_DIR
"""
import copy
import os
import struct
import subprocess
import sys
import tempfile
import unittest

TOOLS = sys.argv.pop(1) if len(sys.argv) > 1 else os.path.join(
    os.path.dirname(__file__), "..", "..", "nn", "tools")
sys.path.insert(0, TOOLS)
import nn_convert  # noqa: E402
import tflite_read  # noqa: E402


# --- A flatbuffer writer, just enough for the schema's tables -----------------------

class T:
    """A table: {field index: value}. A value is ("b"|"B"|"i"|"I", number),
    a T, a list of T, ("vec", fmt, [numbers]), ("str", text) or ("bytes", b)."""

    def __init__(self, **fields):
        self.fields = {int(k[1:]): v for k, v in fields.items()}


def serialize(root):
    buf = bytearray(4)

    def align(n=4):
        while len(buf) % n:
            buf.append(0)

    def place(value):
        """Writes value at the end of buf; returns its position."""
        align()
        if isinstance(value, T):
            count = max(value.fields) + 1 if value.fields else 0
            vt = len(buf)
            buf.extend(struct.pack("<HH", 4 + 2 * count, 4 + 4 * count))
            buf.extend(b"\0" * (2 * count))
            align()
            pos = len(buf)
            buf.extend(struct.pack("<i", pos - vt))
            buf.extend(b"\0" * (4 * count))
            later = []
            for i, v in value.fields.items():
                slot = pos + 4 + 4 * i
                struct.pack_into("<H", buf, vt + 4 + 2 * i, slot - pos)
                if isinstance(v, tuple) and v[0] in ("b", "B", "i", "I"):
                    struct.pack_into("<" + v[0], buf, slot, v[1])
                else:
                    later.append((slot, v))
            for slot, v in later:
                struct.pack_into("<I", buf, slot, place(v) - slot)
            return pos
        if isinstance(value, list):
            pos = len(buf)
            buf.extend(struct.pack("<I", len(value)))
            buf.extend(b"\0" * (4 * len(value)))
            for k, v in enumerate(value):
                slot = pos + 4 + 4 * k
                struct.pack_into("<I", buf, slot, place(v) - slot)
            return pos
        kind = value[0]
        pos = len(buf)
        if kind == "vec":
            buf.extend(struct.pack("<I", len(value[2])))
            for x in value[2]:
                buf.extend(struct.pack("<" + value[1], x))
        elif kind == "str":
            data = value[1].encode()
            buf.extend(struct.pack("<I", len(data)) + data + b"\0")
        else:
            buf.extend(struct.pack("<I", len(value[1])) + value[1])
        return pos

    struct.pack_into("<I", buf, 0, place(root))
    return bytes(buf)


# --- The model description the cases edit -------------------------------------------

CODES = {"ADD": 0, "AVERAGE_POOL_2D": 1, "CONV_2D": 3, "DEPTHWISE_CONV_2D": 4, "DEQUANTIZE": 6,
         "LOGISTIC": 14, "MUL": 18, "RELU": 19, "RESIZE_BILINEAR": 23, "HARD_SWISH": 117}
# Each operator's options table: its type in the schema's union and its fields.
OPTIONS = {
    "CONV_2D": (1, ["padding", "stride_w", "stride_h", "fused_activation_function",
                    "dilation_w_factor", "dilation_h_factor"]),
    "DEPTHWISE_CONV_2D": (2, ["padding", "stride_w", "stride_h", "depth_multiplier",
                              "fused_activation_function", "dilation_w_factor",
                              "dilation_h_factor"]),
    "AVERAGE_POOL_2D": (5, ["padding", "stride_w", "stride_h", "filter_width", "filter_height",
                            "fused_activation_function"]),
    "ADD": (11, ["fused_activation_function"]),
    "MUL": (21, ["fused_activation_function"]),
    "RESIZE_BILINEAR": (15, ["new_height", "new_width", "align_corners", "half_pixel_centers"]),
}
BYTE_FIELDS = ("padding", "fused_activation_function", "align_corners", "half_pixel_centers")
SAME, VALID = 0, 1
RELU, RELU6 = 1, 3


def base_model():
    """Tensors (name -> shape), constants (name -> shape) and operators of a
    graph the runner can draw."""
    tensors = {"in": [1, 8, 8, 3], "c1": [1, 8, 8, 8], "d1": [1, 8, 8, 8], "pool": [1, 1, 1, 8],
               "s1": [1, 1, 1, 4], "s2": [1, 1, 1, 8], "att": [1, 1, 1, 8], "scaled": [1, 8, 8, 8],
               "sum": [1, 8, 8, 8], "logit": [1, 8, 8, 1], "out": [1, 8, 8, 1]}
    conv = lambda stride=1, act=0, pad=SAME: {"padding": pad, "stride_w": stride, "stride_h": stride,
                                              "fused_activation_function": act}
    ops = [
        ("CONV_2D", ["in", "w1", "b1"], ["c1"], conv(act=RELU)),
        ("DEPTHWISE_CONV_2D", ["c1", "w2", "b2"], ["d1"],
         {"padding": SAME, "stride_w": 1, "stride_h": 1, "depth_multiplier": 1,
          "fused_activation_function": RELU}),
        ("AVERAGE_POOL_2D", ["d1"], ["pool"],
         {"padding": VALID, "stride_w": 8, "stride_h": 8, "filter_width": 8, "filter_height": 8}),
        ("CONV_2D", ["pool", "w3", "b3"], ["s1"], conv(act=RELU, pad=VALID)),
        ("CONV_2D", ["s1", "w4", "b4"], ["s2"], conv(pad=VALID)),
        ("LOGISTIC", ["s2"], ["att"], None),
        ("MUL", ["d1", "att"], ["scaled"], {}),
        ("ADD", ["scaled", "c1"], ["sum"], {}),
        ("CONV_2D", ["sum", "w5", "b5"], ["logit"], conv(pad=VALID)),
        ("LOGISTIC", ["logit"], ["out"], None),
    ]
    consts = {"w1": [8, 3, 3, 3], "b1": [8], "w2": [1, 3, 3, 8], "b2": [8], "w3": [4, 1, 1, 8],
              "b3": [4], "w4": [8, 1, 1, 4], "b4": [8], "w5": [1, 1, 1, 8], "b5": [1]}
    return {"tensors": tensors, "consts": consts, "ops": ops, "input": "in", "output": "out",
            "extra_fields": {}}


def build(desc):
    """The .tflite bytes of a description: every constant an fp16 buffer
    behind a DEQUANTIZE, as in the person model."""
    names = list(desc["tensors"])
    for c in desc["consts"]:
        names += [c + "_fp16", c]
    index = {n: i for i, n in enumerate(names)}
    buffers = [T(f0=("bytes", b""))]
    tensors = []
    for n in names:
        if n.endswith("_fp16"):
            shape = desc["consts"][n[:-5]]
            count = 1
            for s in shape:
                count *= s
            buffers.append(T(f0=("bytes", struct.pack("<%dH" % count, *([0x3c00] * count)))))
            tensors.append(T(f0=("vec", "i", shape), f1=("b", 1), f2=("I", len(buffers) - 1),
                             f3=("str", n)))
        else:
            shape = desc["tensors"].get(n) or desc["consts"][n]
            tensors.append(T(f0=("vec", "i", shape), f1=("b", 0), f2=("I", 0), f3=("str", n)))
    codes = sorted(set(CODES[o[0]] for o in desc["ops"]) | {CODES["DEQUANTIZE"]})
    code_index = {c: k for k, c in enumerate(codes)}
    ops = [T(f0=("I", code_index[CODES["DEQUANTIZE"]]), f1=("vec", "i", [index[c + "_fp16"]]),
             f2=("vec", "i", [index[c]])) for c in desc["consts"]]
    for k, (name, ins, outs, opts) in enumerate(desc["ops"]):
        op = T(f0=("I", code_index[CODES[name]]), f1=("vec", "i", [index[t] for t in ins]),
               f2=("vec", "i", [index[t] for t in outs]))
        if opts is not None:
            kind, fields = OPTIONS[name]
            table = T()
            for f, v in opts.items():
                table.fields[fields.index(f)] = ("b" if f in BYTE_FIELDS else "i", v)
            for f, v in desc["extra_fields"].get(k, {}).items():
                table.fields[f] = ("i", v)
            op.fields[3] = ("B", kind)
            op.fields[4] = table
        ops.append(op)
    graph = T(f0=tensors, f1=("vec", "i", [index[desc["input"]]]),
              f2=("vec", "i", [index[desc["output"]]]), f3=ops)
    root = T(f0=("I", 3), f1=[T(f0=("b", c), f3=("i", c)) for c in codes], f2=[graph],
             f4=buffers)
    return serialize(root)


def convert(data):
    """Runs the converter on model bytes; the message it stopped with, or None."""
    with tempfile.TemporaryDirectory() as d:
        model, out = os.path.join(d, "m.tflite"), os.path.join(d, "m.cpp")
        with open(model, "wb") as f:
            f.write(data)
        r = subprocess.run([sys.executable, os.path.join(TOOLS, "nn_convert.py"), model, out],
                           capture_output=True, text=True)
        if r.returncode == 0:
            return None
        return r.stderr.strip() or "exit status %d" % r.returncode


def edited(edit):
    desc = base_model()
    edit(desc)
    return desc


def set_option(op, field, value):
    def edit(desc):
        desc["ops"][op][3][field] = value
    return edit


def reshape(tensor, shape):
    def edit(desc):
        (desc["tensors"] if tensor in desc["tensors"] else desc["consts"])[tensor] = shape
    return edit


def chain(*edits):
    def edit(desc):
        for e in edits:
            e(desc)
    return edit


class ConverterRefuses(unittest.TestCase):
    def test_base_model_converts(self):
        self.assertIsNone(convert(build(base_model())))

    def test_refusals(self):
        # (what, edit of the base model, a word the message must hold)
        cases = [
            ("dilated convolution", set_option(0, "dilation_w_factor", 2), "dilat"),
            ("dilated convolution, height", set_option(0, "dilation_h_factor", 2), "dilat"),
            ("dilated depthwise convolution", set_option(1, "dilation_h_factor", 2), "dilat"),
            ("depth multiplier 2", set_option(1, "depth_multiplier", 2), "multiplier"),
            ("convolution with RELU6", set_option(0, "fused_activation_function", RELU6), "activation"),
            ("depthwise with RELU6", set_option(1, "fused_activation_function", RELU6), "activation"),
            ("strides 1 and 2", set_option(1, "stride_w", 2), "stride"),
            ("mean pool with an activation", set_option(2, "fused_activation_function", RELU),
             "activation"),
            ("average pool 3x3, SAME, stride 1",
             chain(set_option(2, "padding", SAME), set_option(2, "stride_w", 1),
                   set_option(2, "stride_h", 1), set_option(2, "filter_width", 3),
                   set_option(2, "filter_height", 3), reshape("pool", [1, 8, 8, 8]),
                   reshape("s1", [1, 8, 8, 4]), reshape("s2", [1, 8, 8, 8]),
                   reshape("att", [1, 8, 8, 8])), "pool"),
            ("global pool, SAME, stride 1",
             chain(set_option(2, "padding", SAME), set_option(2, "stride_w", 1),
                   set_option(2, "stride_h", 1)), "pool"),
            ("ADD with a RELU", set_option(7, "fused_activation_function", RELU), "activation"),
            ("MUL with a RELU", set_option(6, "fused_activation_function", RELU), "activation"),
            ("ADD of 8x8 and 4x4", chain(reshape("c1", [1, 4, 4, 8]),
                                         set_option(0, "stride_w", 2), set_option(0, "stride_h", 2)),
             "shape"),
            ("four input channels", chain(reshape("in", [1, 8, 8, 4]), reshape("w1", [8, 3, 3, 4])),
             "channel"),
            ("two output channels", chain(reshape("logit", [1, 8, 8, 2]), reshape("out", [1, 8, 8, 2]),
                                          reshape("w5", [2, 1, 1, 8]), reshape("b5", [2])), "channel"),
            ("weights for other input channels", reshape("w3", [4, 1, 1, 6]), "weights"),
            ("weights for other output channels", reshape("w1", [6, 3, 3, 3]), "weights"),
            ("depthwise weights of other channels", reshape("w2", [1, 3, 3, 6]), "weights"),
            ("bias of the wrong length", reshape("b4", [7]), "bias"),
            ("output of the wrong size", reshape("d1", [1, 4, 4, 8]), "shape"),
            ("an option field the reader does not know",
             lambda d: d["extra_fields"].update({0: {6: 1}}), "option"),
        ]
        for what, edit, word in cases:
            with self.subTest(what):
                message = convert(build(edited(edit)))
                self.assertIsNotNone(message, "converted: " + what)
                self.assertIn("nn_convert.py", message)
                self.assertIn(word, message.lower())


class ReaderDecodesOptions(unittest.TestCase):
    def test_fields_as_written(self):
        desc = base_model()
        desc["ops"][1][3].update({"dilation_w_factor": 3, "dilation_h_factor": 5})
        m = tflite_read.Model(build(desc))
        ops = [o for o in m.operators if o["op"] != "DEQUANTIZE"]
        self.assertEqual([o["op"] for o in ops], [o[0] for o in desc["ops"]])
        dw = ops[1]["options"]
        self.assertEqual((dw["dilation_w_factor"], dw["dilation_h_factor"], dw["depth_multiplier"],
                          dw["fused_activation_function"]), (3, 5, 1, RELU))
        self.assertEqual(ops[2]["options"]["padding"], VALID)


if __name__ == "__main__":
    unittest.main()
