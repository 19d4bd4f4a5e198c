#include "synthetic_input.h"

#include <algorithm>
#include <cmath>

namespace hostkit {
namespace {

constexpr float kPi = 3.14159265358979f;

struct V2 {
  float x, y;
};
V2 operator+(V2 a, V2 b) { return {a.x + b.x, a.y + b.y}; }
V2 operator-(V2 a, V2 b) { return {a.x - b.x, a.y - b.y}; }
V2 operator*(V2 a, float s) { return {a.x * s, a.y * s}; }
float Dot(V2 a, V2 b) { return a.x * b.x + a.y * b.y; }
float Length(V2 a) { return std::sqrt(Dot(a, a)); }

struct Rgb {
  float r, g, b;
};

// Signed distance to a capsule from a to b with radius r (negative inside).
float Capsule(V2 p, V2 a, V2 b, float r) {
  const V2 pa = p - a, ba = b - a;
  const float h = std::clamp(Dot(pa, ba) / std::max(Dot(ba, ba), 1e-12f), 0.0f, 1.0f);
  return Length(pa - ba * h) - r;
}

V2 Polar(V2 from, float length, float angle) {
  return {from.x + length * std::sin(angle), from.y - length * std::cos(angle)};
}

// How the figure stands at one frame: all positions in picture-height units,
// x from the left edge, y up from the bottom edge.
struct Pose {
  V2 head;
  float headR;
  V2 neckTop, neckBottom;
  V2 chest, hips;
  V2 shoulder[2], elbow[2], hand[2];
  V2 hip[2], knee[2], foot[2];
};

// The built-in walk: back and forth about the middle of the picture.
float DefaultCentreX(int frame, float aspect) {
  return aspect * (0.5f + 0.22f * std::sin(2 * kPi * static_cast<float>(frame) / 96.0f));
}

Pose MakePose(int frame, float cx) {
  const float t = static_cast<float>(frame);
  const float stride = std::sin(2 * kPi * t / 24.0f);
  const float bob = 0.012f * std::fabs(std::cos(2 * kPi * t / 24.0f));
  Pose p;
  p.head = {cx + 0.01f * stride, 0.80f + bob};
  p.headR = 0.075f;
  p.neckTop = {cx, 0.74f + bob};
  p.neckBottom = {cx, 0.68f + bob};
  p.chest = {cx, 0.62f + bob};
  p.hips = {cx, 0.43f + bob};
  for (int s = 0; s < 2; ++s) {
    const float side = s == 0 ? -1.0f : 1.0f;
    // Arms hang a little away from the body and sway with the stride; the
    // right arm waves above the head now and then.
    const float wave = std::max(0.0f, std::sin(2 * kPi * t / 60.0f));
    const float sway = 0.18f + 0.10f * stride * side;
    float upper = side * sway, lower = side * (sway + 0.25f);
    if (s == 1) {
      upper = upper * (1 - wave) + (2.4f + 0.3f * stride) * wave;
      lower = lower * (1 - wave) + (2.9f + 0.5f * std::sin(2 * kPi * t / 8.0f)) * wave;
    }
    p.shoulder[s] = {cx + side * 0.105f, 0.63f + bob};
    p.elbow[s] = Polar(p.shoulder[s], 0.14f, upper);
    p.hand[s] = Polar(p.elbow[s], 0.13f, lower);
    const float leg = -0.45f * stride * side;
    p.hip[s] = {cx + side * 0.05f, 0.42f + bob};
    p.knee[s] = Polar(p.hip[s], 0.17f, leg);
    p.foot[s] = Polar(p.knee[s], 0.17f, leg - 0.25f * std::max(0.0f, -stride * side));
  }
  return p;
}

// Premultiplied accumulation of one shape over what is already there.
struct Pixel {
  float r = 0, g = 0, b = 0, a = 0;
  void Over(Rgb c, float coverage) {
    r = c.r * coverage + r * (1 - coverage);
    g = c.g * coverage + g * (1 - coverage);
    b = c.b * coverage + b * (1 - coverage);
    a = coverage + a * (1 - coverage);
  }
};

Rgb Shirt(V2 p, float bob) {
  const bool stripe = std::fmod(std::fabs(p.y - bob) * 25.0f, 1.0f) < 0.5f;
  return stripe ? Rgb{0.86f, 0.18f, 0.20f} : Rgb{0.96f, 0.90f, 0.78f};
}
Rgb Trousers(V2 p) {
  const bool check = (static_cast<int>(std::floor(p.x * 40.0f)) +
                      static_cast<int>(std::floor(p.y * 40.0f))) & 1;
  return check ? Rgb{0.16f, 0.26f, 0.58f} : Rgb{0.22f, 0.34f, 0.70f};
}
Rgb Skin(V2 p, V2 centre, float r) {
  // A little shading: lighter towards the upper left.
  const float s = std::clamp(0.5f + (p.x - centre.x - (p.y - centre.y)) / (-3.0f * r), 0.0f, 1.0f);
  return {0.80f + 0.15f * s, 0.62f + 0.14f * s, 0.50f + 0.12f * s};
}

}  // namespace

Picture SyntheticFrame(int frameIndex, int width, int height) {
  return SyntheticFrame(frameIndex, width, height, FigureOptions{});
}

Picture SyntheticFrame(int frameIndex, int width, int height, const FigureOptions& options) {
  Picture out(std::max(width, 0), std::max(height, 0));
  if (out.Empty() || !(options.scale > 0.0f) || !std::isfinite(options.scale)) return out;
  const float h = static_cast<float>(height);
  const float aspect = static_cast<float>(width) / h;
  const float cx = std::isnan(options.centreX) ? DefaultCentreX(frameIndex, aspect) : options.centreX;
  const Pose pose = MakePose(frameIndex, cx);
  const float bob = pose.chest.y - 0.62f;
  // The figure is laid out in its own units (picture heights at scale 1);
  // one of them spans h * scale picture pixels.
  const float pixelsPerUnit = h * options.scale;
  const bool placed = options.scale != 1.0f || options.baseY != 0.0f;
  // Coverage from a signed distance in figure units: one pixel of ramp.
  auto cover = [pixelsPerUnit](float d) { return std::clamp(0.5f - d * pixelsPerUnit, 0.0f, 1.0f); };

  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const V2 onPicture{(static_cast<float>(x) + 0.5f) / h, 1.0f - (static_cast<float>(y) + 0.5f) / h};
      const V2 p = placed ? V2{cx + (onPicture.x - cx) / options.scale,
                               (onPicture.y - options.baseY) / options.scale}
                          : onPicture;
      Pixel px;
      // Soft shadow on the ground under the feet (partial alpha).
      if (options.footShadow) {
        const float ground = std::min(pose.foot[0].y, pose.foot[1].y) - 0.03f;
        const V2 q{(p.x - pose.hips.x) / 0.20f, (p.y - ground) / 0.035f};
        const float e = Dot(q, q);
        if (e < 1) px.Over({0.05f, 0.04f, 0.06f}, 0.35f * (1 - e));
      }
      for (int s = 0; s < 2; ++s) {  // legs and shoes
        px.Over(Trousers(p), cover(Capsule(p, pose.hip[s], pose.knee[s], 0.048f)));
        px.Over(Trousers(p), cover(Capsule(p, pose.knee[s], pose.foot[s], 0.042f)));
        const V2 toe = pose.foot[s] + V2{0.045f * (s == 0 ? -1.0f : 1.0f), -0.005f};
        px.Over({0.10f, 0.08f, 0.07f}, cover(Capsule(p, pose.foot[s], toe, 0.028f)));
      }
      px.Over(Shirt(p, bob), cover(Capsule(p, pose.chest, pose.hips, 0.105f)));
      px.Over(Skin(p, pose.neckTop, 0.03f), cover(Capsule(p, pose.neckTop, pose.neckBottom, 0.032f)));
      for (int s = 0; s < 2; ++s) {  // arms: sleeve, forearm, hand
        px.Over(Shirt(p, bob), cover(Capsule(p, pose.shoulder[s], pose.elbow[s], 0.038f)));
        px.Over(Skin(p, pose.elbow[s], 0.03f), cover(Capsule(p, pose.elbow[s], pose.hand[s], 0.031f)));
        px.Over(Skin(p, pose.hand[s], 0.04f), cover(Length(p - pose.hand[s]) - 0.036f));
      }
      // Head with hair on top.
      const float headD = Length(p - pose.head) - pose.headR;
      px.Over(Skin(p, pose.head, pose.headR), cover(headD));
      if (p.y > pose.head.y + 0.02f)
        px.Over({0.28f, 0.16f, 0.09f},
                cover(std::max(headD + 0.004f, pose.head.y + 0.02f - p.y)));

      uint8_t* d = out.At(x, y);
      const float c[4] = {px.r, px.g, px.b, px.a};
      for (int i = 0; i < 4; ++i)
        d[i] = static_cast<uint8_t>(std::lround(std::clamp(c[i], 0.0f, 1.0f) * 255.0f));
      // Rounding may not lift a colour above its coverage.
      for (int i = 0; i < 3; ++i) d[i] = std::min(d[i], d[3]);
    }
  }
  return out;
}

}  // namespace hostkit
