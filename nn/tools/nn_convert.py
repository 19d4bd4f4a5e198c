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
FUSED_ACT = {0: "NONE", 1: "RELU"}  # TFLite's fused activation codes the runner implements
PADDING = {0: "SAME", 1: "VALID"}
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
        self.names = []       # the model's name of each activation tensor
        self.ops = []

    def activation(self, t):
        if t not in self.tensor_ids:
            shape = self.m.tensors[t]["shape"]
            if len(shape) != 4 or shape[0] != 1:
                fail("tensor %d has shape %s" % (t, shape))
            self.tensor_ids[t] = len(self.tensors)
            self.tensors.append(tuple(shape[1:]))
            self.names.append(self.m.tensors[t]["name"])
        return self.tensor_ids[t]

    def constant(self, t):
        if t in self.constants:
            return self.constants[t]
        fail("tensor %d is no dequantised constant" % t)

    def check(self, index, o):
        """Stops the conversion on anything in operator `o` that the runner
        would not do as the file says: an option it has no code for, a
        fused activation other than none or RELU, shapes that do not agree
        with the operator (the weight table would be read at the wrong
        places), a pool that is no global mean."""
        m = self.m
        name, opt, ins, outs = o["op"], o["options"], o["inputs"], o["outputs"]
        where = "operator %d (%s)" % (index, name)
        if opt["unknown"]:
            fail("%s sets %s, an option the runner does not implement" % (
                where, ", ".join(opt["unknown"])))

        def shape(t):
            return list(m.tensors[t]["shape"])

        def act_shape(t):
            s = shape(t)
            if len(s) != 4 or s[0] != 1 or m.tensors[t]["type"] != "float32":
                fail("%s: tensor %d has shape %s and type %s; only float32 tensors of 1 x H x W x C"
                     " are implemented" % (where, t, s, m.tensors[t]["type"]))
            return s[1:]

        if len(outs) != 1:
            fail("%s has %d outputs" % (where, len(outs)))
        out = act_shape(outs[0])
        fused = opt.get("fused_activation_function", 0)
        if fused not in FUSED_ACT or (fused and name not in ("CONV_2D", "DEPTHWISE_CONV_2D")):
            fail("%s: fused activation %d is not implemented (only none, and RELU on a"
                 " convolution)" % (where, fused))
        if name in ("CONV_2D", "DEPTHWISE_CONV_2D", "Convolution2DTransposeBias"):
            if len(ins) != 3 or min(ins) < 0:
                fail("%s: input, weights and bias expected" % where)
            h, w, c = act_shape(ins[0])
            ws, bs = shape(ins[1]), shape(ins[2])
            if name == "Convolution2DTransposeBias":
                if len(o["custom"]) != 12:
                    fail("%s: options of %d bytes, 12 expected" % (where, len(o["custom"])))
                padding, sw, sh = struct.unpack("<iii", bytes(o["custom"]))
                if padding != 1 or sw != 2 or sh != 2 or ws[1:3] != [2, 2]:
                    fail("%s: only a 2x2 kernel at stride 2 with SAME padding is implemented" % where)
                want = [2 * h, 2 * w]
            else:
                if opt["dilation_w_factor"] != 1 or opt["dilation_h_factor"] != 1:
                    fail("%s: dilation %d x %d is not implemented (only 1)" % (
                        where, opt["dilation_h_factor"], opt["dilation_w_factor"]))
                if name == "DEPTHWISE_CONV_2D" and opt["depth_multiplier"] != 1:
                    fail("%s: depth multiplier %d is not implemented (only 1)" % (
                        where, opt["depth_multiplier"]))
                sw, sh = opt["stride_w"], opt["stride_h"]
                if sw != sh or sw < 1:
                    fail("%s: strides %d x %d; only equal strides are implemented" % (where, sh, sw))
                if opt["padding"] not in PADDING:
                    fail("%s: padding %d is not implemented" % (where, opt["padding"]))
                # VALID equals SAME only for 1x1 kernels at stride 1.
                if PADDING[opt["padding"]] == "VALID" and (ws[1:3] != [1, 1] or sw != 1):
                    fail("%s: VALID padding on a kernel larger than 1x1 is not implemented" % where)
                want = [(h + sw - 1) // sw, (w + sw - 1) // sw]
            if name == "DEPTHWISE_CONV_2D":
                if len(ws) != 4 or ws[0] != 1 or ws[3] != c or out[2] != c:
                    fail("%s: weights %s for %d channels in and %d out; 1 x KH x KW x %d expected" % (
                        where, ws, c, out[2], c))
            elif len(ws) != 4 or ws[0] != out[2] or ws[3] != c:
                fail("%s: weights %s for %d channels in and %d out; %d x KH x KW x %d expected" % (
                    where, ws, c, out[2], out[2], c))
            if bs != [out[2]]:
                fail("%s: bias of shape %s for %d channels out" % (where, bs, out[2]))
            if out[:2] != want:
                fail("%s: output shape %s, the operator makes %s" % (where, out, want + out[2:]))
        elif name == "AVERAGE_POOL_2D":
            h, w, c = act_shape(ins[0])
            if (PADDING.get(opt["padding"]) != "VALID" or opt["filter_width"] != w
                    or opt["filter_height"] != h or out != [1, 1, c]):
                fail("%s: only a global mean pool (VALID padding, the filter the input's size, a"
                     " 1 x 1 output) is implemented; this one has padding %d, filter %d x %d,"
                     " strides %d x %d on %d x %d" % (
                         where, opt["padding"], opt["filter_height"], opt["filter_width"],
                         opt["stride_h"], opt["stride_w"], h, w))
        elif name in ("ADD", "MUL"):
            if len(ins) != 2:
                fail("%s: two inputs expected" % where)
            a, b = act_shape(ins[0]), act_shape(ins[1])
            scale = name == "MUL" and ([1, 1, a[2]] == b or [1, 1, b[2]] == a)
            if not (a == b == out or (scale and out == max(a, b, key=lambda s: s[0] * s[1]))):
                fail("%s of shapes %s and %s to %s: only the same shapes%s are implemented" % (
                    where, a, b, out, " or a 1 x 1 x C scale" if name == "MUL" else ""))
        elif name == "RESIZE_BILINEAR":
            h, w, c = act_shape(ins[0])
            if opt["align_corners"] or not opt["half_pixel_centers"]:
                fail("%s: only half-pixel centres without aligned corners are implemented" % where)
            if out != [2 * h, 2 * w, c]:
                fail("%s: output shape %s; only a 2x upsample is implemented" % (where, out))
        elif name in ACTIVATIONS:
            if len(ins) != 1 or act_shape(ins[0]) != out:
                fail("%s: input and output shapes differ" % where)

    def read(self):
        m = self.m
        if len(m.inputs) != 1 or len(m.outputs) != 1:
            fail("one input and one output expected")
        for t, channels, what in ((m.inputs[0], 3, "input"), (m.outputs[0], 1, "output")):
            s = m.tensors[t]["shape"]
            if len(s) != 4 or s[0] != 1 or s[3] != channels:
                fail("the model's %s has shape %s; the runner implements %d channel%s there" % (
                    what, s, channels, "s" if channels > 1 else ""))
        self.input = self.activation(m.inputs[0])
        for index, o in enumerate(m.operators):
            name = o["op"]
            if name == "DEQUANTIZE":
                src, dst = o["inputs"][0], o["outputs"][0]
                if m.tensors[src]["type"] != "float16":
                    fail("DEQUANTIZE of %s" % m.tensors[src]["type"])
                data = m.tensor_data(src)
                count = len(data) // 2
                size = 1
                for n in m.tensors[dst]["shape"]:
                    size *= n
                if count != size or m.tensors[src]["shape"] != m.tensors[dst]["shape"]:
                    fail("operator %d (DEQUANTIZE): %d values for a constant of shape %s" % (
                        index, count, m.tensors[dst]["shape"]))
                self.constants[dst] = (len(self.weights), count)
                self.weights.extend(struct.unpack("<%dH" % count, data))
                continue
            if name not in OP_KIND:
                fail("operator %d: %s is not supported" % (index, name))
            self.check(index, o)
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
                    op["stride"] = 2
                else:
                    sw = opt["stride_w"]
                    op["stride"] = sw
                    op["pad"] = [same_pad(h, op["k"][0], sw), same_pad(w, op["k"][1], sw)]
                    op["act"] = ACT[FUSED_ACT[opt["fused_activation_function"]]]
            elif name in ("ADD", "MUL"):
                op["in"] = [self.activation(t) for t in ins]
                op["act"] = ACT[FUSED_ACT[opt["fused_activation_function"]]]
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
        L.append("const char* const kTensorNames[%d] = {" % len(self.names))
        for n in self.names:
            L.append('  "%s",' % "".join(c if c.isalnum() or c in "/_;:.-" else "\\%03o" % ord(c)
                                         for c in n))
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
        L.append("const char* PersonTensorName(int tensor) {")
        L.append("  return tensor >= 0 && tensor < %d ? kTensorNames[tensor] : nullptr;" % len(self.names))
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
