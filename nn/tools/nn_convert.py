#!/usr/bin/env python3
"""Build-time converter: the person model's .tflite file to the runner's own
table (a generated C++ source).

The table holds
  - every fp16 weight and bias in one array, each constant in the model's own
    order (OHWI for convolutions, 1HWC for depthwise ones),
  - the activation tensors (height, width, channels),
  - the operators as the model lists them (the CPU reference runs these),
  - the fused layers the GL runner draws, one pass each: a convolution, a
    depthwise convolution, a global mean or the transposed convolution, with
    the elementwise work around it folded in (see Fuse below).

Usage: nn_convert.py MODEL.tflite OUT.cpp
"""
import struct
import sys

import tflite_read

ACT = {"NONE": 0, "RELU": 1, "HARD_SWISH": 2, "LOGISTIC": 3}
FUSED_ACT = {0: "NONE", 1: "RELU"}  # TFLite's fused activation codes the model may use
OP_KIND = {"CONV_2D": "kConv", "DEPTHWISE_CONV_2D": "kDepthwise",
           "Convolution2DTransposeBias": "kTransposeConv", "AVERAGE_POOL_2D": "kMeanPool",
           "ADD": "kAdd", "MUL": "kMul", "RELU": "kRelu", "HARD_SWISH": "kHardSwish",
           "LOGISTIC": "kLogistic", "RESIZE_BILINEAR": "kResize"}
HEAVY = ("CONV_2D", "DEPTHWISE_CONV_2D", "Convolution2DTransposeBias", "AVERAGE_POOL_2D")
ACTIVATIONS = ("RELU", "HARD_SWISH", "LOGISTIC")


def fail(msg):
    sys.exit("nn_convert.py: " + msg)


def same_pad(size, k, s):
    out = (size + s - 1) // s
    return max((out - 1) * s + k - size, 0) // 2


class Converter:
    def __init__(self, model):
        self.m = model
        self.weights = []     # fp16 bit patterns
        self.constants = {}   # model tensor index -> (offset, count)
        self.tensor_ids = {}  # model tensor index -> activation tensor id
        self.tensors = []     # (h, w, c)
        self.ops = []

    def activation(self, t):
        if t not in self.tensor_ids:
            shape = self.m.tensors[t]["shape"]
            if len(shape) != 4 or shape[0] != 1:
                fail("tensor %d has shape %s" % (t, shape))
            self.tensor_ids[t] = len(self.tensors)
            self.tensors.append(tuple(shape[1:]))
        return self.tensor_ids[t]

    def constant(self, t):
        if t in self.constants:
            return self.constants[t]
        fail("tensor %d is no dequantised constant" % t)

    def read(self):
        m = self.m
        if len(m.inputs) != 1 or len(m.outputs) != 1:
            fail("one input and one output expected")
        self.input = self.activation(m.inputs[0])
        for o in m.operators:
            name = o["op"]
            if name == "DEQUANTIZE":
                src = o["inputs"][0]
                if m.tensors[src]["type"] != "float16":
                    fail("DEQUANTIZE of %s" % m.tensors[src]["type"])
                data = m.tensor_data(src)
                count = len(data) // 2
                self.constants[o["outputs"][0]] = (len(self.weights), count)
                self.weights.extend(struct.unpack("<%dH" % count, data))
                continue
            if name not in OP_KIND:
                fail("operator %s is not supported" % name)
            op = {"kind": name, "in": [], "w": -1, "b": -1, "k": [1, 1], "stride": 1,
                  "pad": [0, 0], "act": 0}
            ins = o["inputs"]
            opt = o["options"]
            if name in ("CONV_2D", "DEPTHWISE_CONV_2D", "Convolution2DTransposeBias"):
                op["in"] = [self.activation(ins[0])]
                op["w"] = self.constant(ins[1])[0]
                op["b"] = self.constant(ins[2])[0]
                wshape = m.tensors[ins[1]]["shape"]
                op["k"] = [wshape[1], wshape[2]]
                h, w, _ = self.tensors[op["in"][0]]
                if name == "Convolution2DTransposeBias":
                    padding, sw, sh = struct.unpack("<iii", bytes(o["custom"][:12]))
                    if padding != 1 or sw != 2 or sh != 2 or op["k"] != [2, 2]:
                        fail("transposed convolution other than 2x2, stride 2, SAME")
                    op["stride"] = 2
                else:
                    if name == "CONV_2D":
                        padding, sw, sh, fused = (opt.scalar(0, "b"), opt.scalar(1, "i"),
                                                  opt.scalar(2, "i"), opt.scalar(3, "b"))
                        if opt.scalar(4, "i", 1) != 1 or opt.scalar(5, "i", 1) != 1:
                            fail("dilated convolution")
                    else:
                        padding, sw, sh, fused = (opt.scalar(0, "b"), opt.scalar(1, "i"),
                                                  opt.scalar(2, "i"), opt.scalar(4, "b"))
                        if opt.scalar(3, "i") != 1:
                            fail("depth multiplier other than 1")
                    if sw != sh or fused not in FUSED_ACT:
                        fail("unsupported convolution options")
                    # VALID equals SAME only for 1x1 kernels at stride 1.
                    if padding == 1 and (op["k"] != [1, 1] or sw != 1):
                        fail("VALID padding on a kernel larger than 1x1")
                    op["stride"] = sw
                    op["pad"] = [same_pad(h, op["k"][0], sw), same_pad(w, op["k"][1], sw)]
                    op["act"] = ACT[FUSED_ACT[fused]]
            elif name == "AVERAGE_POOL_2D":
                op["in"] = [self.activation(ins[0])]
                h, w, _ = self.tensors[op["in"][0]]
                if opt.scalar(3, "i") != w or opt.scalar(4, "i") != h or opt.scalar(5, "b"):
                    fail("only a global mean pool is supported")
            elif name in ("ADD", "MUL"):
                op["in"] = [self.activation(t) for t in ins]
                fused = opt.scalar(0, "b") if opt else 0
                if fused not in FUSED_ACT:
                    fail("unsupported fused activation on %s" % name)
                op["act"] = ACT[FUSED_ACT[fused]]
            elif name == "RESIZE_BILINEAR":
                op["in"] = [self.activation(ins[0])]
                if opt.scalar(2, "b") or not opt.scalar(3, "b"):
                    fail("resize other than half-pixel centres")
            else:
                op["in"] = [self.activation(ins[0])]
            op["out"] = self.activation(o["outputs"][0])
            self.ops.append(op)
        self.output = self.tensor_ids[m.outputs[0]]

    def fuse(self):
        """Fold the elementwise operators into the passes around them.

        A pass reads its input as up(x) * scale + add: x a tensor, read
        through a 2x bilinear resize when `up`, times a 1x1 tensor (the
        attention vector) and plus another tensor of x's size, each optional.
        Its result is act(op(input)) + residual. An activation whose input
        only it reads goes into the pass that made that input; so does an ADD
        of such a result and an earlier tensor (the residual). A MUL by a 1x1
        tensor, an ADD the pass before cannot take and a RESIZE stay lazy and
        are folded into the reads of the passes that consume them.
        """
        uses = [0] * len(self.tensors)
        for op in self.ops:
            for t in op["in"]:
                uses[t] += 1
        uses[self.output] += 1
        layers = [{"kind": "kInput", "op": -1, "out": self.input, "x": -1, "scale": -1,
                   "add": -1, "up": 0, "act": 0, "residual": -1}]
        producer = {self.input: 0}
        lazy = {}

        def expr(t):
            if t in lazy:
                return dict(lazy[t])
            if t not in producer:
                fail("tensor %d read before it is made" % t)
            return {"x": t, "scale": -1, "add": -1, "up": 0}

        def open_layer(t):
            """The layer whose result t is, when nothing else reads t."""
            if t in producer and uses[t] == 1:
                return layers[producer[t]]
            return None

        for i, op in enumerate(self.ops):
            kind = op["kind"]
            out = op["out"]
            if kind in HEAVY:
                e = expr(op["in"][0])
                if e["up"] and (kind != "CONV_2D" or op["k"] != [1, 1] or op["stride"] != 1):
                    fail("a resize feeds operator %d, which is no 1x1 convolution" % i)
                if e["add"] >= 0 and e["up"]:
                    fail("a resize of a sum")
                layer = {"kind": "", "op": i, "out": out, "act": op["act"], "residual": -1}
                layer.update(e)
                layer["kind"] = {"CONV_2D": "kConvLayer", "DEPTHWISE_CONV_2D": "kDepthwiseLayer",
                                 "Convolution2DTransposeBias": "kTransposeConvLayer",
                                 "AVERAGE_POOL_2D": "kMeanLayer"}[kind]
                producer[out] = len(layers)
                layers.append(layer)
            elif kind in ACTIVATIONS:
                layer = open_layer(op["in"][0])
                if layer is None or layer["act"] or layer["residual"] >= 0 or layer["kind"] == "kMeanLayer":
                    fail("activation %d has no pass to go into" % i)
                layer["act"] = ACT[kind]
                del producer[op["in"][0]]
                layer["out"] = out
                producer[out] = layers.index(layer)
            elif kind == "ADD":
                a, b = op["in"]
                fused = False
                for s, o in ((a, b), (b, a)):
                    layer = open_layer(s)
                    if (layer is not None and layer["residual"] < 0 and layer["kind"] != "kMeanLayer"
                            and o in producer and producer[o] < producer[s] and not op["act"]):
                        layer["residual"] = o
                        del producer[s]
                        layer["out"] = out
                        producer[out] = layers.index(layer)
                        fused = True
                        break
                if not fused:
                    ea, eb = expr(a), expr(b)
                    if eb["scale"] < 0 and eb["add"] < 0 and not eb["up"] and ea["add"] < 0:
                        ea["add"] = eb["x"]
                    elif ea["scale"] < 0 and ea["add"] < 0 and not ea["up"] and eb["add"] < 0:
                        eb["add"] = ea["x"]
                        ea = eb
                    else:
                        fail("ADD %d cannot be folded" % i)
                    if op["act"]:
                        fail("ADD %d with an activation cannot be folded" % i)
                    lazy[out] = ea
            elif kind == "MUL":
                a, s = op["in"]
                if self.tensors[s][:2] != (1, 1):
                    a, s = s, a
                e = expr(a)
                if self.tensors[s][:2] != (1, 1) or e["scale"] >= 0 or e["add"] >= 0 or op["act"]:
                    fail("MUL %d is no attention scale" % i)
                if s not in producer:
                    fail("MUL %d by a tensor no pass makes" % i)
                e["scale"] = s
                lazy[out] = e
            elif kind == "RESIZE_BILINEAR":
                e = expr(op["in"][0])
                h, w, _ = self.tensors[op["in"][0]]
                if self.tensors[out][:2] != (2 * h, 2 * w) or e["up"] or e["add"] >= 0:
                    fail("resize %d is no plain 2x upsample" % i)
                e["up"] = 1
                lazy[out] = e
        if self.output not in producer:
            fail("the output is made by no pass")
        # Every tensor a pass reads is another pass's result, made before it.
        for n, layer in enumerate(layers):
            for key in ("x", "scale", "add", "residual"):
                t = layer[key]
                if t >= 0 and (t not in producer or producer[t] >= n):
                    fail("layer %d reads tensor %d, which no earlier pass keeps" % (n, t))
        self.layers = self.squeeze(layers)

    def squeeze(self, layers):
        """Two 1 x 1 convolutions in a row on a 1 x 1 tensor (the two small
        fully connected layers of an attention block) become one pass: each
        output slice computes the whole hidden vector itself, which costs
        less than a pass of its own at this size."""
        def plain(l):
            return (l["kind"] == "kConvLayer" and l["scale"] < 0 and l["add"] < 0 and not l["up"]
                    and l["residual"] < 0 and self.tensors[l["out"]][:2] == (1, 1)
                    and self.tensors[l["x"]][:2] == (1, 1))
        reads = {}
        for l in layers:
            for key in ("x", "scale", "add", "residual"):
                if l[key] >= 0:
                    reads[l[key]] = reads.get(l[key], 0) + 1
        out = []
        n = 0
        while n < len(layers):
            a = layers[n]
            b = layers[n + 1] if n + 1 < len(layers) else None
            if (b is not None and plain(a) and plain(b) and b["x"] == a["out"]
                    and reads.get(a["out"], 0) == 1 and a["out"] != self.output):
                fused = dict(b)
                fused.update({"kind": "kSqueezeLayer", "op": a["op"], "act": a["act"], "x": a["x"],
                              "op2": b["op"], "act2": b["act"]})
                out.append(fused)
                n += 2
            else:
                out.append(a)
                n += 1
        return out

    def write(self, path):
        L = []
        L.append("// Generated by nn/tools/nn_convert.py from selfie_segmentation.tflite. Do not edit.")
        L.append('#include "nn/model.h"')
        L.append("")
        L.append("namespace qel::nn {")
        L.append("namespace {")
        L.append("const uint16_t kWeights[%d] = {" % len(self.weights))
        for k in range(0, len(self.weights), 16):
            L.append("  " + ", ".join("0x%04x" % v for v in self.weights[k:k + 16]) + ",")
        L.append("};")
        L.append("const TensorShape kTensors[%d] = {" % len(self.tensors))
        for h, w, c in self.tensors:
            L.append("  {%d, %d, %d}," % (h, w, c))
        L.append("};")
        L.append("const Op kOps[%d] = {" % len(self.ops))
        for op in self.ops:
            ins = op["in"] + [-1] * (2 - len(op["in"]))
            L.append("  {OpKind::%s, {%d, %d}, %d, %d, %d, {%d, %d}, %d, {%d, %d}, Act(%d)}," % (
                OP_KIND[op["kind"]], ins[0], ins[1], op["out"], op["w"], op["b"], op["k"][0],
                op["k"][1], op["stride"], op["pad"][0], op["pad"][1], op["act"]))
        L.append("};")
        L.append("const Layer kLayers[%d] = {" % len(self.layers))
        for y in self.layers:
            L.append("  {LayerKind::%s, %d, %d, %d, %d, %d, %s, Act(%d), %d, %d, Act(%d)}," % (
                y["kind"], y["op"], y["out"], y["x"], y["scale"], y["add"],
                "true" if y["up"] else "false", y["act"], y["residual"], y.get("op2", -1),
                y.get("act2", 0)))
        L.append("};")
        L.append("}  // namespace")
        L.append("")
        L.append("const ModelTable& PersonModel() {")
        L.append("  static const ModelTable table{kWeights, %d, kTensors, %d, kOps, %d, kLayers, %d, %d, %d};"
                 % (len(self.weights), len(self.tensors), len(self.ops), len(self.layers),
                    self.input, self.output))
        L.append("  return table;")
        L.append("}")
        L.append("")
        L.append("}  // namespace qel::nn")
        with open(path, "w") as f:
            f.write("\n".join(L) + "\n")


def main():
    if len(sys.argv) != 3:
        fail("usage: nn_convert.py MODEL.tflite OUT.cpp")
    with open(sys.argv[1], "rb") as f:
        data = f.read()
    c = Converter(tflite_read.Model(data))
    c.read()
    c.fuse()
    c.write(sys.argv[2])
    print("nn_convert.py: %d weights (%d bytes), %d tensors, %d operators, %d passes" % (
        len(c.weights), 2 * len(c.weights), len(c.tensors), len(c.ops), len(c.layers)))


if __name__ == "__main__":
    main()
