// The truth clips that mattes are scored on: every frame is reproducible and
// opaque, the truth sits exactly on the figure and never on its cast shadow,
// and the two starts do what their names say (an empty room first; a figure
// at frame 0 that later walks away from where it stood). The variations the
// quality table scores on do what they say: a photograph behind the figure,
// its size, its pace, its cloth and a stop.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <map>

#include "hostkit/picture_io.h"
#include "hostkit/truth_clip.h"

namespace qeltest {
namespace {

using hostkit::RenderTruthFrame;
using hostkit::TruthClipSpec;
using hostkit::TruthFrame;
using hostkit::TruthStart;

TruthClipSpec ClipOf(TruthStart start, int w = 160, int h = 90) {
  TruthClipSpec s;
  s.width = w;
  s.height = h;
  s.start = start;
  return s;
}

// A clip without noise and drift: the room's pixels are the same in every frame.
TruthClipSpec Clean(TruthClipSpec s) {
  s.noiseSigma = 0;
  s.driftAmplitude = 0;
  return s;
}

int Count(const std::vector<uint8_t>& truth) {
  return static_cast<int>(std::count(truth.begin(), truth.end(), 255));
}

struct Bounds {
  int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;  // inclusive; empty while x1 < x0
};
Bounds BoundsOf(const TruthFrame& f) {
  Bounds b;
  for (int y = 0; y < f.picture.height; ++y)
    for (int x = 0; x < f.picture.width; ++x)
      if (f.truth[static_cast<size_t>(y) * f.picture.width + x]) {
        b.x0 = std::min(b.x0, x), b.x1 = std::max(b.x1, x);
        b.y0 = std::min(b.y0, y), b.y1 = std::max(b.y1, y);
      }
  return b;
}

TEST(TruthClip, FramesAreReproducibleOpaqueAndSeeded) {
  for (TruthStart start : {TruthStart::EmptyStage, TruthStart::FigureFromStart}) {
    SCOPED_TRACE(start == TruthStart::EmptyStage ? "empty stage" : "figure from start");
    const TruthClipSpec clip = ClipOf(start, 200, 120);
    const TruthFrame a = RenderTruthFrame(clip, 100);
    const TruthFrame again = RenderTruthFrame(clip, 100);
    EXPECT_EQ(a.picture.rgba, again.picture.rgba);
    EXPECT_EQ(a.truth, again.truth);
    ASSERT_EQ(a.picture.width, 200);
    ASSERT_EQ(a.picture.height, 120);
    ASSERT_EQ(a.truth.size(), 200u * 120u);
    for (size_t i = 0; i < a.truth.size(); ++i) {
      ASSERT_EQ(a.picture.rgba[i * 4 + 3], 255) << "pixel " << i;
      ASSERT_TRUE(a.truth[i] == 0 || a.truth[i] == 255) << "pixel " << i;
    }
    TruthClipSpec other = clip;
    other.seed = 2;
    EXPECT_NE(RenderTruthFrame(other, 100).picture.rgba, a.picture.rgba) << "the seed changes the room";
    EXPECT_EQ(RenderTruthFrame(other, 100).truth, a.truth) << "the figure walks the same way";
  }
  // A size that is not positive or a broken clock gives nothing rather than garbage.
  TruthClipSpec bad = ClipOf(TruthStart::EmptyStage, 0, 90);
  EXPECT_TRUE(RenderTruthFrame(bad, 0).picture.Empty());
  EXPECT_TRUE(RenderTruthFrame(bad, 0).truth.empty());
  bad = ClipOf(TruthStart::EmptyStage);
  bad.fps = std::nanf("");
  EXPECT_TRUE(RenderTruthFrame(bad, 0).truth.empty());
  for (float TruthClipSpec::*field : {&TruthClipSpec::figureScale, &TruthClipSpec::speed})
    for (float value : {0.0f, -1.0f, std::nanf("")}) {
      bad = ClipOf(TruthStart::EmptyStage);
      bad.*field = value;
      EXPECT_TRUE(RenderTruthFrame(bad, 0).truth.empty()) << value;
    }
}

// Against the empty room of the same clip (no noise, no drift, no shadow), a
// frame differs on the figure and its one-pixel soft edge, and nowhere else.
TEST(TruthClip, TruthSitsOnTheFigure) {
  TruthClipSpec clip = Clean(ClipOf(TruthStart::EmptyStage));
  clip.shadowStrength = 0;
  const TruthFrame room = RenderTruthFrame(clip, 0);
  ASSERT_EQ(Count(room.truth), 0);
  for (int frame : {160, 230, 400}) {
    SCOPED_TRACE(frame);
    const TruthFrame f = RenderTruthFrame(clip, frame);
    const int w = clip.width, h = clip.height;
    auto truthAt = [&](int x, int y) {
      return x >= 0 && y >= 0 && x < w && y < h && f.truth[static_cast<size_t>(y) * w + x] != 0;
    };
    int person = 0, personChanged = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const bool changed = std::memcmp(f.picture.At(x, y), room.picture.At(x, y), 3) != 0;
        if (truthAt(x, y)) {
          ++person;
          personChanged += changed;
        } else if (changed) {
          bool nearFigure = false;
          for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) nearFigure |= truthAt(x + dx, y + dy);
          ASSERT_TRUE(nearFigure) << "changed pixel " << x << "," << y << " is away from the truth";
        }
      }
    EXPECT_GT(person, w * h / 50) << "the figure is in the room";
    EXPECT_GT(personChanged, person * 95 / 100) << "the truth covers what the figure draws";
  }
}

TEST(TruthClip, CastShadowDarkensTheFloorButIsNotInTheTruth) {
  for (TruthStart start : {TruthStart::EmptyStage, TruthStart::FigureFromStart}) {
    SCOPED_TRACE(start == TruthStart::EmptyStage ? "empty stage" : "figure from start");
    TruthClipSpec lit = Clean(ClipOf(start));
    lit.shadowStrength = 0;
    const TruthClipSpec shaded = Clean(ClipOf(start));
    const int frame = 150;
    const TruthFrame a = RenderTruthFrame(lit, frame), b = RenderTruthFrame(shaded, frame);
    EXPECT_EQ(a.truth, b.truth);
    int darkened = 0;
    for (size_t i = 0; i < b.truth.size(); ++i) {
      const int drop = a.picture.rgba[i * 4 + 1] - b.picture.rgba[i * 4 + 1];
      EXPECT_GE(drop, 0) << "a shadow only darkens";
      if (drop >= 10) {
        ++darkened;
        EXPECT_EQ(b.truth[i], 0) << "pixel " << i << " is shadow, not person";
      }
    }
    EXPECT_GT(darkened, 100) << "a visible shadow";
  }
}

TEST(TruthClip, StartsEmptyOrWithTheFigureThatThenLeaves) {
  const TruthClipSpec empty = ClipOf(TruthStart::EmptyStage);
  const int entry = static_cast<int>(std::lround(empty.emptySeconds * empty.fps));
  for (int frame : {0, 1, entry / 2, entry - 1})
    EXPECT_EQ(Count(RenderTruthFrame(empty, frame).truth), 0) << "frame " << frame;

  const TruthClipSpec figure = ClipOf(TruthStart::FigureFromStart);
  const TruthFrame first = RenderTruthFrame(figure, 0);
  const Bounds start = BoundsOf(first);
  ASSERT_GT(Count(first.truth), figure.width * figure.height / 50);

  // Once in the room, the figure stays inside the picture (a minute of
  // strolling, sampled).
  for (const bool fromStart : {false, true}) {
    const TruthClipSpec& clip = fromStart ? figure : empty;
    for (int frame = entry + 120; frame < 1800; frame += 45) {
      const TruthFrame f = RenderTruthFrame(clip, frame);
      const Bounds b = BoundsOf(f);
      ASSERT_GT(Count(f.truth), clip.width * clip.height / 50) << "frame " << frame;
      EXPECT_GT(b.x0, 0) << "frame " << frame << " touches the left edge";
      EXPECT_LT(b.x1, clip.width - 1) << "frame " << frame << " touches the right edge";
      // The figure that stood at the start has left that place for good.
      if (fromStart && frame >= 150) {
        int onStart = 0;
        for (int y = start.y0; y <= start.y1; ++y)
          for (int x = start.x0; x <= start.x1; ++x) onStart += f.truth[static_cast<size_t>(y) * clip.width + x] != 0;
        EXPECT_EQ(onStart, 0) << "frame " << frame;
      }
    }
  }
}

// Sensor noise of about the asked sigma, and a slow brightness drift.
TEST(TruthClip, NoiseAndDriftHaveTheirSize) {
  TruthClipSpec noisy = ClipOf(TruthStart::EmptyStage);
  noisy.driftAmplitude = 0;
  const TruthFrame a = RenderTruthFrame(noisy, 10), b = RenderTruthFrame(noisy, 11);
  double sum = 0, sumSq = 0;
  int n = 0;
  for (size_t i = 0; i < a.picture.rgba.size(); ++i) {
    if (i % 4 == 3) continue;
    const double d = a.picture.rgba[i] - b.picture.rgba[i];
    sum += d, sumSq += d * d, ++n;
  }
  const double sigma = std::sqrt((sumSq - sum * sum / n) / n) / std::sqrt(2.0);
  EXPECT_NEAR(sigma, noisy.noiseSigma, 0.4);

  TruthClipSpec drifting = ClipOf(TruthStart::EmptyStage);
  drifting.noiseSigma = 0;
  // A quarter of the drift period (3 s) after frame 0 the light is brightest;
  // the room is still empty at 2.4 s.
  const TruthFrame dark = RenderTruthFrame(drifting, 0), bright = RenderTruthFrame(drifting, 72);
  double meanDark = 0, meanBright = 0;
  for (size_t i = 0; i < dark.picture.rgba.size(); ++i)
    if (i % 4 != 3) meanDark += dark.picture.rgba[i], meanBright += bright.picture.rgba[i];
  const double expected = 1 + drifting.driftAmplitude * std::sin(2 * 3.14159265358979 * 2.4 / drifting.driftPeriodSeconds);
  EXPECT_NEAR(meanBright / meanDark, expected, 0.005);
}

// qeltruth writes the truth as grey pictures; they read back as the same bytes.
TEST(TruthClip, MaskFilesKeepTheirBytes) {
  if (!hostkit::PictureFormatSupported("x.png")) GTEST_SKIP() << "this build has no libpng";
  const TruthFrame f = RenderTruthFrame(ClipOf(TruthStart::FigureFromStart, 48, 27), 0);
  ASSERT_GT(Count(f.truth), 0);
  const std::string path = (std::filesystem::temp_directory_path() / "qel_truth_mask.png").string();
  std::string error;
  ASSERT_TRUE(hostkit::WriteGreyPicture(path, 48, 27, f.truth, &error)) << error;
  hostkit::Picture back;
  ASSERT_TRUE(hostkit::ReadPicture(path, &back, &error)) << error;
  std::remove(path.c_str());
  ASSERT_EQ(back.rgba.size(), f.truth.size() * 4);
  for (size_t i = 0; i < f.truth.size(); ++i)
    ASSERT_EQ(back.rgba[i * 4], f.truth[i]) << "pixel " << i;
  EXPECT_FALSE(hostkit::WriteGreyPicture(path, 48, 26, f.truth, &error)) << "size and bytes disagree";
}

// --- The variations -------------------------------------------------------------

// A photograph of one flat colour per quadrant, or a one-pixel checkerboard
// of black and white. Alpha 0: a photograph's alpha is not looked at.
std::shared_ptr<const hostkit::Picture> Photo(int w, int h, bool checker) {
  static constexpr uint8_t kQuadrants[4][3] = {{200, 40, 30}, {20, 180, 60}, {30, 60, 220}, {230, 220, 40}};
  auto p = std::make_shared<hostkit::Picture>(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* d = p->At(x, y);
      if (checker) {
        d[0] = d[1] = d[2] = ((x + y) & 1) ? 255 : 0;
      } else {
        const uint8_t* c = kQuadrants[(x >= w / 2) + 2 * (y >= h / 2)];
        std::copy(c, c + 3, d);
      }
    }
  return p;
}

bool NearTruth(const TruthFrame& f, int x, int y) {
  for (int dy = -1; dy <= 1; ++dy)
    for (int dx = -1; dx <= 1; ++dx) {
      const int u = x + dx, v = y + dy;
      if (u >= 0 && v >= 0 && u < f.picture.width && v < f.picture.height &&
          f.truth[static_cast<size_t>(v) * f.picture.width + u])
        return true;
    }
  return false;
}

// Away from the figure (and with no noise, drift or shadow) the picture is the
// photograph: exactly at its own size, scaled to cover and cropped about the
// middle at another, and filtered, not point-sampled, when it is larger.
TEST(TruthClip, PhotographShowsThroughAroundTheFigure) {
  struct Case {
    const char* name;
    int photoW, photoH;
    bool checker;
  };
  const Case cases[] = {{"same size", 160, 90, false},
                        {"square, smaller: scaled up, top and bottom cropped", 100, 100, false},
                        {"fine checkerboard four times larger", 640, 360, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TruthClipSpec clip = Clean(ClipOf(TruthStart::FigureFromStart));
    clip.shadowStrength = 0;
    clip.background = Photo(c.photoW, c.photoH, c.checker);
    const TruthFrame f = RenderTruthFrame(clip, 0);
    ASSERT_GT(Count(f.truth), 100);
    int checked = 0;
    for (int y = 0; y < clip.height; ++y)
      for (int x = 0; x < clip.width; ++x) {
        if (NearTruth(f, x, y)) continue;
        const uint8_t* got = f.picture.At(x, y);
        if (c.checker) {
          ASSERT_NEAR(got[0], 128, 3) << x << "," << y << ": the checkerboard averages to grey";
          ++checked;
          continue;
        }
        // Where the photograph's pixel lies: the scale covers the picture,
        // the crop is centred.
        const double scale = std::max(160.0 / c.photoW, 90.0 / c.photoH);
        const double sx = (c.photoW - 160 / scale) / 2 + (x + 0.5) / scale;
        const double sy = (c.photoH - 90 / scale) / 2 + (y + 0.5) / scale;
        if (std::fabs(sx - c.photoW / 2) < 1.5 || std::fabs(sy - c.photoH / 2) < 1.5) continue;  // blended seam
        const uint8_t* want = clip.background->At(static_cast<int>(sx), static_cast<int>(sy));
        for (int i = 0; i < 3; ++i) ASSERT_EQ(got[i], want[i]) << x << "," << y << " channel " << i;
        ASSERT_EQ(got[3], 255);
        ++checked;
      }
    EXPECT_GT(checked, 160 * 90 * 3 / 4);
  }
}

// The figure's size: the truth's area goes with the square of the scale, its
// height with the scale, and the feet stay on the same floor line.
TEST(TruthClip, FigureScaleSizesTheFigureOnTheSameFloor) {
  TruthClipSpec clip = ClipOf(TruthStart::FigureFromStart, 320, 180);
  const TruthFrame usual = RenderTruthFrame(clip, 0);
  const Bounds b1 = BoundsOf(usual);
  for (float scale : {0.5f, 0.8f, 1.3f}) {
    SCOPED_TRACE(scale);
    clip.figureScale = scale;
    const TruthFrame f = RenderTruthFrame(clip, 0);
    const Bounds b = BoundsOf(f);
    EXPECT_NEAR(static_cast<double>(Count(f.truth)) / Count(usual.truth), scale * scale, 0.08 * scale * scale);
    EXPECT_NEAR(b.y1 - b.y0 + 1, (b1.y1 - b1.y0 + 1) * scale, 3);
    // The soles move by the shoes' share of the scale, a few pixels.
    EXPECT_NEAR(b.y1, b1.y1, 4) << "the soles";
  }
}

// The pace: after the same time in the room the faster figure has come
// further in proportion.
TEST(TruthClip, SpeedScalesTheWalk) {
  TruthClipSpec clip = Clean(ClipOf(TruthStart::EmptyStage, 320, 180));
  // Still walking in (not yet strolling), the whole figure in the picture.
  const int frame = static_cast<int>(std::lround((clip.emptySeconds + 2.5f) * clip.fps));
  auto middle = [&](float speed) {  // picture heights from the left edge
    clip.speed = speed;
    const Bounds b = BoundsOf(RenderTruthFrame(clip, frame));
    return (b.x0 + b.x1 + 1) / 2.0 / clip.height;
  };
  const double entry = -0.3;  // where the walk begins, off the picture
  const double usual = middle(1.0f) - entry;
  for (float speed : {0.7f, 1.3f}) {
    SCOPED_TRACE(speed);
    EXPECT_NEAR(middle(speed) - entry, usual * speed, 0.06);
  }
}

// A figure that stops stands still: the same truth through the stop, a
// different one just before and after, and afterwards it walks on from where
// it stood as if the stop had not been.
TEST(TruthClip, FigureThatStopsStandsStillThenWalksOn) {
  for (TruthStart start : {TruthStart::EmptyStage, TruthStart::FigureFromStart}) {
    SCOPED_TRACE(start == TruthStart::EmptyStage ? "empty stage" : "figure from start");
    TruthClipSpec walking = ClipOf(start, 192, 108);
    TruthClipSpec stopping = walking;
    stopping.stopAtSeconds = 4.0f;
    stopping.stopForSeconds = 2.0f;
    const int from = 120, to = 180;  // the stop in frames
    const TruthFrame first = RenderTruthFrame(stopping, from);
    ASSERT_GT(Count(first.truth), 200);
    EXPECT_EQ(first.truth, RenderTruthFrame(walking, from).truth) << "walks as usual until the stop";
    for (int k : {from + 1, from + 17, from + 40, to - 1})
      EXPECT_EQ(RenderTruthFrame(stopping, k).truth, first.truth) << "frame " << k;
    EXPECT_NE(RenderTruthFrame(stopping, from - 3).truth, first.truth);
    EXPECT_NE(RenderTruthFrame(stopping, to + 3).truth, first.truth);
    EXPECT_NE(RenderTruthFrame(stopping, from + 30).picture.rgba, first.picture.rgba) << "the noise goes on";
    for (int k : {to + 5, to + 50}) {
      const std::vector<uint8_t> later = RenderTruthFrame(stopping, k).truth;
      const std::vector<uint8_t> usual = RenderTruthFrame(walking, k - (to - from)).truth;
      int differ = 0;
      for (size_t i = 0; i < later.size(); ++i) differ += later[i] != usual[i];
      EXPECT_LE(differ, Count(usual) / 50) << "frame " << k;
    }
  }
}

// The cloths change the colours on the figure and nothing of its shape:
// classic and stripes are patterned (stripes: many light and dark bands down
// the body), plain has a handful of flat colours, and plain with full
// camouflage over a flat photograph wears the photograph's colour.
TEST(TruthClip, ClothChangesColoursNotShape) {
  TruthClipSpec clip = Clean(ClipOf(TruthStart::FigureFromStart, 320, 180));
  clip.shadowStrength = 0;
  const TruthFrame classic = RenderTruthFrame(clip, 0);
  const Bounds b = BoundsOf(classic);
  const int centreX = (b.x0 + b.x1) / 2;
  struct Look {
    double flat;  // share of the figure's inside (away from its edge) in its five commonest colours
    int bands;    // light/dark changes down the middle of the body
  };
  auto look = [&](const TruthFrame& f) {
    std::map<uint32_t, int> colours;
    int inner = 0;
    for (int y = 1; y + 1 < clip.height; ++y)
      for (int x = 1; x + 1 < clip.width; ++x) {
        bool inside = true;
        for (int d = -1; d <= 1; ++d)
          inside &= f.truth[static_cast<size_t>(y + d) * clip.width + x] && f.truth[static_cast<size_t>(y) * clip.width + x + d];
        if (!inside) continue;
        const uint8_t* p = f.picture.At(x, y);
        ++colours[p[0] | p[1] << 8 | p[2] << 16];
        ++inner;
      }
    int bands = 0, last = -1;
    for (int y = b.y0; y <= b.y1; ++y) {
      if (!f.truth[static_cast<size_t>(y) * clip.width + centreX]) continue;
      const uint8_t* p = f.picture.At(centreX, y);
      const int light = p[0] + p[1] + p[2] > 3 * 110;
      bands += last >= 0 && light != last;
      last = light;
    }
    std::vector<int> counts;
    for (const auto& [colour, n] : colours) counts.push_back(n);
    std::sort(counts.rbegin(), counts.rend());
    int top = 0;
    for (size_t i = 0; i < std::min<size_t>(5, counts.size()); ++i) top += counts[i];
    return Look{static_cast<double>(top) / std::max(inner, 1), bands};
  };
  clip.cloth = hostkit::FigureCloth::kStripes;
  const TruthFrame stripes = RenderTruthFrame(clip, 0);
  clip.cloth = hostkit::FigureCloth::kPlain;
  const TruthFrame plain = RenderTruthFrame(clip, 0);
  for (const TruthFrame* f : {&stripes, &plain}) {
    EXPECT_EQ(f->truth, classic.truth);
    EXPECT_NE(f->picture.rgba, classic.picture.rgba);
  }
  EXPECT_NE(stripes.picture.rgba, plain.picture.rgba);
  EXPECT_GE(look(stripes).bands, 16) << "fine stripes on the shirt, coarse ones on the trousers";
  EXPECT_LT(look(classic).flat, 0.8);
  EXPECT_GT(look(plain).flat, 0.9) << "skin, hair, shirt, trousers and shoes (and the seams between them)";

  // Full camouflage before one flat colour: shirt, trousers and shoes take it.
  auto flat = std::make_shared<hostkit::Picture>(64, 36);
  for (size_t i = 0; i < flat->rgba.size(); i += 4) flat->rgba[i] = 90, flat->rgba[i + 1] = 140, flat->rgba[i + 2] = 60;
  clip.background = flat;
  clip.camouflage = 1.0f;
  const TruthFrame hidden = RenderTruthFrame(clip, 0);
  int asBackground = 0;
  for (size_t i = 0; i < hidden.truth.size(); ++i) {
    const uint8_t* p = &hidden.picture.rgba[i * 4];
    asBackground += hidden.truth[i] && std::abs(p[0] - 90) <= 1 && std::abs(p[1] - 140) <= 1 && std::abs(p[2] - 60) <= 1;
  }
  EXPECT_GT(asBackground, Count(hidden.truth) * 7 / 10) << "all but head, neck and hands";
  clip.camouflage = 0.0f;
  EXPECT_GT(look(RenderTruthFrame(clip, 0)).flat, 0.9);
}

}  // namespace
}  // namespace qeltest
