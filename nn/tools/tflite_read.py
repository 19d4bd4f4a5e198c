"""The few tables of a TensorFlow Lite flatbuffer that the person model uses,
read by hand with the standard library (no flatbuffers package needed).

Only what nn_convert.py needs: operator codes, the one subgraph's tensors,
operators with their options, and the buffers' bytes.
"""
import struct

# Builtin operator codes of the TFLite schema that the model uses.
BUILTIN = {0: "ADD", 1: "AVERAGE_POOL_2D", 3: "CONV_2D", 4: "DEPTHWISE_CONV_2D",
           6: "DEQUANTIZE", 14: "LOGISTIC", 18: "MUL", 19: "RELU", 23: "RESIZE_BILINEAR",
           32: "CUSTOM", 117: "HARD_SWISH"}
TENSOR_TYPES = {0: "float32", 1: "float16", 2: "int32"}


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
            op = {
                "op": self.codes[o.scalar(0, "I")],
                "inputs": o.scalars(1, "i"),
                "outputs": o.scalars(2, "i"),
                "options": o.table(4),
                "custom": o.bytes(5),
            }
            self.operators.append(op)

    def tensor_data(self, index):
        return self.buffers[self.tensors[index]["buffer"]]
