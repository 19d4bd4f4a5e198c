#include "truth_clip.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "hash.h"
#include "synthetic_input.h"

namespace hostkit {
namespace {

constexpr float kPi = 3.14159265358979f;

// The figure in the room: about 0.62 picture heights tall (at figureScale 1),
// feet on the floor.
constexpr float kFigureScale = 0.72f;
constexpr float kFigureBase = 0.06f;
constexpr float kWalkSpeed = 0.28f;  // picture heights per second at speed 1

// Soles of a figure drawn at `scale`, picture heights up.
float FeetY(float scale) { return kFigureBase + scale * 0.05f; }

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
// Walking at `speed` (picture heights per second) to its place, then strolling
// back and forth about it (the stroll continues the walk without a jump in
// speed).
float Stroll(float from, float place, float amplitude, float speed, float t) {
  const float arrive = (place - from) / speed;
  if (t < arrive) return from + speed * t;
  return place + amplitude * std::sin(speed * (t - arrive) / amplitude);
}

// The figure's own clock at clip time t: the clip's, held still through the
// stop and behind it by the stop's length afterwards.
float WalkClock(const TruthClipSpec& clip, float t) {
  if (!(clip.stopForSeconds > 0) || t < clip.stopAtSeconds) return t;
  return t < clip.stopAtSeconds + clip.stopForSeconds ? clip.stopAtSeconds : t - clip.stopForSeconds;
}

// Centre of the figure in picture heights from the left edge at time t of its
// own clock, or false while it is not in the room.
bool FigureCentre(const TruthClipSpec& clip, float t, float aspect, float* x) {
  const float speed = kWalkSpeed * clip.speed;
  if (clip.start == TruthStart::EmptyStage) {
    if (t < clip.emptySeconds) return false;
    *x = Stroll(-0.3f, 0.40f * aspect, 0.22f * aspect, speed, t - clip.emptySeconds);
    return true;
  }
  const float start = 0.25f * aspect;
  *x = t < clip.standSeconds ? start
                             : Stroll(start, 0.72f * aspect, 0.10f * aspect, speed, t - clip.standSeconds);
  return true;
}

// How much light the cast shadow takes at (u, v): a soft blot on the floor
// that starts under the feet and stretches to the right, away from a light on
// the left, fading with distance. It grows with the figure (`size`, 1 for the
// usual figure).
float ShadowAt(float u, float v, float centre, float strength, float size) {
  const float length = 0.50f * size;
  const float along = (u - (centre - 0.06f * size)) / length;
  if (along <= 0 || along >= 1) return 0;
  const float halfHeight = (0.028f + 0.03f * along) * size;
  const float a = (along - 0.45f) / 0.55f;
  const float b = (v - FeetY(kFigureScale * size) - 0.005f * size) / halfHeight;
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

// One axis of resampling a photograph onto the picture: for each picture
// pixel, the source pixels and weights of a tent filter as wide as one
// picture pixel's footprint (at least one source pixel).
struct Taps {
  std::vector<int> first, count;
  std::vector<float> weights;  // count[i] weights from offset[i]
  std::vector<size_t> offset;
};
Taps TapsFor(int dst, int src, float scale /* picture pixels per source pixel */) {
  Taps t;
  const float radius = std::max(1.0f, 1.0f / scale);
  const float origin = (static_cast<float>(src) - static_cast<float>(dst) / scale) / 2;  // crop about the middle
  for (int i = 0; i < dst; ++i) {
    const float centre = origin + (static_cast<float>(i) + 0.5f) / scale;  // in source pixels
    const int lo = std::max(0, static_cast<int>(std::floor(centre - radius)));
    const int hi = std::min(src - 1, static_cast<int>(std::ceil(centre + radius)));
    t.first.push_back(lo);
    t.offset.push_back(t.weights.size());
    float sum = 0;
    for (int k = lo; k <= hi; ++k) {
      const float w = std::max(0.0f, 1.0f - std::fabs(static_cast<float>(k) + 0.5f - centre) / radius);
      t.weights.push_back(w);
      sum += w;
    }
    t.count.push_back(hi - lo + 1);
    for (size_t k = t.offset.back(); k < t.weights.size(); ++k) t.weights[k] /= sum > 0 ? sum : 1.0f;
  }
  return t;
}

// A photograph scaled to cover w x h and cropped about its middle.
std::vector<Rgb> CoverPicture(const Picture& photo, int w, int h) {
  const float scale = std::max(static_cast<float>(w) / static_cast<float>(photo.width),
                               static_cast<float>(h) / static_cast<float>(photo.height));
  const Taps across = TapsFor(w, photo.width, scale), down = TapsFor(h, photo.height, scale);
  std::vector<Rgb> rows(static_cast<size_t>(photo.height) * w);  // resampled across first
  for (int y = 0; y < photo.height; ++y)
    for (int x = 0; x < w; ++x) {
      Rgb c{0, 0, 0};
      for (int k = 0; k < across.count[x]; ++k) {
        const uint8_t* p = photo.At(across.first[x] + k, y);
        c = c + Rgb{p[0] / 255.0f, p[1] / 255.0f, p[2] / 255.0f} * across.weights[across.offset[x] + k];
      }
      rows[static_cast<size_t>(y) * w + x] = c;
    }
  std::vector<Rgb> out(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      Rgb c{0, 0, 0};
      for (int k = 0; k < down.count[y]; ++k)
        c = c + rows[static_cast<size_t>(down.first[y] + k) * w + x] * down.weights[down.offset[y] + k];
      out[static_cast<size_t>(y) * w + x] = c;
    }
  return out;
}

// The still background's colour at every pixel centre: the room of the seed
// or the photograph. It is the same in every frame of a clip, so the last one
// made on this thread is kept for the next frame.
const std::vector<Rgb>& BackgroundPixels(const TruthClipSpec& clip) {
  struct Cache {
    uint32_t seed = 0;
    int w = 0, h = 0;
    std::shared_ptr<const Picture> photo;  // held, so its address names it while cached
    std::vector<Rgb> pixels;
  };
  thread_local Cache cache;
  const int w = clip.width, h = clip.height;
  const bool photo = clip.background && !clip.background->Empty();
  if (cache.pixels.empty() || cache.w != w || cache.h != h || cache.photo != (photo ? clip.background : nullptr) ||
      (!photo && cache.seed != clip.seed)) {
    if (photo) {
      cache.pixels = CoverPicture(*clip.background, w, h);
    } else {
      const float hf = static_cast<float>(h);
      const Room room(clip.seed, static_cast<float>(w) / hf);
      cache.pixels.resize(static_cast<size_t>(w) * h);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
          cache.pixels[static_cast<size_t>(y) * w + x] =
              room.At((static_cast<float>(x) + 0.5f) / hf, 1.0f - (static_cast<float>(y) + 0.5f) / hf);
    }
    cache.seed = clip.seed, cache.w = w, cache.h = h;
    cache.photo = photo ? clip.background : nullptr;
  }
  return cache.pixels;
}

// Mean colour of the background over the rows between v0 and v1 picture
// heights up (the whole row when the band misses the picture).
Rgb BandMean(const std::vector<Rgb>& pixels, int w, int h, float v0, float v1) {
  const float hf = static_cast<float>(h);
  int y0 = std::clamp(static_cast<int>(std::floor((1.0f - v1) * hf)), 0, h - 1);
  int y1 = std::clamp(static_cast<int>(std::ceil((1.0f - v0) * hf)), y0 + 1, h);
  Rgb sum{0, 0, 0};
  for (int y = y0; y < y1; ++y)
    for (int x = 0; x < w; ++x) sum = sum + pixels[static_cast<size_t>(y) * w + x];
  return sum * (1.0f / static_cast<float>((y1 - y0) * w));
}

// The flat colours of the plain cloth, moved towards the background's for
// camouflage: each garment takes the mean of the rows it passes.
PlainCloth PlainFor(const TruthClipSpec& clip, const std::vector<Rgb>& background) {
  PlainCloth cloth;
  const float c = std::clamp(clip.camouflage, 0.0f, 1.0f);
  if (c <= 0) return cloth;
  const float scale = kFigureScale * clip.figureScale;
  // Figure units (see synthetic_input.cpp's pose) to picture heights.
  auto v = [&](float y) { return kFigureBase + scale * y; };
  auto dress = [&](float* colour, float y0, float y1) {
    const Rgb m = BandMean(background, clip.width, clip.height, v(y0), v(y1));
    const Rgb mixed = Mix(Rgb{colour[0], colour[1], colour[2]}, m, c);
    colour[0] = mixed.r, colour[1] = mixed.g, colour[2] = mixed.b;
  };
  dress(cloth.shirt, 0.43f, 0.70f);
  dress(cloth.trousers, 0.08f, 0.43f);
  dress(cloth.shoes, 0.02f, 0.10f);
  return cloth;
}

bool Valid(const TruthClipSpec& s) {
  return s.width > 0 && s.height > 0 && std::isfinite(s.fps) && s.fps > 0 &&
         std::isfinite(s.noiseSigma) && std::isfinite(s.driftAmplitude) &&
         std::isfinite(s.driftPeriodSeconds) && s.driftPeriodSeconds > 0 &&
         std::isfinite(s.shadowStrength) && std::isfinite(s.emptySeconds) &&
         std::isfinite(s.standSeconds) && std::isfinite(s.figureScale) && s.figureScale > 0 &&
         std::isfinite(s.speed) && s.speed > 0 && std::isfinite(s.camouflage) &&
         std::isfinite(s.stopAtSeconds) && std::isfinite(s.stopForSeconds);
}

}  // namespace

TruthFrame RenderTruthFrame(const TruthClipSpec& clip, int frameIndex) {
  TruthFrame out;
  if (!Valid(clip)) return out;
  const int w = clip.width, h = clip.height;
  const float hf = static_cast<float>(h);
  const float aspect = static_cast<float>(w) / hf;
  const float t = static_cast<float>(frameIndex) / clip.fps;
  const std::vector<Rgb>& room = BackgroundPixels(clip);
  const float size = clip.figureScale;

  const float walkT = WalkClock(clip, t);
  float centre = 0;
  const bool present = FigureCentre(clip, walkT, aspect, &centre);
  Picture figure;
  if (present) {
    FigureOptions placed;
    placed.centreX = centre;
    placed.scale = kFigureScale * size;
    placed.baseY = kFigureBase;
    placed.footShadow = false;
    // The stride follows the walk's own clock (frame units at speed 1); the
    // usual walk keeps the frame index itself.
    if (walkT != t || clip.speed != 1.0f) placed.poseFrame = walkT * clip.fps * clip.speed;
    placed.cloth = clip.cloth;
    if (clip.cloth == FigureCloth::kPlain) placed.plain = PlainFor(clip, room);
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
        c = c * (1.0f - ShadowAt(u, v, centre, shadowStrength, size));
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
