// The debris simulation step and drawing written again on the CPU, texel by
// texel, for comparison with the shaders on llvmpipe. Textures are given as
// float texels (bottom row first) and sampled the way GL samples them:
// bilinear, clamped to the edge, or texel-exact.
#pragma once
#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "debris/materials.h"

namespace qel::debris_ref {

using Rgba = std::array<float, 4>;

struct V2 {
  float x = 0, y = 0;
};
inline V2 operator+(V2 a, V2 b) { return {a.x + b.x, a.y + b.y}; }
inline V2 operator-(V2 a, V2 b) { return {a.x - b.x, a.y - b.y}; }
inline V2 operator*(V2 a, float s) { return {a.x * s, a.y * s}; }
inline V2 operator*(V2 a, V2 b) { return {a.x * b.x, a.y * b.y}; }
inline V2 operator/(V2 a, float s) { return {a.x / s, a.y / s}; }
inline float Dot(V2 a, V2 b) { return a.x * b.x + a.y * b.y; }
inline float Len(V2 a) { return std::sqrt(Dot(a, a)); }

inline float Fract(float x) { return x - std::floor(x); }
inline float Clamp(float x, float a, float b) { return std::min(std::max(x, a), b); }
inline float Mix(float a, float b, float t) { return a + (b - a) * t; }
inline float SmoothStep(float a, float b, float x) {
  const float t = Clamp((x - a) / (b - a), 0.0f, 1.0f);
  return t * t * (3.0f - 2.0f * t);
}

inline float H21(V2 p) {
  p = {Fract(p.x * 123.34f), Fract(p.y * 456.21f)};
  const float d = Dot(p, p + V2{45.32f, 45.32f});
  p = {p.x + d, p.y + d};
  return Fract(p.x * p.y);
}
inline float H(float a, float b) { return H21({a, b}); }

// A texture of w x h float texels, sampled as GL does with linear filtering
// and clamp to edge.
struct Tex {
  int w = 1, h = 1;
  std::vector<Rgba> texels;

  const Rgba& At(int x, int y) const {
    x = std::clamp(x, 0, w - 1);
    y = std::clamp(y, 0, h - 1);
    return texels[static_cast<size_t>(y) * w + x];
  }
  Rgba Sample(V2 uv) const {
    const float fx = uv.x * w - 0.5f, fy = uv.y * h - 0.5f;
    const int x0 = static_cast<int>(std::floor(fx)), y0 = static_cast<int>(std::floor(fy));
    const float ax = fx - x0, ay = fy - y0;
    Rgba out{};
    for (int c = 0; c < 4; ++c) {
      const float bottom = Mix(At(x0, y0)[c], At(x0 + 1, y0)[c], ax);
      const float top = Mix(At(x0, y0 + 1)[c], At(x0 + 1, y0 + 1)[c], ax);
      out[c] = Mix(bottom, top, ay);
    }
    return out;
  }
};

// One piece: the four state texels.
struct Piece {
  Rgba s[4] = {};
};

struct StepInputs {
  const Tex* fx;
  const Tex* phys;
  const Tex* field;
  const Tex* motion;
  bool useMotion = true;
  float dt = 1.0f / 60.0f, amount = 0, inertia = 1, seed = 1, aspect = 16.0f / 9.0f;
  float collide = 1, ground = 1;
};

// The new state of slot i.
Piece UpdateSlot(int slot, const Piece& in, const MaterialPreset& m, const StepInputs& x);

// Drawing: the output pixel at uv over the effect picture `fx`, with the
// pieces' state and the atlas.
struct DrawInputs {
  const Tex* fx;
  const Tex* atlas;
  const std::vector<Piece>* pieces;
  float lastDt = 1.0f / 60.0f, aspect = 16.0f / 9.0f, ptime = 0;
};
Rgba DrawPixel(V2 uv, const MaterialPreset& m, const DrawInputs& x);

}  // namespace qel::debris_ref
