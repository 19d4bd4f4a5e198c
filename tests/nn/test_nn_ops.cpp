// Each pass family on random tensors: the GL pass of one fused layer against
// the CPU reference operators it stands for, on a table of shapes (odd sizes,
// channel counts that leave a partial slice, strides 1 and 2, every
// activation, the fused reads and the residual). Also the input area filter
// at several picture sizes, and every pass of the person model through the
// reference GLSL validator.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <utility>

#include "nn_support.h"
#include "tests/gl/glsl_validator.h"

namespace {

using qel::nn::Act;
using qel::nn::LayerKind;
using qel::nn::Op;
using qel::nn::OpKind;
using qel::nn::Tensor;

// Gives the leading padding of a "same" convolution. The output is ceil(size / s); the total
// padding makes the last window end at the input's edge, and the leading side gets the floor of
// half. For example, size 9, k 3, s 2 gives out 5 and total 4*2+3-9 = 2, so the pad is 1; size 16
// gives total 1 and pad 0.
int SamePad(int size, int k, int s) {
  const int out = (size + s - 1) / s;
  return std::max((out - 1) * s + k - size, 0) / 2;
}

// One fused layer to test. `kind` picks the GL pass, and the flags pick which reference operators
// are put around the main one.
struct OpCase {
  const char* name;
  LayerKind kind;
  int h, w, cin, cout;  // the operator's input (after any resize) and output channels
  // For transposed layers the weights are always 2x2 with the size doubled, whatever k and stride
  // say; mean layers ignore both.
  int k, stride;
  Act act;
  // scale multiplies x by a 1 x 1 x cin tensor, add adds an x-shaped tensor, up resizes x from
  // half size, and residual adds a tensor after the activation.
  bool scale, add, up, residual;
};

// clang-format off
const OpCase kCases[] = {
  {"conv 1x1 16 to 16",                  LayerKind::kConvLayer, 8, 8, 16, 16, 1, 1, Act::kNone, false, false, false, false},
  {"conv 1x1 3 to 8, relu",              LayerKind::kConvLayer, 5, 7, 3, 8, 1, 1, Act::kRelu, false, false, false, false},
  {"conv 3x3 stride 2 3 to 16, hswish",  LayerKind::kConvLayer, 16, 16, 3, 16, 3, 2, Act::kHardSwish, false, false, false, false},
  {"conv 3x3 stride 2 odd size",         LayerKind::kConvLayer, 9, 11, 5, 6, 3, 2, Act::kNone, false, false, false, false},
  {"conv 3x3 7 to 3 (rows)",             LayerKind::kConvLayer, 6, 5, 7, 3, 3, 1, Act::kHardSwish, false, false, false, false},
  {"conv 1x1 16 to 1 (rows) + residual", LayerKind::kConvLayer, 4, 4, 16, 1, 1, 1, Act::kNone, true, true, false, true},
  {"conv 3x3 8 to 12, relu",             LayerKind::kConvLayer, 7, 9, 8, 12, 3, 1, Act::kRelu, false, false, false, false},
  {"conv 1x1 on 1x1 32 to 8, logistic",  LayerKind::kConvLayer, 1, 1, 32, 8, 1, 1, Act::kLogistic, false, false, false, false},
  {"conv 1x1 on 1x1 8 to 16, relu",      LayerKind::kConvLayer, 1, 1, 8, 16, 1, 1, Act::kRelu, false, false, false, false},
  {"conv 1x1 of x * scale",              LayerKind::kConvLayer, 6, 6, 24, 16, 1, 1, Act::kNone, true, false, false, false},
  {"conv 1x1 of x * scale + add, relu",  LayerKind::kConvLayer, 6, 5, 24, 24, 1, 1, Act::kRelu, true, true, false, false},
  {"conv 1x1 of x + add",                LayerKind::kConvLayer, 4, 6, 16, 16, 1, 1, Act::kNone, false, true, false, false},
  {"conv 1x1 of resize(x * scale)",      LayerKind::kConvLayer, 16, 16, 32, 24, 1, 1, Act::kNone, true, false, true, false},
  {"conv 1x1 of resize(x), odd",         LayerKind::kConvLayer, 10, 14, 12, 8, 1, 1, Act::kNone, false, false, true, false},
  {"conv 1x1 + residual",                LayerKind::kConvLayer, 8, 8, 88, 24, 1, 1, Act::kNone, false, false, false, true},
  {"conv 1x1 relu + residual",           LayerKind::kConvLayer, 8, 8, 16, 16, 1, 1, Act::kRelu, false, false, false, true},
  {"depthwise 3x3 relu + residual",      LayerKind::kDepthwiseLayer, 8, 8, 16, 16, 3, 1, Act::kRelu, false, false, false, true},
  {"depthwise 3x3 stride 2 72",          LayerKind::kDepthwiseLayer, 12, 12, 72, 72, 3, 2, Act::kRelu, false, false, false, false},
  {"depthwise 5x5 stride 2 odd, hswish", LayerKind::kDepthwiseLayer, 9, 9, 96, 96, 5, 2, Act::kHardSwish, false, false, false, false},
  {"depthwise 5x5 20",                   LayerKind::kDepthwiseLayer, 6, 7, 20, 20, 5, 1, Act::kHardSwish, false, false, false, false},
  {"depthwise 3x3 of x * scale + add",   LayerKind::kDepthwiseLayer, 6, 6, 16, 16, 3, 1, Act::kNone, true, true, false, false},
  {"mean 16x16x32",                      LayerKind::kMeanLayer, 16, 16, 32, 32, 1, 1, Act::kNone, false, false, false, false},
  {"mean 64x64x16",                      LayerKind::kMeanLayer, 64, 64, 16, 16, 1, 1, Act::kNone, false, false, false, false},
  {"mean of x + add, 128x128x16",        LayerKind::kMeanLayer, 128, 128, 16, 16, 1, 1, Act::kNone, false, true, false, false},
  {"mean of x + add, 24",                LayerKind::kMeanLayer, 8, 8, 24, 24, 1, 1, Act::kNone, false, true, false, false},
  {"mean of x * scale + add",            LayerKind::kMeanLayer, 5, 3, 8, 8, 1, 1, Act::kNone, true, true, false, false},
  {"transposed 2x2 16 to 1, logistic",   LayerKind::kTransposeConvLayer, 8, 8, 16, 1, 2, 2, Act::kLogistic, false, false, false, false},
  {"transposed 2x2 5 to 2",              LayerKind::kTransposeConvLayer, 3, 4, 5, 2, 2, 2, Act::kRelu, false, false, false, false},
  {"transposed 2x2 7 to 6",              LayerKind::kTransposeConvLayer, 5, 3, 7, 6, 2, 2, Act::kNone, false, false, false, false},
};
// clang-format on

class NnOpTest : public ::testing::TestWithParam<OpCase> {
 protected:
  // Every case needs the program's shared context; without one the case fails with the reason.
  void SetUp() override {
    std::string err;
    ASSERT_TRUE(nntest::EnsureContext(&err)) << err;
  }
};

// Draws values in the order of t.v, so the order of calls on one rng fixes every value that
// follows.
Tensor RandomTensor(std::mt19937& rng, int h, int w, int c, float lo, float hi) {
  Tensor t(h, w, c);
  std::uniform_real_distribution<float> d(lo, hi);
  for (float& v : t.v) v = d(rng);
  return t;
}

// Builds a model of an input layer plus one fused layer, fills it by running the reference
// operators on the CPU, then runs only the fused layer on GL from the same fed tensors and
// compares the output.
TEST_P(NnOpTest, MatchesReference) {
  const OpCase& c = GetParam();
  // A fixed seed makes each case reproducible. The weights are drawn first, then the fed tensors.
  std::mt19937 rng(1234);
  nntest::SmallModel m;
  // The input layer's picture tensor (unused here: the tensors are fed).
  m.input = m.Tensor(4, 4, 3);
  // Layer 0 is never run here: RunLayers below starts at layer 1.
  m.layers.push_back({LayerKind::kInput, -1, m.input, -1, -1, -1, false, Act::kNone, -1});
  // With `up`, x is half the operator's input. For example, the odd case 10 x 14 feeds x at 5 x 7.
  const int xh = c.up ? c.h / 2 : c.h, xw = c.up ? c.w / 2 : c.w;
  const int x = m.Tensor(xh, xw, c.cin);
  // Absent tensors are -1 in both the ops and the layer entry.
  const int s = c.scale ? m.Tensor(1, 1, c.cin) : -1;
  const int y = c.add ? m.Tensor(xh, xw, c.cin) : -1;
  // The reference operators in the model's order: MUL, ADD, RESIZE, the
  // operator, its activation, the residual ADD.
  int cur = x;
  // Appends a plain operator (1 x 1 window, stride 1, no padding, no activation or weights) and
  // returns its output, so `cur` can be chained.
  auto op = [&](OpKind kind, int a, int b, int out) {
    Op o{kind, {a, b}, out, -1, -1, {1, 1}, 1, {0, 0}, Act::kNone};
    m.ops.push_back(o);
    return out;
  };
  if (c.scale) cur = op(OpKind::kMul, cur, s, m.Tensor(xh, xw, c.cin));
  if (c.add) cur = op(OpKind::kAdd, cur, y, m.Tensor(xh, xw, c.cin));
  // The resize goes from xh x xw to the operator's input size c.h x c.w.
  if (c.up) cur = op(OpKind::kResize, cur, -1, m.Tensor(c.h, c.w, c.cin));
  // Mean pooling keeps these defaults, giving a 1 x 1 x cout output.
  int oh = 1, ow = 1;
  // The main operator's own activation stays kNone; the reference applies it as a separate
  // operator, while the layer entry passes c.act to the GL pass.
  Op main{OpKind::kConv, {cur, -1}, -1, -1, -1, {c.k, c.k}, c.stride, {0, 0}, Act::kNone};
  switch (c.kind) {
    case LayerKind::kConvLayer:
    case LayerKind::kDepthwiseLayer:
      // Ceil division, as in SamePad. For example, 9 x 11 at stride 2 gives 5 x 6.
      oh = (c.h + c.stride - 1) / c.stride;
      ow = (c.w + c.stride - 1) / c.stride;
      main.kind = c.kind == LayerKind::kConvLayer ? OpKind::kConv : OpKind::kDepthwise;
      main.pad[0] = SamePad(c.h, c.k, c.stride);
      main.pad[1] = SamePad(c.w, c.k, c.stride);
      // A convolution needs cout*cin*k*k weights (for example, 12*8*9 = 864). A depthwise layer
      // has one k x k filter per channel, so cin*k*k; its cases all have cin equal to cout.
      main.weights = m.Random(rng, (c.kind == LayerKind::kConvLayer ? c.cout * c.cin : c.cin) * c.k * c.k, 0.5f);
      main.bias = m.Random(rng, c.cout, 0.5f);
      break;
    case LayerKind::kTransposeConvLayer:
      // A 2x2 stride-2 transposed convolution doubles each side (3 x 4 becomes 6 x 8) and needs
      // cout*cin*4 weights.
      oh = c.h * 2;
      ow = c.w * 2;
      main.kind = OpKind::kTransposeConv;
      main.weights = m.Random(rng, c.cout * c.cin * 4, 0.5f);
      main.bias = m.Random(rng, c.cout, 0.5f);
      break;
    // Every remaining kind here is a mean layer, which has no weights or bias.
    default:
      main.kind = OpKind::kMeanPool;
      break;
  }
  // This is the index the layer entry uses to find its main operator, taken before the push.
  const int mainIndex = static_cast<int>(m.ops.size());
  main.out = m.Tensor(oh, ow, c.cout);
  m.ops.push_back(main);
  cur = main.out;
  // The activation is its own reference operator, applied to the main output.
  if (c.act != Act::kNone) {
    const OpKind k = c.act == Act::kRelu        ? OpKind::kRelu
                     : c.act == Act::kHardSwish ? OpKind::kHardSwish
                                                : OpKind::kLogistic;
    cur = op(k, cur, -1, m.Tensor(oh, ow, c.cout));
  }
  // The residual is the layer's own input where the shapes allow (as in the
  // model's depthwise blocks), else a tensor of its own.
  int r = -1;
  if (c.residual) {
    // For example, "depthwise 3x3 relu + residual" (8 x 8, 16 to 16, stride 1) adds x itself, and
    // "conv 1x1 + residual" (88 to 24) gets its own tensor. Once scale or add is used, x is not
    // what the layer's sum reads, so x is not reused.
    r = (c.cin == c.cout && oh == xh && ow == xw && !c.scale && !c.add) ? x : m.Tensor(oh, ow, c.cout);
    cur = op(OpKind::kAdd, cur, r, m.Tensor(oh, ow, c.cout));
  }
  // The last operator's output, whichever fused steps were added.
  m.output = cur;
  // The layer names the same tensors as the operators: what it reads (x, s, y, r), what it writes
  // and its activation.
  m.layers.push_back({c.kind, mainIndex, cur, x, s, y, c.up, c.act, r});

  // Fed tensors: x around the magnitudes of the model's activations.
  std::vector<Tensor> ref(m.tensors.size());
  // Only the tensors the layer reads get values. RunOp fills every intermediate and the output.
  ref[x] = RandomTensor(rng, xh, xw, c.cin, -2.0f, 2.0f);
  if (s >= 0) ref[s] = RandomTensor(rng, 1, 1, c.cin, 0.0f, 1.0f);
  if (y >= 0) ref[y] = RandomTensor(rng, xh, xw, c.cin, -2.0f, 2.0f);
  // When r is x it already holds values.
  if (r >= 0 && r != x) ref[r] = RandomTensor(rng, oh, ow, c.cout, -2.0f, 2.0f);
  const qel::nn::ModelTable table = m.Table();
  // Runs the operators in order, each reading earlier entries of ref and writing its own output
  // entry.
  for (const Op& o : m.ops) qel::nn::RunOp(table, o, ref);

  qel::nn::Runner runner;
  qel::nn::RunnerOptions options;
  options.wait = true;
  options.keepAll = true;
  ASSERT_TRUE(runner.Create(table, options));
  // Uploads only the layer's inputs that exist; the GL pass must compute everything else itself.
  for (int t : {x, s, y, r})
    if (t >= 0) nntest::Upload(runner, t, ref[t]);
  qel::FrameValues f;
  // No picture (texture 0, size 0 x 0), and layers 1 up to layerCount, so only the fused layer
  // runs.
  ASSERT_TRUE(runner.RunLayers(f, 0, 0, 0, 1, table.layerCount));
  const Tensor got = nntest::Download(runner, m.output);
  const double d = nntest::MaxAbsDiff(got, ref[m.output]);
  double largest = 0;
  for (float v : ref[m.output].v) largest = std::max(largest, static_cast<double>(std::fabs(v)));
  std::printf("%-38s max abs diff %.3g (values up to %.3g)\n", c.name, d, largest);
  // A 1e-4 bound, relative once values pass 1. For example, outputs up to 30 allow 3e-3.
  EXPECT_LE(d, 1e-4 * std::max(1.0, largest));
  runner.Release();
}

// Test names may hold only letters, digits and '_', so every other character becomes '_', as in
// "conv_1x1_16_to_16".
INSTANTIATE_TEST_SUITE_P(Shapes, NnOpTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<OpCase>& info) {
                           std::string n = info.param.name;
                           for (char& ch : n)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return n;
                         });

// --- The squeeze pass: two 1x1 convolutions on a 1 x 1 tensor ----------------------------

struct SqueezeCase {
  // cin to hidden through the first 1x1 convolution (activation `act`), then hidden to cout
  // through the second (`act2`).
  int cin, hidden, cout;
  Act act, act2;
};

// Unlike the fused cases, each operator carries its activation itself, so the reference needs only
// these two operators.
TEST(NnSqueeze, MatchesReference) {
  std::string err;
  ASSERT_TRUE(nntest::EnsureContext(&err)) << err;
  const SqueezeCase cases[] = {{16, 8, 16, Act::kRelu, Act::kLogistic},
                               {96, 24, 96, Act::kRelu, Act::kLogistic},
                               {128, 32, 128, Act::kRelu, Act::kLogistic},
                               {5, 3, 6, Act::kHardSwish, Act::kNone}};
  for (const SqueezeCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.cin) + " to " + std::to_string(c.hidden) + " to " +
                 std::to_string(c.cout));
    // Each size gets its own seed, for example 16*31+16 = 512.
    std::mt19937 rng(c.cin * 31 + c.cout);
    nntest::SmallModel m;
    m.input = m.Tensor(4, 4, 3);
    m.layers.push_back({LayerKind::kInput, -1, m.input, -1, -1, -1, false, Act::kNone, -1});
    const int x = m.Tensor(1, 1, c.cin), a = m.Tensor(1, 1, c.hidden), b = m.Tensor(1, 1, c.cout);
    Op first{OpKind::kConv, {x, -1}, a, -1, -1, {1, 1}, 1, {0, 0}, c.act};
    first.weights = m.Random(rng, c.cin * c.hidden, 0.3f);
    first.bias = m.Random(rng, c.hidden, 0.3f);
    Op second{OpKind::kConv, {a, -1}, b, -1, -1, {1, 1}, 1, {0, 0}, c.act2};
    second.weights = m.Random(rng, c.hidden * c.cout, 0.3f);
    second.bias = m.Random(rng, c.cout, 0.3f);
    m.ops = {first, second};
    m.output = b;
    // The squeeze layer reads x and writes b, starting from operator 0, and carries both
    // activations.
    m.layers.push_back({LayerKind::kSqueezeLayer, 0, b, x, -1, -1, false, c.act, -1, 1, c.act2});
    std::vector<Tensor> ref(m.tensors.size());
    ref[x] = RandomTensor(rng, 1, 1, c.cin, -2.0f, 2.0f);
    const qel::nn::ModelTable table = m.Table();
    for (const Op& o : m.ops) qel::nn::RunOp(table, o, ref);
    qel::nn::Runner runner;
    qel::nn::RunnerOptions options;
    options.wait = true;
    ASSERT_TRUE(runner.Create(table, options));
    nntest::Upload(runner, x, ref[x]);
    qel::FrameValues f;
    ASSERT_TRUE(runner.RunLayers(f, 0, 0, 0, 1, table.layerCount));
    const double d = nntest::MaxAbsDiff(nntest::Download(runner, b), ref[b]);
    std::printf("squeeze %3d to %2d to %3d max abs diff %.3g\n", c.cin, c.hidden, c.cout, d);
    // An absolute bound: the inputs are within 2 and the weights within 0.3.
    EXPECT_LE(d, 1e-5);
    runner.Release();
  }
}

// --- The input area filter ------------------------------------------------------------

struct AreaCase {
  const char* name;
  int w, h;        // the picture
  int texW, texH;  // the texture it is the origin of
  GLenum format;
};

// Same shared-context requirement as the operator tests.
class NnAreaInputTest : public ::testing::TestWithParam<AreaCase> {
 protected:
  void SetUp() override {
    std::string err;
    ASSERT_TRUE(nntest::EnsureContext(&err)) << err;
  }
};

// The input layer alone (to the model's 256 x 256) against AreaInput: any
// picture size, down and up on either axis, the picture the origin of a
// larger texture whose other texels are never read, values outside 0..1
// clamped, NaN and infinities taken as 0 and 1.
TEST_P(NnAreaInputTest, MatchesReference) {
  // Feeds a picture through the input layer alone and compares the result with AreaInput on the
  // same values.
  const AreaCase& c = GetParam();
  std::mt19937 rng(99);
  // Values past 0 and 1 test the clamping.
  std::uniform_real_distribution<float> d(-0.2f, 1.2f);
  std::vector<float> rgba(static_cast<size_t>(c.w) * c.h * 4);
  for (float& v : rgba) v = d(rng);
  // Float textures also get a NaN, +inf and -inf. RGBA8 values are rounded to steps of 1/255 so
  // the reference sees what the texture holds (for example, 0.5 becomes 128/255).
  if (c.format != GL_RGBA8) {
    rgba[0] = std::numeric_limits<float>::quiet_NaN();
    rgba[rgba.size() / 2] = std::numeric_limits<float>::infinity();
    rgba[rgba.size() / 3] = -std::numeric_limits<float>::infinity();
  } else {
    for (float& v : rgba) v = std::round(std::clamp(v, 0.0f, 1.0f) * 255.0f) / 255.0f;
  }
  if (c.format == GL_RGBA16F)  // what the texture holds
    for (float& v : rgba)
      if (std::isfinite(v)) v = qel::nn::HalfToFloat(nntest::FloatToHalf(v));
  // The texture: the picture at its origin, white beyond.
  std::vector<float> texels(static_cast<size_t>(c.texW) * c.texH * 4, 1.0f);
  // Copies the picture row by row into the larger texel block, whose rows are texW wide. Any read
  // past the picture would pick up white.
  for (int y = 0; y < c.h; ++y)
    std::copy_n(&rgba[static_cast<size_t>(y) * c.w * 4], c.w * 4, &texels[static_cast<size_t>(y) * c.texW * 4]);
  nntest::SmallModel m;
  // A model of one input layer, whose tensor is also the output.
  m.input = m.output = m.Tensor(256, 256, 3);
  m.layers.push_back({LayerKind::kInput, -1, m.input, -1, -1, -1, false, Act::kNone, -1});
  const qel::nn::ModelTable table = m.Table();
  qel::nn::Runner runner;
  qel::nn::RunnerOptions options;
  options.wait = true;
  ASSERT_TRUE(runner.Create(table, options));
  const GLuint tex = nntest::MakeTexture(c.texW, c.texH, c.format, texels);
  qel::FrameValues f;
  // Runs layer 0 only. The picture is c.w x c.h even where the texture is larger.
  ASSERT_TRUE(runner.RunLayers(f, tex, c.w, c.h, 0, 1));
  // The input tensor is not the model's output in the real model: read it
  // in tensor order (Download flips only the output).
  Tensor got = nntest::Download(runner, m.input);
  // Here the input tensor is the output too, so Download flipped it; this flip puts it back in
  // tensor order.
  Tensor flipped = got;
  for (int y = 0; y < got.h; ++y)
    for (int x = 0; x < got.w; ++x)
      for (int ch = 0; ch < 3; ++ch) flipped.at(y, x, ch) = got.at(got.h - 1 - y, x, ch);
  // The reference sees only the picture's own values, never the white texels beyond it.
  const Tensor want = qel::nn::AreaInput(rgba.data(), c.w, c.h, 256, 256);
  const double diff = nntest::MaxAbsDiff(flipped, want);
  std::printf("area %-28s max abs diff %.3g\n", c.name, diff);
  EXPECT_LE(diff, 1e-5);
  glDeleteTextures(1, &tex);
  runner.Release();
}

// Sizes that shrink and grow on each axis, pictures smaller than their texture, and each texture
// format.
const AreaCase kAreaCases[] = {
    {"1920x1080 RGBA8 in 1930x1090", 1920, 1080, 1930, 1090, GL_RGBA8},
    {"301x263 RGBA32F in 320x300", 301, 263, 320, 300, GL_RGBA32F},
    {"277x611 portrait RGBA8", 277, 611, 280, 640, GL_RGBA8},
    {"7x300 RGBA16F", 7, 300, 7, 300, GL_RGBA16F},
    {"50x3 RGBA32F in 64x64", 50, 3, 64, 64, GL_RGBA32F},
    {"1x1 RGBA8 in 2x2", 1, 1, 2, 2, GL_RGBA8},
    {"9000x2 RGBA16F (capped)", 9000, 2, 9000, 2, GL_RGBA16F},
};
INSTANTIATE_TEST_SUITE_P(Sizes, NnAreaInputTest, ::testing::ValuesIn(kAreaCases),
                         [](const ::testing::TestParamInfo<AreaCase>& info) {
                           std::string n = info.param.name;
                           for (char& ch : n)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return n;
                         });

// AreaInput itself on pictures whose answer is plain: three texels to two
// (each output a texel and a half), two rows to one (their mean), one texel
// to four (itself), and a constant picture of any size (the constant).
TEST(NnAreaInput, PlainCases) {
  // A w x h RGBA picture, all zero except the red channels, taken from `red` in order.
  auto picture = [](int w, int h, const std::vector<float>& red) {
    std::vector<float> rgba(static_cast<size_t>(w) * h * 4, 0.0f);
    for (size_t i = 0; i < red.size(); ++i) rgba[i * 4] = red[i];
    return rgba;
  };
  const std::vector<float> three = picture(3, 1, {0.1f, 0.4f, 0.9f});
  // The arguments are picture width and height, then output height and width. Each output column
  // covers 1.5 texels: (0.1 + 0.5*0.4)/1.5 = 0.2 and (0.5*0.4 + 0.9)/1.5 ≈ 0.733.
  Tensor t = qel::nn::AreaInput(three.data(), 3, 1, 1, 2);
  EXPECT_NEAR(t.at(0, 0, 0), (0.1f + 0.5f * 0.4f) / 1.5f, 1e-6);
  EXPECT_NEAR(t.at(0, 1, 0), (0.5f * 0.4f + 0.9f) / 1.5f, 1e-6);
  // Rows bottom-up: row 0 of the result is the picture's top (GL row 1).
  const std::vector<float> rows = picture(1, 4, {0.0f, 0.2f, 0.6f, 1.0f});
  // Four rows to two, each the mean of a pair. Output row 0 is GL rows 2 and 3, (0.6+1.0)/2 = 0.8,
  // and row 1 is (0.0+0.2)/2 = 0.1.
  t = qel::nn::AreaInput(rows.data(), 1, 4, 2, 1);
  EXPECT_NEAR(t.at(0, 0, 0), 0.8f, 1e-6);
  EXPECT_NEAR(t.at(1, 0, 0), 0.1f, 1e-6);
  const std::vector<float> one = picture(1, 1, {0.3f});
  // Upscaling one texel gives that texel everywhere.
  t = qel::nn::AreaInput(one.data(), 1, 1, 2, 2);
  for (float v : {t.at(0, 0, 0), t.at(0, 1, 0), t.at(1, 0, 0), t.at(1, 1, 0)}) EXPECT_NEAR(v, 0.3f, 1e-6);
  // The area weights of each output add up to one, so a constant comes back unchanged at any
  // ratio, including the very wide 9000 x 5.
  for (const auto& [w, h] : {std::pair{333, 77}, std::pair{9000, 5}, std::pair{13, 13}}) {
    const std::vector<float> flat = picture(w, h, std::vector<float>(static_cast<size_t>(w) * h, 0.7f));
    t = qel::nn::AreaInput(flat.data(), w, h, 16, 16);
    double worst = 0;
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) worst = std::max(worst, std::fabs(t.at(y, x, 0) - 0.7));
    EXPECT_LT(worst, 1e-6) << w << " x " << h;
  }
}

// --- The shaders as other vendors' compilers see them ---------------------------------

TEST(NnShaders, PassTheReferenceValidator) {
  std::string err;
  ASSERT_TRUE(nntest::EnsureContext(&err)) << err;
  qel::nn::Runner runner;
  ASSERT_TRUE(runner.Create(qel::nn::PersonModel()));
  // Many passes share a text, so each distinct text is validated once.
  const std::vector<std::string> texts = runner.FragmentTexts();
  runner.Release();
  std::vector<std::string> unique;
  for (const std::string& t : texts)
    if (std::find(unique.begin(), unique.end(), t) == unique.end()) unique.push_back(t);
  for (size_t i = 0; i < unique.size(); ++i) {
    // The index is among the distinct texts, not among the passes.
    SCOPED_TRACE("pass text " + std::to_string(i));
    std::string out;
    EXPECT_TRUE(shader_probe::ValidateFragment(unique[i], &out)) << out;
  }
}

}  // namespace
