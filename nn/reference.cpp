/*
 * Evaluates the model graph on the CPU in fp32. The half-float weight table is converted once to
 * floats. Each op then reads its operand tensors by id and replaces its output tensor with a fresh
 * one made at the table's shape. Convolutions skip taps that fall outside the input, which acts as
 * zero padding. AreaInput builds the model's input from an RGBA picture using separate tap lists
 * for rows and columns, whose weights multiply.
 */
#include "nn/reference.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace qel::nn {

float HalfToFloat(uint16_t h) {
  const uint32_t sign = static_cast<uint32_t>(h & 0x8000u) << 16;
  const uint32_t exponent = (h >> 10) & 0x1fu;
  const uint32_t mantissa = h & 0x3ffu;
  float f;
  // With a zero exponent the value is mantissa × 2^-24, so 0x0001 gives 2^-24. The negation keeps
  // the sign of a zero as -0.0f.
  if (exponent == 0) {
    f = std::ldexp(static_cast<float>(mantissa), -24);  // zero and subnormals
    return sign ? -f : f;
  }
  uint32_t bits;
  if (exponent == 31) {
    // An all-ones exponent gives infinity when the mantissa is zero and NaN otherwise, with the
    // mantissa bits kept.
    bits = sign | 0x7f800000u | (mantissa << 13);
  } else {
    // Rebiases the exponent from 15 to 127 (adds 112) and shifts the 10 mantissa bits up by 13.
    // For example, 0x3c00 has exponent 15, becomes 127, and gives 1.0f.
    bits = sign | ((exponent + 112u) << 23) | (mantissa << 13);
  }
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

float Activate(Act act, float v) {
  switch (act) {
    case Act::kNone: return v;
    case Act::kRelu: return std::max(v, 0.0f);
    // Gives 0 for v <= -3 and v for v >= 3; for v = 1 it gives 1 * 4 / 6 ≈ 0.667.
    case Act::kHardSwish: return v * std::clamp(v + 3.0f, 0.0f, 6.0f) / 6.0f;
    case Act::kLogistic: return 1.0f / (1.0f + std::exp(-v));
  }
  // An enum value outside the listed cases passes through unchanged.
  return v;
}

namespace {

// The weight table as floats (converted once per run).
struct Weights {
  std::vector<float> v;
  explicit Weights(const ModelTable& m) : v(static_cast<size_t>(m.weightCount)) {
    for (int i = 0; i < m.weightCount; ++i) v[static_cast<size_t>(i)] = HalfToFloat(m.weights[i]);
  }
};

// op.weights and op.bias are offsets into the one flat float table; `index` counts from there.
float W(const Weights& m, int offset, int index) { return m.v[static_cast<size_t>(offset + index)]; }

void Conv(const Weights& m, const Op& op, const Tensor& in, Tensor& out) {
  for (int y = 0; y < out.h; ++y)
    for (int x = 0; x < out.w; ++x)
      for (int o = 0; o < out.c; ++o) {
        float sum = W(m, op.bias, o);
        for (int ky = 0; ky < op.k[0]; ++ky) {
          // Input row = y * stride + ky - pad. With stride 2, pad 1 and kernel 3, output row 0
          // reads rows -1 (skipped), 0 and 1.
          const int iy = y * op.stride + ky - op.pad[0];
          if (iy < 0 || iy >= in.h) continue;
          for (int kx = 0; kx < op.k[1]; ++kx) {
            const int ix = x * op.stride + kx - op.pad[1];
            if (ix < 0 || ix >= in.w) continue;
            // The weights are OHWI: output channel, then kernel row, then kernel column, with
            // input channels innermost.
            const int base = ((o * op.k[0] + ky) * op.k[1] + kx) * in.c;
            for (int i = 0; i < in.c; ++i) sum += W(m, op.weights, base + i) * in.at(iy, ix, i);
          }
        }
        out.at(y, x, o) = Activate(op.act, sum);
      }
}

void Depthwise(const Weights& m, const Op& op, const Tensor& in, Tensor& out) {
  for (int y = 0; y < out.h; ++y)
    for (int x = 0; x < out.w; ++x)
      for (int ch = 0; ch < out.c; ++ch) {
        float sum = W(m, op.bias, ch);
        for (int ky = 0; ky < op.k[0]; ++ky) {
          const int iy = y * op.stride + ky - op.pad[0];
          if (iy < 0 || iy >= in.h) continue;
          for (int kx = 0; kx < op.k[1]; ++kx) {
            const int ix = x * op.stride + kx - op.pad[1];
            if (ix < 0 || ix >= in.w) continue;
            // Each channel reads only its own input channel. The weights are laid out by tap, with
            // channels innermost.
            sum += W(m, op.weights, (ky * op.k[1] + kx) * in.c + ch) * in.at(iy, ix, ch);
          }
        }
        out.at(y, x, ch) = Activate(op.act, sum);
      }
}

// Each input texel spreads into a k[0] x k[1] block of the output (stride
// equal to the kernel: the blocks do not overlap), plus the bias.
void TransposeConv(const Weights& m, const Op& op, const Tensor& in, Tensor& out) {
  for (int y = 0; y < out.h; ++y)
    for (int x = 0; x < out.w; ++x)
      for (int o = 0; o < out.c; ++o) {
        float sum = W(m, op.bias, o);
        for (int ky = 0; ky < op.k[0]; ++ky) {
          // Output row y takes input row iy only if iy * stride + ky - pad == y. With stride 2,
          // kernel 2 and pad 0, y = 5 gets ty 4 (iy 2) from ky 1, while ky 0 gives an odd ty and
          // is skipped.
          const int ty = y + op.pad[0] - ky;
          if (ty < 0 || ty % op.stride) continue;
          const int iy = ty / op.stride;
          if (iy >= in.h) continue;
          for (int kx = 0; kx < op.k[1]; ++kx) {
            const int tx = x + op.pad[1] - kx;
            if (tx < 0 || tx % op.stride) continue;
            const int ix = tx / op.stride;
            if (ix >= in.w) continue;
            const int base = ((o * op.k[0] + ky) * op.k[1] + kx) * in.c;
            for (int i = 0; i < in.c; ++i) sum += W(m, op.weights, base + i) * in.at(iy, ix, i);
          }
        }
        out.at(y, x, o) = Activate(op.act, sum);
      }
}

void MeanPool(const Tensor& in, Tensor& out) {
  for (int ch = 0; ch < in.c; ++ch) {
    // Sums in double, divides by h * w, and writes only texel (0, 0) of each channel.
    double sum = 0.0;
    for (int y = 0; y < in.h; ++y)
      for (int x = 0; x < in.w; ++x) sum += in.at(y, x, ch);
    out.at(0, 0, ch) = static_cast<float>(sum / (static_cast<double>(in.h) * in.w));
  }
}

// Bilinear with half-pixel centres; source positions outside the picture
// take the edge texel.
void Resize(const Tensor& in, Tensor& out) {
  const float sy = static_cast<float>(in.h) / static_cast<float>(out.h);
  const float sx = static_cast<float>(in.w) / static_cast<float>(out.w);
  for (int y = 0; y < out.h; ++y) {
    // Half-pixel centres: with in.w 4 and out.w 8, x = 3 maps to 3.5 * 0.5 - 0.5 = 1.25, so it
    // blends texels 1 and 2 with wx 0.25. Negative positions clamp to 0.
    const float fy = std::max((static_cast<float>(y) + 0.5f) * sy - 0.5f, 0.0f);
    // y1 is held at the last row, so the bottom edge repeats instead of reading past it.
    const int y0 = std::min(static_cast<int>(fy), in.h - 1), y1 = std::min(y0 + 1, in.h - 1);
    const float wy = fy - static_cast<float>(y0);
    for (int x = 0; x < out.w; ++x) {
      const float fx = std::max((static_cast<float>(x) + 0.5f) * sx - 0.5f, 0.0f);
      const int x0 = std::min(static_cast<int>(fx), in.w - 1), x1 = std::min(x0 + 1, in.w - 1);
      const float wx = fx - static_cast<float>(x0);
      for (int ch = 0; ch < in.c; ++ch) {
        const float top = in.at(y0, x0, ch) * (1.0f - wx) + in.at(y0, x1, ch) * wx;
        const float bottom = in.at(y1, x0, ch) * (1.0f - wx) + in.at(y1, x1, ch) * wx;
        out.at(y, x, ch) = top * (1.0f - wy) + bottom * wy;
      }
    }
  }
}

void RunOpWith(const ModelTable& m, const Weights& weights, const Op& op, std::vector<Tensor>& t) {
  const TensorShape& s = m.tensors[op.out];
  // The output is made zeroed at the table's shape; op.in[0] is always the first operand.
  Tensor out(s.h, s.w, s.c);
  const Tensor& a = t[op.in[0]];
  switch (op.kind) {
    case OpKind::kConv: Conv(weights, op, a, out); break;
    case OpKind::kDepthwise: Depthwise(weights, op, a, out); break;
    case OpKind::kTransposeConv: TransposeConv(weights, op, a, out); break;
    case OpKind::kMeanPool: MeanPool(a, out); break;
    case OpKind::kResize: Resize(a, out); break;
    case OpKind::kRelu:
    case OpKind::kHardSwish:
    case OpKind::kLogistic: {
      const Act act = op.kind == OpKind::kRelu        ? Act::kRelu
                      : op.kind == OpKind::kHardSwish ? Act::kHardSwish
                                                      : Act::kLogistic;
      // Works element by element over the flat storage, so the output keeps the input's layout.
      for (size_t i = 0; i < out.v.size(); ++i) out.v[i] = Activate(act, a.v[i]);
      break;
    }
    case OpKind::kAdd:
    case OpKind::kMul: {
      const Tensor& b = t[op.in[1]];
      for (int y = 0; y < out.h; ++y)
        for (int x = 0; x < out.w; ++x)
          for (int ch = 0; ch < out.c; ++ch) {
            // Either operand may be a 1 x 1 tensor, broadcast over the picture.
            const float va = a.h == 1 && a.w == 1 ? a.at(0, 0, ch) : a.at(y, x, ch);
            const float vb = b.h == 1 && b.w == 1 ? b.at(0, 0, ch) : b.at(y, x, ch);
            out.at(y, x, ch) = Activate(op.act, op.kind == OpKind::kAdd ? va + vb : va * vb);
          }
      break;
    }
  }
  // Moving the result in replaces whatever tensor was stored under op.out.
  t[op.out] = std::move(out);
}

}  // namespace

void RunOp(const ModelTable& m, const Op& op, std::vector<Tensor>& t) {
  // Converts the whole weight table on each call; RunReference converts it once for all ops.
  RunOpWith(m, Weights(m), op, t);
}

std::vector<Tensor> RunReference(const ModelTable& model, const Tensor& input) {
  std::vector<Tensor> t(static_cast<size_t>(model.tensorCount));
  t[model.input] = input;
  const Weights weights(model);
  // Ops run in table order, so each operand must be the input or the output of an earlier op.
  for (int i = 0; i < model.opCount; ++i) RunOpWith(model, weights, model.ops[i], t);
  return t;
}

namespace {

// The taps of an area filter along one axis: n picture texels to `out`,
// output index q. Its footprint runs from q * n to (q + 1) * n in units of
// 1 / out texel; each texel it touches weighs the units it covers, over n.
std::vector<std::pair<int, double>> AreaTaps(int n, int out, int q) {
  // In these units one input texel spans `out`. For n 5 and out 2 at q 0, the footprint is [0, 5)
  // over texels 0, 1 and 2, covering 2, 2 and 1 units, so the weights are 0.4, 0.4 and 0.2. The
  // products are taken in long.
  const long a = static_cast<long>(q) * n, b = a + n;
  const int first = static_cast<int>(a / out);
  const int count = static_cast<int>((b - 1) / out) - first + 1;
  std::vector<std::pair<int, double>> taps;
  if (count > kInputMaxTaps) {
    for (int k = 0; k < kInputMaxTaps; ++k)
      taps.push_back({first + (2 * k + 1) * count / (2 * kInputMaxTaps), 1.0 / kInputMaxTaps});
    return taps;
  }
  for (int i = first; i < first + count; ++i) {
    const long covered = std::min(b, static_cast<long>(i + 1) * out) - std::max(a, static_cast<long>(i) * out);
    taps.push_back({i, static_cast<double>(covered) / n});
  }
  return taps;
}

}  // namespace

Tensor AreaInput(const float* rgba, int w, int h, int outH, int outW) {
  Tensor out(outH, outW, 3);
  auto texel = [&](int x, int y, int ch) {
    const float v = rgba[(static_cast<size_t>(y) * w + x) * 4 + ch];
    return v >= 0.0f ? std::min(v, 1.0f) : 0.0f;  // NaN and -inf to 0, +inf to 1
  };
  for (int oy = 0; oy < outH; ++oy) {
    // Model row 0 is the top of the picture: GL rows count from the bottom.
    const auto rows = AreaTaps(h, outH, outH - 1 - oy);
    for (int ox = 0; ox < outW; ++ox) {
      const auto cols = AreaTaps(w, outW, ox);
      for (int ch = 0; ch < 3; ++ch) {
        double sum = 0.0;
        for (const auto& [y, wy] : rows)
          for (const auto& [x, wx] : cols) sum += wx * wy * texel(x, y, ch);
        out.at(oy, ox, ch) = static_cast<float>(sum);
      }
    }
  }
  return out;
}

}  // namespace qel::nn
