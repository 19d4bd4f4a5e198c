"""The few tables of a TensorFlow Lite flatbuffer that the person model uses,
read by hand with the standard library (no flatbuffers package needed).

Only what nn_convert.py needs: operator codes, the one subgraph's tensors,
operators with their options, and the buffers' bytes. An operator's options
come as a dict of the schema's field names; a field this reader does not
know that the file sets anyway is listed under "unknown", so the converter
can refuse what it would otherwise silently ignore.
"""
import struct

# Builtin operator codes of the TFLite schema that the model uses.
BUILTIN = {0: "ADD", 1: "AVERAGE_POOL_2D", 3: "CONV_2D", 4: "DEPTHWISE_CONV_2D",
           6: "DEQUANTIZE", 14: "LOGISTIC", 18: "MUL", 19: "RELU", 23: "RESIZE_BILINEAR",
           32: "CUSTOM", 117: "HARD_SWISH"}
TENSOR_TYPES = {0: "float32", 1: "float16", 2: "int32"}
# The options tables of those operators: the type they have in the schema's
# BuiltinOptions union and their fields in schema order (name, format,
# default).
OPTIONS = {
    "CONV_2D": (1, [("padding", "b", 0), ("stride_w", "i", 0), ("stride_h", "i", 0),
                    ("fused_activation_function", "b", 0), ("dilation_w_factor", "i", 1),
                    ("dilation_h_factor", "i", 1)]),
    "DEPTHWISE_CONV_2D": (2, [("padding", "b", 0), ("stride_w", "i", 0), ("stride_h", "i", 0),
                              ("depth_multiplier", "i", 0), ("fused_activation_function", "b", 0),
                              ("dilation_w_factor", "i", 1), ("dilation_h_factor", "i", 1)]),
    "AVERAGE_POOL_2D": (5, [("padding", "b", 0), ("stride_w", "i", 0), ("stride_h", "i", 0),
                            ("filter_width", "i", 0), ("filter_height", "i", 0),
                            ("fused_activation_function", "b", 0)]),
    "ADD": (11, [("fused_activation_function", "b", 0), ("pot_scale_int16", "b", 1)]),
    "MUL": (21, [("fused_activation_function", "b", 0)]),
    "RESIZE_BILINEAR": (15, [("new_height", "i", 0), ("new_width", "i", 0),
                             ("align_corners", "b", 0), ("half_pixel_centers", "b", 0)]),
}


class Table:
    def __init__(self, buf, pos):
        self.buf = buf
        self.pos = pos
        vt = pos - struct.unpack_from("<i", buf, pos)[0]
        self.vt = vt
        self.vt_len = struct.unpack_from("<H", buf, vt)[0]

    def _field(self, i):
        off = 4 + 2 * i
        if off >= self.vt_len:
            return 0
        return struct.unpack_from("<H", self.buf, self.vt + off)[0]

    def scalar(self, i, fmt, default=0):
        f = self._field(i)
        if not f:
            return default
        return struct.unpack_from("<" + fmt, self.buf, self.pos + f)[0]

    def _indirect(self, i):
        f = self._field(i)
        if not f:
            return None
        p = self.pos + f
        return p + struct.unpack_from("<I", self.buf, p)[0]

    def present(self, i):
        return self._field(i) != 0

    def field_count(self):
        return (self.vt_len - 4) // 2

    def table(self, i):
        p = self._indirect(i)
        return Table(self.buf, p) if p is not None else None

    def vector(self, i):
        """(start, length) of a vector field, or (0, 0) when absent."""
        p = self._indirect(i)
        if p is None:
            return 0, 0
        return p + 4, struct.unpack_from("<I", self.buf, p)[0]

    def string(self, i):
        start, n = self.vector(i)
        return self.buf[start:start + n].decode("utf-8") if n else ""

    def scalars(self, i, fmt):
        start, n = self.vector(i)
        size = struct.calcsize("<" + fmt)
        return [struct.unpack_from("<" + fmt, self.buf, start + k * size)[0] for k in range(n)]

    def bytes(self, i):
        start, n = self.vector(i)
        return self.buf[start:start + n]

    def tables(self, i):
        start, n = self.vector(i)
        out = []
        for k in range(n):
            p = start + 4 * k
            out.append(Table(self.buf, p + struct.unpack_from("<I", self.buf, p)[0]))
        return out


def decode_options(name, kind, table):
    """An operator's options as {field: value}; "unknown" lists what the file
    sets that this reader cannot name (an options table of another type, or
    fields past the ones above)."""
    out = {"unknown": []}
    if name not in OPTIONS:
        if table is not None:
            out["unknown"].append("options of type %d" % kind)
        return out
    expected, fields = OPTIONS[name]
    if table is not None and kind != expected:
        out["unknown"].append("options of type %d" % kind)
        return out
    for i, (field, fmt, default) in enumerate(fields):
        out[field] = table.scalar(i, fmt, default) if table is not None else default
    if table is not None:
        out["unknown"] += ["field %d" % i for i in range(len(fields), table.field_count())
                           if table.present(i)]
    return out


class Model:
    def __init__(self, data):
        self.data = data
        root = Table(data, struct.unpack_from("<I", data, 0)[0])
        self.codes = []
        for c in root.tables(1):
            code = max(c.scalar(0, "b"), c.scalar(3, "i"))
            name = BUILTIN.get(code, "BUILTIN_%d" % code)
            if name == "CUSTOM":
                name = c.string(1)
            self.codes.append(name)
        self.buffers = [b.bytes(0) for b in root.tables(4)]
        graph = root.tables(2)[0]
        self.inputs = graph.scalars(1, "i")
        self.outputs = graph.scalars(2, "i")
        self.tensors = []
        for t in graph.tables(0):
            self.tensors.append({
                "shape": t.scalars(0, "i"),
                "type": TENSOR_TYPES.get(t.scalar(1, "b"), str(t.scalar(1, "b"))),
                "buffer": t.scalar(2, "I"),
                "name": t.string(3),
            })
        self.operators = []
        for o in graph.tables(3):
            name = self.codes[o.scalar(0, "I")]
            op = {
                "op": name,
                "inputs": o.scalars(1, "i"),
                "outputs": o.scalars(2, "i"),
                "options": decode_options(name, o.scalar(3, "B"), o.table(4)),
                "custom": o.bytes(5),
            }
            self.operators.append(op)

    def tensor_data(self, index):
        return self.buffers[self.tensors[index]["buffer"]]
