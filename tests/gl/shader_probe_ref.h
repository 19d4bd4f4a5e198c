// CPU versions of the shader library's formulas, written from their
// definitions in single precision, for comparing read-back texels.
#pragma once
#include <algorithm>
#include <cmath>

namespace shader_probe::ref {

// Two-component float vector for the CPU formulas, single precision to match the shaders' float
// maths.
struct V2 {
  float x = 0, y = 0;
};
// Three-component counterpart of V2; the operators below act component by component, as GLSL
// vector arithmetic does.
struct V3 {
  float x = 0, y = 0, z = 0;
};

inline V2 operator+(V2 a, V2 b) { return {a.x + b.x, a.y + b.y}; }
inline V2 operator-(V2 a, V2 b) { return {a.x - b.x, a.y - b.y}; }
inline V2 operator*(V2 a, float s) { return {a.x * s, a.y * s}; }
inline V3 operator+(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline V3 operator-(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline V3 operator*(V3 a, V3 b) { return {a.x * b.x, a.y * b.y, a.z * b.z}; }
inline V3 operator*(V3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
inline V3 operator+(V3 a, float s) { return {a.x + s, a.y + s, a.z + s}; }
inline V3 Splat(float s) { return {s, s, s}; }
inline float Dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline float Length(V3 a) { return std::sqrt(Dot(a, a)); }
// A length at or below 1e-20 returns +z instead of dividing by a near-zero length, so a zero
// vector gives (0, 0, 1) rather than NaNs.
inline V3 Normalize(V3 a) {
  const float l = Length(a);
  return l > 1e-20f ? a * (1.0f / l) : V3{0, 0, 1};
}
inline V3 Mix(V3 a, V3 b, float t) { return a * (1.0f - t) + b * t; }
inline float Mix(float a, float b, float t) { return a * (1.0f - t) + b * t; }
// Clamps to [0, 1]; a NaN input comes back as 0 here, since std::max(NaN, 0) returns its first
// argument.
inline float Clamp01(float v) { return std::min(std::max(v, 0.0f), 1.0f); }
inline V3 Clamp01(V3 v) { return {Clamp01(v.x), Clamp01(v.y), Clamp01(v.z)}; }
inline float Fract(float v) { return v - std::floor(v); }

// The guarded smoothstep of the safe-math block.
inline float Smoothstep(float a, float b, float x) {
  const float d = b - a;
  // Equal edges turn the curve into a step at a, so no division by zero. Example: Smoothstep(0, 1,
  // 0.5) gives t = 0.5 and 0.25 × 2 = 0.5.
  const float t = std::fabs(d) < 1e-20f ? (x >= a ? 1.0f : 0.0f) : Clamp01((x - a) / d);
  return t * t * (3.0f - 2.0f * t);
}
// A zero or negative base is raised as 1e-30, so a negative base gives no NaN.
inline float Pow(float x, float y) { return std::pow(std::max(x, 1e-30f), y); }

// The weights sum to 1, so a grey (g, g, g) gives about g.
inline float Luma(V3 c) { return Dot(c, {0.299f, 0.587f, 0.114f}); }

// Each step ends in or keeps values inside Fract, so the result lies in [0, 1).
inline float Hash11(float p) {
  p = Fract(p * 0.1031f);
  p = p * (p + 33.33f);
  p = p * (p + p);
  return Fract(p);
}

inline float Hash21(V2 p) {
  V3 q{Fract(p.x * 0.1031f), Fract(p.y * 0.1031f), Fract(p.x * 0.1031f)};
  const float d = Dot(q, V3{q.y, q.z, q.x} + 33.33f);
  q = q + d;
  return Fract((q.x + q.y) * q.z);
}

// Uses other multipliers for its y and z lanes than Hash21, so its two outputs differ from
// Hash21's value at the same point.
inline V2 Hash22(V2 p) {
  V3 q{Fract(p.x * 0.1031f), Fract(p.y * 0.1030f), Fract(p.x * 0.0973f)};
  const float d = Dot(q, V3{q.y, q.z, q.x} + 33.33f);
  q = q + d;
  return {Fract((q.x + q.y) * q.z), Fract((q.x + q.z) * q.y)};
}

inline V3 Hash32(V2 p) {
  V3 q{Fract(p.x * 0.1031f), Fract(p.y * 0.1030f), Fract(p.x * 0.0973f)};
  // The swizzle here is (y, x, z), not Hash22's (y, z, x), so the first lanes do not repeat
  // Hash22.
  const float d = Dot(q, V3{q.y, q.x, q.z} + 33.33f);
  q = q + d;
  return {Fract((q.x + q.y) * q.z), Fract((q.x + q.z) * q.y), Fract((q.y + q.z) * q.x)};
}

// 3D simplex noise (webgl-noise formulation), component by component.
inline float Mod289(float x) { return x - std::floor(x * (1.0f / 289.0f)) * 289.0f; }
// Keeps permutation values in [0, 289) so that products like x × 34 stay small enough for exact
// float integers.
inline float Perm(float x) { return Mod289((x * 34.0f + 1.0f) * x); }

inline float Snoise(V3 v) {
  const float cx = 1.0f / 6.0f, cy = 1.0f / 3.0f;
  const float s = (v.x + v.y + v.z) * cy;
  V3 i{std::floor(v.x + s), std::floor(v.y + s), std::floor(v.z + s)};
  const float t = (i.x + i.y + i.z) * cx;
  const V3 x0 = v - i + t;
  const V3 g{x0.y <= x0.x ? 1.0f : 0.0f, x0.z <= x0.y ? 1.0f : 0.0f, x0.x <= x0.z ? 1.0f : 0.0f};
  const V3 l{1.0f - g.x, 1.0f - g.y, 1.0f - g.z};
  // g and l order x0's components; i1 and i2 are the offsets of the second and third corners.
  const V3 i1{std::min(g.x, l.z), std::min(g.y, l.x), std::min(g.z, l.y)};
  const V3 i2{std::max(g.x, l.z), std::max(g.y, l.x), std::max(g.z, l.y)};
  const V3 x1 = x0 - i1 + cx;
  const V3 x2 = x0 - i2 + cy;
  const V3 x3 = x0 - Splat(0.5f);
  i = {Mod289(i.x), Mod289(i.y), Mod289(i.z)};
  const float oz[4] = {0.0f, i1.z, i2.z, 1.0f}, oy[4] = {0.0f, i1.y, i2.y, 1.0f},
              ox[4] = {0.0f, i1.x, i2.x, 1.0f};
  const V3 xs[4] = {x0, x1, x2, x3};
  const float n = 0.142857142857f;
  const V3 ns{n * 2.0f - 0.0f, n * 0.5f - 1.0f, n * 1.0f - 0.0f};
  float sum = 0.0f;
  for (int k = 0; k < 4; ++k) {
    const float p = Perm(Perm(Perm(i.z + oz[k]) + i.y + oy[k]) + i.x + ox[k]);
    // ns.z squared is 1/49, so j is p mod 49, then split into a 7 x 7 gradient grid (xf, yf).
    const float j = p - 49.0f * std::floor(p * ns.z * ns.z);
    const float xf = std::floor(j * ns.z);
    const float yf = std::floor(j - 7.0f * xf);
    float gx = xf * ns.x + ns.y;
    float gy = yf * ns.x + ns.y;
    const float h = 1.0f - std::fabs(gx) - std::fabs(gy);
    // Where h <= 0 the gradient lies outside the octahedron; sh = -1 folds gx and gy back in.
    const float sh = h <= 0.0f ? -1.0f : 0.0f;
    gx = gx + (std::floor(gx) * 2.0f + 1.0f) * sh;
    gy = gy + (std::floor(gy) * 2.0f + 1.0f) * sh;
    V3 grad{gx, gy, h};
    // Approximates dividing the gradient by its length.
    grad = grad * (1.79284291400159f - 0.85373472095314f * Dot(grad, grad));
    // Each corner adds only within squared distance 0.6, with falloff (0.6 - r²)⁴.
    float m = std::max(0.6f - Dot(xs[k], xs[k]), 0.0f);
    m = m * m;
    sum += m * m * Dot(grad, xs[k]);
  }
  return 42.0f * sum;
}

inline V3 Hsv2Rgb(V3 c) {
  // Example: hue 0 gives channels 1, 0, 0, that is pure red; saturation mixes toward white, value
  // scales.
  auto ch = [&](float o) { return Clamp01(std::fabs(Fract(c.x + o) * 6.0f - 3.0f) - 1.0f); };
  const V3 p{ch(0.0f), ch(2.0f / 3.0f), ch(1.0f / 3.0f)};
  return Mix(Splat(1.0f), p, c.y) * c.z;
}
inline V3 HueRGB(float h, float sat) { return Hsv2Rgb({Fract(h), sat, 1.0f}); }

}  // namespace shader_probe::ref

namespace shader_probe::ref {

// Value noise: Hash21 at the four lattice corners, blended with a cubic fade, so the result stays
// in [0, 1).
inline float Vnoise(V2 p) {
  const V2 i{std::floor(p.x), std::floor(p.y)};
  const V2 f{p.x - i.x, p.y - i.y};
  const V2 u{f.x * f.x * (3.0f - 2.0f * f.x), f.y * f.y * (3.0f - 2.0f * f.y)};
  const float r0 = Mix(Hash21(i), Hash21(i + V2{1, 0}), u.x);
  const float r1 = Mix(Hash21(i + V2{0, 1}), Hash21(i + V2{1, 1}), u.x);
  return Mix(r0, r1, u.y);
}

inline float Fbm2(V2 p) {
  float s = 0.0f, a = 0.5f;
  const float c = std::cos(0.5f), sn = std::sin(0.5f);
  for (int k = 0; k < 5; ++k) {
    s += a * Vnoise(p);
    p = V2{c * p.x - sn * p.y, sn * p.x + c * p.y} * 2.03f + V2{11.7f, 11.7f};
    a *= 0.5f;
  }
  // Octave weights 0.5 + 0.25 + … + 0.03125 sum to 0.96875, so dividing rescales the sum.
  return s / 0.96875f;
}

inline float Fbm3(V3 p) {
  float s = 0.0f, a = 0.5f;
  for (int k = 0; k < 4; ++k) {
    s += a * Snoise(p);
    p = p * 2.02f + V3{5.1f, 1.7f, 9.3f};
    a *= 0.5f;
  }
  // Four weights sum to 0.9375; the division and the 0.5 offset centre the noise sum on 0.5.
  return 0.5f + 0.5f * s / 0.9375f;
}

}  // namespace shader_probe::ref
