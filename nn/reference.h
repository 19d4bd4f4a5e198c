// The CPU reference: every operator of the model in plain fp32 loops, and the
// whole graph run operator by operator from a ModelTable. Slow and simple on
// purpose: the GL runner is checked against it.
#pragma once
#include <cstddef>
#include <vector>

#include "nn/model.h"

namespace qel::nn {

// An H x W x C tensor, channels innermost (the model's NHWC with N = 1).
struct Tensor {
  int h = 0, w = 0, c = 0;
  std::vector<float> v;

  Tensor() = default;
  Tensor(int hh, int ww, int cc) : h(hh), w(ww), c(cc), v(static_cast<size_t>(hh) * ww * cc, 0.0f) {}
  float& at(int y, int x, int ch) { return v[(static_cast<size_t>(y) * w + x) * c + ch]; }
  float at(int y, int x, int ch) const { return v[(static_cast<size_t>(y) * w + x) * c + ch]; }
};

float Activate(Act act, float v);

// One operator: reads op.in from `tensors`, writes tensors[op.out] (made at
// the table's shape).
void RunOp(const ModelTable& model, const Op& op, std::vector<Tensor>& tensors);

// Every operator in order from the input tensor; returns every tensor
// (index = tensor id; the input is tensors[model.input]).
std::vector<Tensor> RunReference(const ModelTable& model, const Tensor& input);

// The input layer on the CPU: an RGBA picture (floats, rows from the bottom
// as GL stores them, `w` x `h`) reduced to outH x outW x 3 by an area
// filter: each output texel the mean of the picture texels its footprint
// covers, a texel partly covered weighted by the part covered (past
// kInputMaxTaps texels on an axis, that many point samples spread evenly
// over the footprint). Each texel is clamped to 0..1 first (NaN and -inf as
// 0, +inf as 1). Row 0 of the result is the picture's top row, as the model
// expects.
Tensor AreaInput(const float* rgba, int w, int h, int outH, int outW);

}  // namespace qel::nn
