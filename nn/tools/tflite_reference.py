"""A reference run of a TensorFlow Lite model in numpy: every operator as the
.tflite file lists it, unfused, in fp32.

It checks the converter (nn_convert.py) and the GL runner by something they
did not make: it shares only the flatbuffer table reader (tflite_read.Table)
with them and reads the rest itself: the graph, the tensors and their
buffers, each operator's options (padding, strides, dilation, fused
activation) by its own field numbers of the TFLite schema, and it works out
padding and output sizes from those options. Operators it does not know stop
it.

    ref = Reference(open("model.tflite", "rb").read())
    tensors = ref.run(picture)   # picture: H x W x 3 float32, the model's input
    tensors[ref.output], ref.names[i]
"""
import struct

import numpy as np

from tflite_read import Table

# Builtin operator codes of the TFLite schema (BuiltinOperator).
CODES = {0: "ADD", 1: "AVERAGE_POOL_2D", 3: "CONV_2D", 4: "DEPTHWISE_CONV_2D", 6: "DEQUANTIZE",
         14: "LOGISTIC", 18: "MUL", 19: "RELU", 23: "RESIZE_BILINEAR", 117: "HARD_SWISH"}
DTYPES = {0: np.float32, 1: np.float16, 2: np.int32}


def fused(x, code):
    """ActivationFunctionType: NONE, RELU, RELU_N1_TO_1, RELU6, TANH."""
    if code == 0:
        return x
    if code == 1:
        return np.maximum(x, 0)
    if code == 2:
        return np.clip(x, -1, 1)
    if code == 3:
        return np.clip(x, 0, 6)
    if code == 4:
        return np.tanh(x)
    raise ValueError("fused activation %d" % code)


def same_padding(size, k, stride, dilation, out):
    """TFLite's SAME padding: (before, after) along one axis."""
    total = max((out - 1) * stride + (k - 1) * dilation + 1 - size, 0)
    return total // 2, total - total // 2


def conv_out(size, k, stride, dilation, padding):
    effective = (k - 1) * dilation + 1
    return (size + stride - 1) // stride if padding == 0 else (size - effective + stride) // stride


def conv(x, w, b, stride_h, stride_w, dil_h, dil_w, padding, depthwise):
    """x H x W x C; w O x KH x KW x I (dense) or 1 x KH x KW x C*M (depthwise)."""
    h, wd, c = x.shape
    kh, kw = w.shape[1], w.shape[2]
    oh, ow = conv_out(h, kh, stride_h, dil_h, padding), conv_out(wd, kw, stride_w, dil_w, padding)
    pt, pb = same_padding(h, kh, stride_h, dil_h, oh) if padding == 0 else (0, 0)
    pl, pr = same_padding(wd, kw, stride_w, dil_w, ow) if padding == 0 else (0, 0)
    xp = np.pad(x, ((pt, pb + kh * dil_h), (pl, pr + kw * dil_w), (0, 0)))
    if depthwise:
        mult = w.shape[3] // c
        xp = np.repeat(xp, mult, axis=2)
    out = np.zeros((oh, ow, w.shape[3] if depthwise else w.shape[0]), np.float32)
    for ky in range(kh):
        for kx in range(kw):
            y0, x0 = ky * dil_h, kx * dil_w
            win = xp[y0:y0 + oh * stride_h:stride_h, x0:x0 + ow * stride_w:stride_w, :]
            if depthwise:
                out += win * w[0, ky, kx, :]
            else:
                out += np.tensordot(win, w[:, ky, kx, :], axes=([2], [1]))
    return out + b


def average_pool(x, fh, fw, sh, sw, padding):
    """Mean over the filter's texels inside the input (TFLite counts only those)."""
    h, w, c = x.shape
    oh, ow = conv_out(h, fh, sh, 1, padding), conv_out(w, fw, sw, 1, padding)
    pt = same_padding(h, fh, sh, 1, oh)[0] if padding == 0 else 0
    pl = same_padding(w, fw, sw, 1, ow)[0] if padding == 0 else 0
    out = np.zeros((oh, ow, c), np.float32)
    for y in range(oh):
        for xx in range(ow):
            y0, x0 = max(y * sh - pt, 0), max(xx * sw - pl, 0)
            y1, x1 = min(y * sh - pt + fh, h), min(xx * sw - pl + fw, w)
            out[y, xx] = x[y0:y1, x0:x1].astype(np.float64).mean(axis=(0, 1))
    return out


def resize_bilinear(x, oh, ow, align_corners, half_pixel):
    """TFLite's reference ResizeBilinear."""
    h, w, _ = x.shape

    def axis(n_in, n_out):
        if align_corners and n_out > 1:
            scale = (n_in - 1) / (n_out - 1)
        else:
            scale = n_in / n_out
        v = np.arange(n_out, dtype=np.float64)
        src = (v + 0.5) * scale - 0.5 if half_pixel else v * scale
        lo = np.floor(src)
        i0 = np.maximum(lo, 0).astype(int)
        i1 = np.minimum(np.ceil(src), n_in - 1).astype(int)
        return i0, i1, (src - i0).astype(np.float32)

    y0, y1, fy = axis(h, oh)
    x0, x1, fx = axis(w, ow)
    fy, fx = fy[:, None, None], fx[None, :, None]
    top = x[y0][:, x0] * (1 - fx) + x[y0][:, x1] * fx
    bottom = x[y1][:, x0] * (1 - fx) + x[y1][:, x1] * fx
    return top * (1 - fy) + bottom * fy


def transpose_conv(x, w, b, stride_h, stride_w, out_h, out_w):
    """Each input texel times the O x KH x KW x I kernel spread over the
    output at stride, the full result cropped to the output's size around
    its centre (SAME), plus the bias."""
    h, wd, _ = x.shape
    kh, kw = w.shape[1], w.shape[2]
    fh, fw = (h - 1) * stride_h + kh, (wd - 1) * stride_w + kw
    full = np.zeros((fh, fw, w.shape[0]), np.float32)
    for ky in range(kh):
        for kx in range(kw):
            full[ky:ky + h * stride_h:stride_h, kx:kx + wd * stride_w:stride_w] += np.tensordot(
                x, w[:, ky, kx, :], axes=([2], [1]))
    pt, pl = max(fh - out_h, 0) // 2, max(fw - out_w, 0) // 2
    return full[pt:pt + out_h, pl:pl + out_w] + b


class Reference:
    def __init__(self, data):
        root = Table(data, struct.unpack_from("<I", data, 0)[0])
        # Model: 1 operator_codes, 2 subgraphs, 4 buffers.
        self.codes = []
        for c in root.tables(1):
            # OperatorCode: 0 deprecated_builtin_code (int8), 1 custom_code, 3 builtin_code.
            code = max(c.scalar(0, "b"), c.scalar(3, "i"))
            self.codes.append(c.string(1) if code == 32 else CODES.get(code, "BUILTIN_%d" % code))
        buffers = [b.bytes(0) for b in root.tables(4)]
        graph = root.tables(2)[0]
        # SubGraph: 0 tensors, 1 inputs, 2 outputs, 3 operators.
        self.shapes, self.names, self.constants = [], [], {}
        for i, t in enumerate(graph.tables(0)):
            # Tensor: 0 shape, 1 type, 2 buffer, 3 name.
            shape = t.scalars(0, "i")
            self.shapes.append(shape)
            self.names.append(t.string(3))
            data_bytes = buffers[t.scalar(2, "I")]
            if len(data_bytes):
                dtype = DTYPES[t.scalar(1, "b")]
                self.constants[i] = np.frombuffer(bytes(data_bytes), dtype=dtype).reshape(shape)
        (self.input,), (self.output,) = graph.scalars(1, "i"), graph.scalars(2, "i")
        self.operators = []
        for o in graph.tables(3):
            # Operator: 0 opcode_index, 1 inputs, 2 outputs, 4 builtin_options, 5 custom_options.
            self.operators.append((self.codes[o.scalar(0, "I")], o.scalars(1, "i"), o.scalars(2, "i"),
                                   o.table(4), bytes(o.bytes(5))))

    def run(self, picture):
        """Every tensor (index -> H x W x C array, constants as stored) from
        the input picture (the input tensor without its batch axis)."""
        t = dict(self.constants)
        t[self.input] = np.asarray(picture, np.float32).reshape(self.shapes[self.input][1:])
        for name, ins, outs, opt, custom in self.operators:
            x = t[ins[0]]
            out_shape = self.shapes[outs[0]]

            def s(i, fmt, default=0):
                return opt.scalar(i, fmt, default) if opt is not None else default

            if name == "DEQUANTIZE":
                y = x.astype(np.float32)
            elif name == "CONV_2D":
                # Conv2DOptions: 0 padding, 1 stride_w, 2 stride_h, 3 activation,
                # 4 dilation_w, 5 dilation_h.
                y = fused(conv(x, t[ins[1]], t[ins[2]], s(2, "i"), s(1, "i"), s(5, "i", 1), s(4, "i", 1),
                               s(0, "b"), False), s(3, "b"))
            elif name == "DEPTHWISE_CONV_2D":
                # DepthwiseConv2DOptions: 0 padding, 1 stride_w, 2 stride_h,
                # 3 depth_multiplier, 4 activation, 5 dilation_w, 6 dilation_h.
                y = fused(conv(x, t[ins[1]], t[ins[2]], s(2, "i"), s(1, "i"), s(6, "i", 1), s(5, "i", 1),
                               s(0, "b"), True), s(4, "b"))
            elif name == "AVERAGE_POOL_2D":
                # Pool2DOptions: 0 padding, 1 stride_w, 2 stride_h, 3 filter_width,
                # 4 filter_height, 5 activation.
                y = fused(average_pool(x, s(4, "i"), s(3, "i"), s(2, "i"), s(1, "i"), s(0, "b")), s(5, "b"))
            elif name in ("ADD", "MUL"):
                # AddOptions, MulOptions: 0 activation. Broadcasting as numpy does.
                b = t[ins[1]]
                y = fused(x + b if name == "ADD" else x * b, s(0, "b"))
            elif name == "RELU":
                y = np.maximum(x, 0)
            elif name == "HARD_SWISH":
                y = x * np.clip(x + 3, 0, 6) / 6
            elif name == "LOGISTIC":
                with np.errstate(over="ignore"):  # exp(-x) to inf gives 0, as it should
                    y = 1 / (1 + np.exp(-x))
            elif name == "RESIZE_BILINEAR":
                # ResizeBilinearOptions: 2 align_corners, 3 half_pixel_centers; the
                # size is the output tensor's.
                y = resize_bilinear(x, out_shape[1], out_shape[2], s(2, "b"), s(3, "b"))
            elif name == "Convolution2DTransposeBias":
                # MediaPipe's custom options: padding, stride_width, stride_height.
                padding, sw, sh = struct.unpack("<iii", custom[:12])
                if padding != 1:
                    raise ValueError("transposed convolution with padding %d" % padding)
                y = transpose_conv(x, t[ins[1]], t[ins[2]], sh, sw, out_shape[1], out_shape[2])
            else:
                raise ValueError("operator %s is not in the reference" % name)
            want = tuple(out_shape[1:]) if name != "DEQUANTIZE" else tuple(out_shape)
            if y.shape != want:
                raise ValueError("%s made %s, the file says %s" % (name, y.shape, want))
            t[outs[0]] = y.astype(np.float32)
        return t
