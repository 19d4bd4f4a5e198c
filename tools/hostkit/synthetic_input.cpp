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

Pose MakePose(float t, float cx) {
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
// The stripes look: across the body, fine on the shirt (about 2.5 pixels a
// period at 180 lines), coarse on the trousers.
Rgb FineStripes(V2 p, float bob) {
  const bool stripe = std::fmod(std::fabs(p.y - bob) * 55.0f, 1.0f) < 0.5f;
  return stripe ? Rgb{0.08f, 0.08f, 0.10f} : Rgb{0.93f, 0.93f, 0.90f};
}
Rgb CoarseStripes(V2 p, float bob) {
  const bool stripe = std::fmod(std::fabs(p.y - bob) * 7.0f, 1.0f) < 0.5f;
  return stripe ? Rgb{0.90f, 0.78f, 0.15f} : Rgb{0.12f, 0.35f, 0.18f};
}
Rgb Flat(const float c[3]) { return {c[0], c[1], c[2]}; }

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
  const Pose pose =
      MakePose(std::isnan(options.poseFrame) ? static_cast<float>(frameIndex) : options.poseFrame, cx);
  const FigureCloth cloth = options.cloth;
  const PlainCloth& plain = options.plain;
  const float bob = pose.chest.y - 0.62f;
  // The figure is laid out in its own units (picture heights at scale 1);
  // one of them spans h * scale picture pixels.
  const float pixelsPerUnit = h * options.scale;
  const bool placed = options.scale != 1.0f || options.baseY != 0.0f;
  // Coverage from a signed distance in figure units: one pixel of ramp.
  auto cover = [pixelsPerUnit](float d) { return std::clamp(0.5f - d * pixelsPerUnit, 0.0f, 1.0f); };

  // Only pixels near the figure can be covered: its bounding box in figure
  // units (every joint, the toes and the foot shadow, grown by the widest
  // shape and two pixels), in picture pixels.
  float lo[2] = {pose.head.x, pose.head.y}, hi[2] = {pose.head.x, pose.head.y};
  auto grow = [&](V2 q) {
    lo[0] = std::min(lo[0], q.x), lo[1] = std::min(lo[1], q.y);
    hi[0] = std::max(hi[0], q.x), hi[1] = std::max(hi[1], q.y);
  };
  for (int s = 0; s < 2; ++s) {
    for (V2 q : {pose.shoulder[s], pose.elbow[s], pose.hand[s], pose.hip[s], pose.knee[s], pose.foot[s]}) grow(q);
    grow(pose.foot[s] + V2{0.045f * (s == 0 ? -1.0f : 1.0f), -0.005f});
  }
  for (V2 q : {pose.neckTop, pose.neckBottom, pose.chest, pose.hips}) grow(q);
  if (options.footShadow) {
    const float ground = std::min(pose.foot[0].y, pose.foot[1].y) - 0.03f;
    grow({pose.hips.x - 0.20f, ground - 0.035f});
    grow({pose.hips.x + 0.20f, ground + 0.035f});
  }
  const float pad = 0.11f + 2.0f / pixelsPerUnit;
  auto toPictureX = [&](float fx) { return (placed ? cx + (fx - cx) * options.scale : fx) * h; };
  auto toPictureY = [&](float fy) { return (1.0f - (placed ? fy * options.scale + options.baseY : fy)) * h; };
  const float px0 = toPictureX(lo[0] - pad), px1 = toPictureX(hi[0] + pad);
  const float py0 = toPictureY(hi[1] + pad), py1 = toPictureY(lo[1] - pad);
  if (!(px1 > 0 && py1 > 0 && px0 < static_cast<float>(width) && py0 < h)) return out;
  const int x0 = std::max(0, static_cast<int>(px0)), x1 = std::min(width, static_cast<int>(px1) + 1);
  const int y0 = std::max(0, static_cast<int>(py0)), y1 = std::min(height, static_cast<int>(py1) + 1);

  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) {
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
      // The colours of this pixel for each body part in the chosen cloth.
      auto shirt = [&] {
        return cloth == FigureCloth::kClassic ? Shirt(p, bob)
               : cloth == FigureCloth::kStripes ? FineStripes(p, bob) : Flat(plain.shirt);
      };
      auto trousers = [&] {
        return cloth == FigureCloth::kClassic ? Trousers(p)
               : cloth == FigureCloth::kStripes ? CoarseStripes(p, bob) : Flat(plain.trousers);
      };
      auto skin = [&](V2 centre, float r) {
        return cloth == FigureCloth::kPlain ? Flat(plain.skin) : Skin(p, centre, r);
      };
      const Rgb shoes = cloth == FigureCloth::kPlain ? Flat(plain.shoes) : Rgb{0.10f, 0.08f, 0.07f};
      const Rgb hair = cloth == FigureCloth::kPlain ? Flat(plain.hair) : Rgb{0.28f, 0.16f, 0.09f};
      for (int s = 0; s < 2; ++s) {  // legs and shoes
        px.Over(trousers(), cover(Capsule(p, pose.hip[s], pose.knee[s], 0.048f)));
        px.Over(trousers(), cover(Capsule(p, pose.knee[s], pose.foot[s], 0.042f)));
        const V2 toe = pose.foot[s] + V2{0.045f * (s == 0 ? -1.0f : 1.0f), -0.005f};
        px.Over(shoes, cover(Capsule(p, pose.foot[s], toe, 0.028f)));
      }
      px.Over(shirt(), cover(Capsule(p, pose.chest, pose.hips, 0.105f)));
      px.Over(skin(pose.neckTop, 0.03f), cover(Capsule(p, pose.neckTop, pose.neckBottom, 0.032f)));
      for (int s = 0; s < 2; ++s) {  // arms: sleeve, forearm, hand
        px.Over(shirt(), cover(Capsule(p, pose.shoulder[s], pose.elbow[s], 0.038f)));
        px.Over(skin(pose.elbow[s], 0.03f), cover(Capsule(p, pose.elbow[s], pose.hand[s], 0.031f)));
        px.Over(skin(pose.hand[s], 0.04f), cover(Length(p - pose.hand[s]) - 0.036f));
      }
      // Head with hair on top.
      const float headD = Length(p - pose.head) - pose.headR;
      px.Over(skin(pose.head, pose.headR), cover(headD));
      if (p.y > pose.head.y + 0.02f)
        px.Over(hair, cover(std::max(headD + 0.004f, pose.head.y + 0.02f - p.y)));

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
