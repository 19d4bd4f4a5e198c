/*
 * Test helpers for the GL network runner: a headless context made once and reused, float-to-half
 * conversion for weights, and copying tensors between host memory and the runner's tensor
 * textures. In those textures each group of four channels is one t.w x t.h tile, and tiles are
 * laid out in a grid l.cols wide. Upload and Download both need a current context, so
 * EnsureContext must run first.
 */
#include "nn_support.h"

#include <cmath>
#include <cstring>

#include "platform/platform.h"

namespace nntest {

using qel::nn::LayoutOf;
using qel::nn::Tensor;
using qel::nn::TileLayout;

bool EnsureContext(std::string* error) {
  // Static, so the context lives for the whole process; later calls only make it current again.
  static std::unique_ptr<hostkit::GlContext> context;
  if (!context) context = hostkit::CreateHeadlessContext(error);
  return context && context->MakeCurrent() && qel::platform::InitGlew();
}

uint16_t FloatToHalf(float f) {
  uint32_t x;
  std::memcpy(&x, &f, sizeof x);
  const uint32_t sign = (x >> 16) & 0x8000u;
  // Rebiases the exponent from float's 127 to half's 15.
  const int exponent = static_cast<int>((x >> 23) & 0xff) - 127 + 15;
  uint32_t mantissa = x & 0x7fffffu;
  // Values below half's normal range become a signed zero, with no subnormals.
  if (exponent <= 0) return static_cast<uint16_t>(sign);  // tiny values flush to zero
  // Anything too large, infinity and NaN included, becomes the largest finite half of the same
  // sign.
  if (exponent >= 31) return static_cast<uint16_t>(sign | 0x7bffu);
  // Round to nearest.
  uint32_t h = sign | (static_cast<uint32_t>(exponent) << 10) | (mantissa >> 13);
  // Bit 12 is the highest bit dropped; a carry out of the mantissa moves up into the exponent.
  if (mantissa & 0x1000u) ++h;
  return static_cast<uint16_t>(h);
}

void Upload(const qel::nn::Runner& runner, int id, const Tensor& t) {
  const TileLayout l = LayoutOf({t.h, t.w, t.c});
  std::vector<float> texels(static_cast<size_t>(l.texW) * l.texH * 4, 0.0f);
  for (int y = 0; y < t.h; ++y)
    for (int x = 0; x < t.w; ++x)
      for (int ch = 0; ch < t.c; ++ch) {
        const int s = ch / 4;
        // Example: with l.cols = 2, channel 6 is in slice 1, so x lands in tile column 1 (tx = t.w
        // + x), tile row 0, lane 2.
        const int tx = (s % l.cols) * t.w + x, ty = (s / l.cols) * t.h + y;
        texels[(static_cast<size_t>(ty) * l.texW + tx) * 4 + ch % 4] = t.at(y, x, ch);
      }
  glBindTexture(GL_TEXTURE_2D, runner.TensorTexture(id));
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, l.texW, l.texH, GL_RGBA, GL_FLOAT, texels.data());
  glBindTexture(GL_TEXTURE_2D, 0);
}

Tensor Download(const qel::nn::Runner& runner, int id) {
  const qel::nn::TensorShape s = runner.Model().tensors[id];
  const TileLayout l = LayoutOf(s);
  std::vector<float> texels(static_cast<size_t>(l.texW) * l.texH * 4, 0.0f);
  glBindTexture(GL_TEXTURE_2D, runner.TensorTexture(id));
  glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_FLOAT, texels.data());
  glBindTexture(GL_TEXTURE_2D, 0);
  // Rows of the model's output tensor are read in reverse order; every other tensor is read as
  // stored.
  const bool flip = id == runner.Model().output;
  Tensor t(s.h, s.w, s.c);
  for (int y = 0; y < t.h; ++y)
    for (int x = 0; x < t.w; ++x)
      for (int ch = 0; ch < t.c; ++ch) {
        const int sl = ch / 4;
        const int row = flip ? t.h - 1 - y : y;
        const int tx = (sl % l.cols) * t.w + x, ty = (sl / l.cols) * t.h + row;
        t.at(y, x, ch) = texels[(static_cast<size_t>(ty) * l.texW + tx) * 4 + ch % 4];
      }
  return t;
}

double MaxAbsDiff(const Tensor& a, const Tensor& b) {
  // Tensors of different sizes return infinity, so no tolerance accepts them.
  if (a.v.size() != b.v.size()) return INFINITY;
  double m = 0.0;
  for (size_t i = 0; i < a.v.size(); ++i) {
    const double d = std::fabs(static_cast<double>(a.v[i]) - b.v[i]);
    if (!(d <= m)) m = d;  // NaN sticks
  }
  return m;
}

bool AllFinite(const Tensor& t) {
  for (float v : t.v)
    if (!std::isfinite(v)) return false;
  return true;
}

int SmallModel::Random(std::mt19937& rng, int count, float range) {
  std::uniform_real_distribution<float> d(-range, range);
  // Returns the index of the first new weight, where an op can point to it.
  const int offset = static_cast<int>(weights.size());
  for (int i = 0; i < count; ++i) weights.push_back(FloatToHalf(d(rng)));
  return offset;
}

qel::nn::ModelTable SmallModel::Table() const {
  // Passes the vectors' data pointers, so the table is only valid while this model exists and its
  // vectors are not resized.
  return {weights.data(), static_cast<int>(weights.size()), tensors.data(),
          static_cast<int>(tensors.size()), ops.data(), static_cast<int>(ops.size()),
          layers.data(), static_cast<int>(layers.size()), input, output};
}

GLuint MakeTexture(int w, int h, GLenum format, const std::vector<float>& rgba) {
  GLuint tex = 0;
  glGenTextures(1, &tex);
  glBindTexture(GL_TEXTURE_2D, tex);
  glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(format), w, h, 0, GL_RGBA, GL_FLOAT, rgba.data());
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glBindTexture(GL_TEXTURE_2D, 0);
  return tex;
}

}  // namespace nntest
