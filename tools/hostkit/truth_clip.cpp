#include "truth_clip.h"

#include <algorithm>
#include <cmath>

#include "hash.h"
#include "synthetic_input.h"

namespace hostkit {
namespace {

constexpr float kPi = 3.14159265358979f;

// The figure in the room: about 0.62 picture heights tall, feet on the floor.
constexpr float kFigureScale = 0.72f;
constexpr float kFigureBase = 0.06f;
constexpr float kFeetY = kFigureBase + kFigureScale * 0.05f;  // soles, picture heights up
constexpr float kWalkSpeed = 0.28f;                            // picture heights per second

struct Rgb {
  float r, g, b;
};
Rgb operator*(Rgb c, float s) { return {c.r * s, c.g * s, c.b * s}; }
Rgb operator+(Rgb a, Rgb b) { return {a.r + b.r, a.g + b.g, a.b + b.b}; }
Rgb Mix(Rgb a, Rgb b, float t) {
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

// --- Deterministic randomness -------------------------------------------------

using hostkit::Hash;
uint32_t Hash(uint32_t a, uint32_t b) { return Hash(a ^ Hash(b + 0x9e3779b9U)); }
uint32_t Hash(uint32_t a, uint32_t b, uint32_t c) { return Hash(Hash(a, b), c); }
float Unit(uint32_t h) { return static_cast<float>(h >> 8) * (1.0f / 16777216.0f); }  // [0, 1)

// Value noise on a unit lattice with smooth interpolation, in [0, 1).
float ValueNoise(float x, float y, uint32_t seed) {
  const float fx = std::floor(x), fy = std::floor(y);
  const auto ix = static_cast<uint32_t>(static_cast<int32_t>(fx));
  const auto iy = static_cast<uint32_t>(static_cast<int32_t>(fy));
  const float tx = x - fx, ty = y - fy;
  const float sx = tx * tx * (3 - 2 * tx), sy = ty * ty * (3 - 2 * ty);
  auto at = [&](uint32_t dx, uint32_t dy) { return Unit(Hash(ix + dx, iy + dy, seed)); };
  const float top = at(0, 0) + (at(1, 0) - at(0, 0)) * sx;
  const float bottom = at(0, 1) + (at(1, 1) - at(0, 1)) * sx;
  return top + (bottom - top) * sy;
}

// Fractal noise: four octaves, in about [0, 1).
float Fbm(float x, float y, uint32_t seed) {
  float sum = 0, amplitude = 0.5f, norm = 0;
  for (int octave = 0; octave < 4; ++octave) {
    sum += amplitude * ValueNoise(x, y, seed + 101U * static_cast<uint32_t>(octave));
    norm += amplitude;
    x *= 2.03f;
    y *= 2.03f;
    amplitude *= 0.5f;
  }
  return sum / norm;
}

float SmoothStep(float e0, float e1, float x) {
  const float t = std::clamp((x - e0) / (e1 - e0), 0.0f, 1.0f);
  return t * t * (3 - 2 * t);
}

struct Box {
  float x0, y0, x1, y1;  // picture heights, y up from the bottom edge
  bool Holds(float u, float v) const { return u >= x0 && u < x1 && v >= y0 && v < y1; }
};

// --- The room -----------------------------------------------------------------
// A brick wall with a plaster panel, a skirting board and a plank floor with a
// rug; a bookshelf, a striped poster, a window, a cabinet and a potted plant.
// Several colours sit close to the figure's clothes and skin on purpose: red
// and cream stripes, trouser blue, skin and hair browns.
class Room {
 public:
  Room(uint32_t seed, float aspect) : seed_(seed) {
    auto r = [&](uint32_t k) { return Unit(Hash(seed, 7919U * k + 1U)); };
    floor_ = 0.28f + 0.05f * r(1);
    plasterFrom_ = aspect * (0.55f + 0.2f * r(2));
    const float shelfX = 0.04f + 0.12f * aspect * r(3);
    shelf_ = {shelfX, floor_ - 0.02f, shelfX + 0.30f + 0.08f * r(4), floor_ + 0.50f + 0.1f * r(5)};
    const float posterX = shelf_.x1 + 0.08f + 0.15f * r(6);
    poster_ = {posterX, floor_ + 0.22f, posterX + 0.18f + 0.06f * r(7), floor_ + 0.55f + 0.08f * r(8)};
    const float windowX = std::min(poster_.x1 + 0.10f + 0.2f * r(9), aspect - 0.40f);
    window_ = {windowX, floor_ + 0.30f, windowX + 0.32f, floor_ + 0.62f};
    const float cabinetX = aspect * (0.62f + 0.12f * r(10));
    cabinet_ = {cabinetX, floor_ - 0.08f, cabinetX + 0.28f + 0.06f * r(11), floor_ + 0.24f};
    const float rugX = aspect * (0.15f + 0.3f * r(12));
    rug_ = {rugX, 0.02f, rugX + 0.55f + 0.2f * r(13), floor_ - 0.10f};
    plantX_ = std::clamp(aspect * (0.35f + 0.2f * r(14)), 0.15f, aspect - 0.15f);
    lightX_ = aspect * (0.2f + 0.6f * r(15));
  }

  Rgb At(float u, float v) const {
    Rgb c = v >= floor_ + 0.025f ? Wall(u, v) : v >= floor_ ? Rgb{0.86f, 0.85f, 0.81f} : Floor(u, v);
    if (rug_.Holds(u, v)) c = Rug(u, v);
    if (shelf_.Holds(u, v)) c = Shelf(u, v);
    if (poster_.Holds(u, v)) c = Poster(u, v);
    if (window_.Holds(u, v)) c = Window(u, v);
    if (cabinet_.Holds(u, v)) c = Cabinet(u, v);
    Plant(u, v, &c);
    // A lamp somewhere to the side lights the room unevenly.
    const float du = u - lightX_, dv = v - 1.1f;
    return c * (0.78f + 0.32f / (1.0f + 1.5f * (du * du + dv * dv)));
  }

 private:
  Rgb Wall(float u, float v) const {
    const float stain = Fbm(u * 9, v * 9, seed_ + 11U);
    if (u >= plasterFrom_) return Rgb{0.93f, 0.88f, 0.76f} * (0.88f + 0.18f * stain);
    constexpr float bw = 0.085f, bh = 0.04f, mortar = 0.006f;
    const float row = std::floor(v / bh);
    const float shift = std::fmod(std::fabs(row), 2.0f) * 0.5f * bw;
    const float col = std::floor((u + shift) / bw);
    const float fu = u + shift - col * bw, fv = v - row * bh;
    const float grain = Fbm(u * 60, v * 60, seed_ + 13U);
    if (fu < mortar || fv < mortar) return Rgb{0.72f, 0.70f, 0.66f} * (0.9f + 0.15f * grain);
    const uint32_t k = Hash(static_cast<uint32_t>(static_cast<int32_t>(row)),
                            static_cast<uint32_t>(static_cast<int32_t>(col)), seed_);
    static constexpr Rgb kBricks[] = {
        {0.64f, 0.24f, 0.20f}, {0.52f, 0.21f, 0.17f}, {0.72f, 0.46f, 0.31f}, {0.80f, 0.22f, 0.22f}};
    const Rgb base = kBricks[k % 4];
    return base * (0.85f + 0.2f * Unit(Hash(k)) + 0.15f * (grain - 0.5f) + 0.1f * (stain - 0.5f));
  }

  Rgb Floor(float u, float v) const {
    constexpr float plankH = 0.035f, plankL = 0.38f;
    const float row = std::floor(v / plankH);
    const uint32_t rk = Hash(static_cast<uint32_t>(static_cast<int32_t>(row)), seed_ + 17U);
    const float uu = u + plankL * Unit(rk);
    const float col = std::floor(uu / plankL);
    const float fu = uu - col * plankL, fv = v - row * plankH;
    if (fu < 0.004f || fv < 0.003f) return {0.16f, 0.10f, 0.06f};
    const uint32_t k = Hash(rk, static_cast<uint32_t>(static_cast<int32_t>(col)));
    const float grain = Fbm(u * 6, v * 90, seed_ + 19U);
    const Rgb wood = Mix(Rgb{0.46f, 0.30f, 0.18f}, Rgb{0.62f, 0.44f, 0.28f}, Unit(k));
    return wood * (0.8f + 0.4f * grain);
  }

  Rgb Rug(float u, float v) const {
    const float edge = std::min({u - rug_.x0, rug_.x1 - u, v - rug_.y0, rug_.y1 - v});
    if (edge < 0.025f) return Rgb{0.78f, 0.20f, 0.20f} * (0.9f + 0.2f * Fbm(u * 80, v * 80, seed_));
    const bool check = (static_cast<int>(std::floor(u * 30)) + static_cast<int>(std::floor(v * 30))) & 1;
    const Rgb c = check ? Rgb{0.17f, 0.27f, 0.60f} : Rgb{0.25f, 0.36f, 0.68f};
    return c * (0.88f + 0.24f * Fbm(u * 120, v * 120, seed_ + 23U));
  }

  Rgb Shelf(float u, float v) const {
    const Rgb wood = Rgb{0.30f, 0.20f, 0.12f} * (0.85f + 0.3f * Fbm(u * 8, v * 70, seed_ + 29U));
    const float side = 0.018f;
    if (u < shelf_.x0 + side || u >= shelf_.x1 - side || v >= shelf_.y1 - side) return wood;
    const float levelH = (shelf_.y1 - shelf_.y0 - side) / 3;
    const float level = std::floor((v - shelf_.y0) / levelH);
    const float fv = v - shelf_.y0 - level * levelH;
    if (fv < 0.014f) return wood;
    // Book spines of varied width, height and colour.
    const uint32_t lk = Hash(static_cast<uint32_t>(level), seed_ + 31U);
    float x = shelf_.x0 + side + 0.01f * Unit(lk);
    for (uint32_t b = 0; x < shelf_.x1 - side; ++b) {
      const uint32_t k = Hash(lk, b);
      const float w = 0.016f + 0.022f * Unit(k);
      if (u < x + w) {
        const float top = 0.014f + (levelH - 0.014f) * (0.55f + 0.4f * Unit(Hash(k)));
        if (fv >= top || u < x + 0.002f) break;  // above the book, or the gap before it
        static constexpr Rgb kSpines[] = {{0.86f, 0.18f, 0.20f}, {0.96f, 0.90f, 0.78f},
                                          {0.18f, 0.28f, 0.60f}, {0.20f, 0.45f, 0.25f},
                                          {0.85f, 0.70f, 0.20f}, {0.35f, 0.20f, 0.40f},
                                          {0.85f, 0.66f, 0.55f}, {0.12f, 0.12f, 0.14f}};
        const Rgb c = kSpines[(k >> 5) % 8];
        const bool band = std::fabs(fv - top * 0.75f) < 0.006f;
        return band ? Rgb{0.90f, 0.80f, 0.40f} : c * (0.9f + 0.1f * Unit(Hash(k, 3)));
      }
      x += w;
    }
    return Rgb{0.10f, 0.07f, 0.05f};  // the shelf's dark back
  }

  Rgb Poster(float u, float v) const {
    const float margin = 0.012f;
    if (u < poster_.x0 + margin || u >= poster_.x1 - margin || v < poster_.y0 + margin ||
        v >= poster_.y1 - margin)
      return {0.95f, 0.95f, 0.93f};
    // Stripes at the shirt's colours, tilted a little.
    const bool stripe = std::fmod(std::fabs(v + 0.15f * u) * 22.0f, 1.0f) < 0.5f;
    return stripe ? Rgb{0.84f, 0.20f, 0.21f} : Rgb{0.95f, 0.89f, 0.77f};
  }

  Rgb Window(float u, float v) const {
    const float frame = 0.014f;
    const float mu = (window_.x0 + window_.x1) / 2;
    if (u < window_.x0 + frame || u >= window_.x1 - frame || v < window_.y0 + frame ||
        v >= window_.y1 - frame || std::fabs(u - mu) < frame / 2)
      return {0.90f, 0.90f, 0.88f};
    const float t = (v - window_.y0) / (window_.y1 - window_.y0);
    const Rgb sky = Mix(Rgb{0.75f, 0.85f, 0.95f}, Rgb{0.40f, 0.60f, 0.90f}, t);
    const float cloud = SmoothStep(0.5f, 0.75f, Fbm(u * 12, v * 20, seed_ + 37U));
    const float hill = window_.y0 + 0.06f + 0.05f * Fbm(u * 6, 0.5f, seed_ + 41U);
    if (v < hill) return Rgb{0.25f, 0.45f, 0.22f} * (0.8f + 0.4f * Fbm(u * 50, v * 50, seed_ + 43U));
    return Mix(sky, Rgb{0.97f, 0.97f, 0.97f}, cloud);
  }

  Rgb Cabinet(float u, float v) const {
    const Rgb paint = Rgb{0.42f, 0.52f, 0.46f} * (0.9f + 0.15f * Fbm(u * 25, v * 25, seed_ + 47U));
    const float mu = (cabinet_.x0 + cabinet_.x1) / 2;
    if (v >= cabinet_.y1 - 0.02f) return Rgb{0.55f, 0.40f, 0.26f};  // wooden top
    if (std::fabs(u - mu) < 0.003f || v < cabinet_.y0 + 0.02f) return paint * 0.5f;
    const float kx = u - (mu + (u < mu ? -0.025f : 0.025f)), ky = v - (cabinet_.y0 + cabinet_.y1) / 2;
    if (kx * kx + ky * ky < 0.008f * 0.008f) return {0.80f, 0.72f, 0.40f};  // knobs
    return paint;
  }

  void Plant(float u, float v, Rgb* c) const {
    const float potTop = floor_ - 0.03f, potBottom = floor_ - 0.16f;
    if (v < potTop && v >= potBottom) {
      const float half = 0.05f + 0.02f * (v - potBottom) / (potTop - potBottom);
      if (std::fabs(u - plantX_) < half)
        *c = Rgb{0.70f, 0.40f, 0.26f} * (0.85f + 0.3f * Fbm(u * 40, v * 40, seed_ + 53U));
      return;
    }
    const float du = (u - plantX_) / 0.13f, dv = (v - potTop - 0.13f) / 0.15f;
    const float leaves = Fbm(u * 30, v * 30, seed_ + 59U);
    if (v >= potTop && du * du + dv * dv < 0.6f + 0.8f * leaves - 0.4f)
      *c = Mix(Rgb{0.10f, 0.30f, 0.10f}, Rgb{0.35f, 0.62f, 0.22f}, Fbm(u * 70, v * 70, seed_ + 61U));
  }

  uint32_t seed_;
  float floor_, plasterFrom_, plantX_, lightX_;
  Box shelf_, poster_, window_, cabinet_, rug_;
};

// --- Where the figure is ------------------------------------------------------
// Walking at kWalkSpeed to its place, then strolling back and forth about it
// (the stroll continues the walk without a jump in speed).
float Stroll(float from, float place, float amplitude, float t) {
  const float arrive = (place - from) / kWalkSpeed;
  if (t < arrive) return from + kWalkSpeed * t;
  return place + amplitude * std::sin(kWalkSpeed * (t - arrive) / amplitude);
}

// Centre of the figure in picture heights from the left edge at time t, or
// false while it is not in the room.
bool FigureCentre(const TruthClipSpec& clip, float t, float aspect, float* x) {
  if (clip.start == TruthStart::EmptyStage) {
    if (t < clip.emptySeconds) return false;
    *x = Stroll(-0.3f, 0.40f * aspect, 0.22f * aspect, t - clip.emptySeconds);
    return true;
  }
  const float start = 0.25f * aspect;
  *x = t < clip.standSeconds ? start : Stroll(start, 0.72f * aspect, 0.10f * aspect, t - clip.standSeconds);
  return true;
}

// How much light the cast shadow takes at (u, v): a soft blot on the floor
// that starts under the feet and stretches to the right, away from a light on
// the left, fading with distance.
float ShadowAt(float u, float v, float centre, float strength) {
  constexpr float length = 0.50f;
  const float along = (u - (centre - 0.06f)) / length;
  if (along <= 0 || along >= 1) return 0;
  const float halfHeight = 0.028f + 0.03f * along;
  const float a = (along - 0.45f) / 0.55f, b = (v - kFeetY - 0.005f) / halfHeight;
  const float e = a * a + b * b;
  return strength * SmoothStep(1.0f, 0.35f, e) * (1.0f - 0.45f * along);
}

// Gaussian sensor noise for one pixel: three values, standard deviation 1.
void Noise3(uint32_t x, uint32_t y, uint32_t frame, uint32_t seed, float out[3]) {
  const uint32_t k = Hash(Hash(x, y), frame, seed ^ 0xa5a5a5a5U);
  float u[4];
  for (uint32_t i = 0; i < 4; ++i) u[i] = (static_cast<float>(Hash(k, i) >> 8) + 0.5f) * (1.0f / 16777216.0f);
  const float r0 = std::sqrt(-2 * std::log(u[0])), r1 = std::sqrt(-2 * std::log(u[2]));
  out[0] = r0 * std::cos(2 * kPi * u[1]);
  out[1] = r0 * std::sin(2 * kPi * u[1]);
  out[2] = r1 * std::cos(2 * kPi * u[3]);
}

// The room's colour at every pixel centre. It is the same in every frame of a
// clip, so the last one made on this thread is kept for the next frame.
const std::vector<Rgb>& RoomPixels(uint32_t seed, int w, int h) {
  struct Cache {
    uint32_t seed = 0;
    int w = 0, h = 0;
    std::vector<Rgb> pixels;
  };
  thread_local Cache cache;
  if (cache.pixels.empty() || cache.seed != seed || cache.w != w || cache.h != h) {
    const float hf = static_cast<float>(h);
    const Room room(seed, static_cast<float>(w) / hf);
    cache.pixels.resize(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        cache.pixels[static_cast<size_t>(y) * w + x] =
            room.At((static_cast<float>(x) + 0.5f) / hf, 1.0f - (static_cast<float>(y) + 0.5f) / hf);
    cache.seed = seed, cache.w = w, cache.h = h;
  }
  return cache.pixels;
}

bool Valid(const TruthClipSpec& s) {
  return s.width > 0 && s.height > 0 && std::isfinite(s.fps) && s.fps > 0 &&
         std::isfinite(s.noiseSigma) && std::isfinite(s.driftAmplitude) &&
         std::isfinite(s.driftPeriodSeconds) && s.driftPeriodSeconds > 0 &&
         std::isfinite(s.shadowStrength) && std::isfinite(s.emptySeconds) &&
         std::isfinite(s.standSeconds);
}

}  // namespace

TruthFrame RenderTruthFrame(const TruthClipSpec& clip, int frameIndex) {
  TruthFrame out;
  if (!Valid(clip)) return out;
  const int w = clip.width, h = clip.height;
  const float hf = static_cast<float>(h);
  const float aspect = static_cast<float>(w) / hf;
  const float t = static_cast<float>(frameIndex) / clip.fps;
  const std::vector<Rgb>& room = RoomPixels(clip.seed, w, h);

  float centre = 0;
  const bool present = FigureCentre(clip, t, aspect, &centre);
  Picture figure;
  if (present) {
    FigureOptions placed;
    placed.centreX = centre;
    placed.scale = kFigureScale;
    placed.baseY = kFigureBase;
    placed.footShadow = false;
    figure = SyntheticFrame(frameIndex, w, h, placed);
  }
  const float gain = 1.0f + clip.driftAmplitude * std::sin(2 * kPi * t / clip.driftPeriodSeconds);
  const float shadowStrength = std::clamp(clip.shadowStrength, 0.0f, 1.0f);
  const float sigma = std::max(clip.noiseSigma, 0.0f) / 255.0f;

  out.picture = Picture(w, h);
  out.truth.assign(static_cast<size_t>(w) * h, 0);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const float u = (static_cast<float>(x) + 0.5f) / hf, v = 1.0f - (static_cast<float>(y) + 0.5f) / hf;
      Rgb c = room[static_cast<size_t>(y) * w + x];
      uint8_t coverage = 0;
      if (present) {
        c = c * (1.0f - ShadowAt(u, v, centre, shadowStrength));
        const uint8_t* f = figure.At(x, y);  // premultiplied: colour over the room
        const float a = f[3] / 255.0f;
        c = Rgb{f[0] / 255.0f, f[1] / 255.0f, f[2] / 255.0f} + c * (1.0f - a);
        coverage = f[3];
      }
      float n[3];
      Noise3(static_cast<uint32_t>(x), static_cast<uint32_t>(y), static_cast<uint32_t>(frameIndex),
             clip.seed, n);
      const float rgb[3] = {c.r, c.g, c.b};
      uint8_t* d = out.picture.At(x, y);
      for (int i = 0; i < 3; ++i)
        d[i] = static_cast<uint8_t>(std::lround(std::clamp(rgb[i] * gain + sigma * n[i], 0.0f, 1.0f) * 255.0f));
      d[3] = 255;
      // Coverage of at least one half (127.5 / 255) rounds to 128 or more.
      out.truth[static_cast<size_t>(y) * w + x] = coverage >= 128 ? 255 : 0;
    }
  }
  return out;
}

}  // namespace hostkit
