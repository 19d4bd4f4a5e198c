/*
 * Renders one frame of the synthetic clip pixel by pixel and scores a matte against its truth
 * mask. For each pixel, RenderClipFrame layers the hashed background, the optional box, the shadow
 * and then the figure, which also writes 255 into truth. It then adds per-channel hash noise and
 * gain. FigureX and InFigure depend only on the settings and the frame index. MatteIoU and
 * FalseShare read alpha as every fourth byte, so the picture must hold one RGBA pixel per truth
 * entry.
 */
#include "matte_clip.h"

#include <algorithm>
#include <cmath>

#include "hostkit/hash.h"

namespace mattetest {
namespace {

using hostkit::Hash;

// Keeps the low 24 bits and divides by their maximum, so the result spans 0..1 inclusive.
float Unit(uint32_t h) { return static_cast<float>(h & 0xffffff) / 16777215.0f; }

// Background colour at (x, y) in 0..1: tiles, stripes and a gradient.
void Background(const ClipSetup& s, int x, int y, float rgb[3]) {
  const float u = static_cast<float>(x) / s.width, v = static_cast<float>(y) / s.height;
  // Hashes x/8 and y/8 rather than x and y, so each 8x8 block gets one colour.
  const uint32_t tile = Hash(s.seed * 7919u + static_cast<uint32_t>(x / 8) * 131u +
                             static_cast<uint32_t>(y / 8) * 977u);
  const float stripe = 0.5f + 0.5f * std::sin(u * 40.0f + v * 13.0f);
  rgb[0] = 0.25f + 0.35f * Unit(tile) + 0.1f * stripe;
  rgb[1] = 0.3f + 0.25f * Unit(Hash(tile)) + 0.15f * v;
  rgb[2] = 0.2f + 0.3f * Unit(Hash(tile + 1)) + 0.1f * (1.0f - stripe);
  if (y > s.height * 0.8f) {  // floor
    rgb[0] *= 0.8f;
    rgb[1] *= 0.75f;
  }
}

// The figure's centre x at a frame (walks 0.2 .. 0.8 of the width and back).
float FigureX(const ClipSetup& s, int frame) {
  // The walk's clock starts at frame 0 or at enterFrame, in seconds at 60 frames per second.
  const int start = s.figureFromStart ? 0 : s.enterFrame;
  const float t = static_cast<float>(frame - start) / 60.0f;
  const float phase = std::fmod(t * 0.2f, 2.0f);  // one crossing in 5 s
  const float tri = phase < 1.0f ? phase : 2.0f - phase;
  const float from = s.figureFromStart ? 0.3f : -0.1f;
  // During the first two seconds after entering, the figure walks in from off the left edge: with
  // enterFrame 120, frame 180 gives t = 1 and x = 0.1 * width.
  if (!s.figureFromStart && t < 2.0f) return s.width * (from + (0.3f - from) * t / 2.0f);
  return s.width * (0.3f + 0.5f * tri);
}

bool InFigure(const ClipSetup& s, float cx, int frame, int x, int y) {
  const float h = static_cast<float>(s.height);
  const float px = x + 0.5f, py = y + 0.5f;
  // A normalised distance of at most 1 means inside an ellipse with half-axes 0.06h by 0.08h,
  // centred 0.22h down.
  const float head = std::hypot((px - cx) / (0.06f * h), (py - 0.22f * h) / (0.08f * h));
  if (head <= 1.0f) return true;
  const float torso = std::hypot((px - cx) / (0.11f * h), (py - 0.45f * h) / (0.17f * h));
  if (torso <= 1.0f) return true;
  const float swing = 0.06f * h * std::sin(frame * 0.15f);
  for (int leg = -1; leg <= 1; leg += 2) {
    // The leg leans in proportion to its depth below 0.6h, and the leg sign makes the two legs
    // swing opposite ways.
    const float lx = cx + leg * 0.05f * h + (py - 0.6f * h) / (0.25f * h) * swing * leg;
    if (py >= 0.58f * h && py <= 0.86f * h && std::fabs(px - lx) <= 0.035f * h) return true;
  }
  return false;
}

}  // namespace

ClipFrame RenderClipFrame(const ClipSetup& s, int frame) {
  ClipFrame out;
  out.picture = hostkit::Picture(s.width, s.height);
  out.truth.assign(static_cast<size_t>(s.width) * s.height, 0);
  const bool present = s.figureFromStart || frame >= s.enterFrame;
  const float cx = present ? FigureX(s, frame) : -1e6f;
  const bool stepped = s.stepFrame >= 0 && frame >= s.stepFrame;
  // Example: gainPerSecond 0.1 at frame 120 gives a gain of 1.2.
  const float drift = 1.0f + s.gainPerSecond * frame / 60.0f;
  const float h = static_cast<float>(s.height);
  for (int y = 0; y < s.height; ++y)
    for (int x = 0; x < s.width; ++x) {
      float c[3];
      Background(s, x, y, c);
      if (s.boxFrame >= 0 && frame >= s.boxFrame && x >= s.width * 0.05f && x < s.width * 0.18f &&
          y >= s.height * 0.55f && y < s.height * 0.8f) {
        c[0] = 0.85f, c[1] = 0.85f, c[2] = 0.9f;
      }
      if (present && s.shadow) {
        // Soft shadow on the floor to the right of the feet.
        const float d = std::hypot((x + 0.5f - cx - 0.22f * h) / (0.2f * h),
                                   (y + 0.5f - 0.88f * h) / (0.06f * h));
        // Darkens by up to 0.4 where d < 0.5, fading to no change at d = 1.5.
        const float dark = 1.0f - 0.4f * std::clamp(1.5f - d, 0.0f, 1.0f);
        for (float& v : c) v *= dark;
      }
      // Drawn after the shadow, so the shadow never darkens the figure; truth marks only figure
      // pixels.
      if (present && InFigure(s, cx, frame, x, y)) {
        out.truth[static_cast<size_t>(y) * s.width + x] = 255;
        const bool shirt = y < 0.6f * h && y > 0.3f * h;
        const float check = ((x / 3 + y / 3) & 1) ? 1.0f : 0.7f;
        c[0] = shirt ? 0.8f * check : 0.85f;
        c[1] = shirt ? 0.2f * check : 0.6f;
        c[2] = shirt ? 0.25f : 0.45f * check;
        if (y > 0.58f * h) c[0] = 0.1f, c[1] = 0.12f, c[2] = 0.5f * check;  // trousers
      }
      uint8_t* p = out.picture.At(x, y);
      for (int k = 0; k < 3; ++k) {
        // Mixing in the frame and the channel index makes noise differ per frame and per channel,
        // uniform in plus or minus s.noise.
        const uint32_t n = Hash(s.seed ^ (static_cast<uint32_t>(frame) * 2654435761u) ^
                                static_cast<uint32_t>((y * s.width + x) * 3 + k) * 40503u);
        const float noise = (Unit(n) * 2.0f - 1.0f) * s.noise;
        const float gain = drift * (stepped ? s.stepGain[k] : 1.0f);
        // Adding 0.5 before truncation rounds to the nearest step.
        p[k] = static_cast<uint8_t>(std::clamp(c[k] * gain * 255.0f + noise, 0.0f, 255.0f) + 0.5f);
      }
      p[3] = 255;
    }
  return out;
}

double MatteIoU(const hostkit::Picture& out, const std::vector<uint8_t>& truth) {
  size_t inter = 0, uni = 0;
  for (size_t i = 0; i < truth.size(); ++i) {
    // Both matte and truth are thresholded at 128.
    const bool m = out.rgba[i * 4 + 3] >= 128, t = truth[i] >= 128;
    inter += m && t;
    uni += m || t;
  }
  // When both are empty they agree fully, so the result is 1.
  return uni == 0 ? 1.0 : static_cast<double>(inter) / static_cast<double>(uni);
}

double FalseShare(const hostkit::Picture& out, const std::vector<uint8_t>& truth) {
  size_t bad = 0;
  for (size_t i = 0; i < truth.size(); ++i) bad += out.rgba[i * 4 + 3] >= 128 && truth[i] < 128;
  // Divides by all pixels, not only those outside the truth.
  return static_cast<double>(bad) / static_cast<double>(truth.size());
}

}  // namespace mattetest
