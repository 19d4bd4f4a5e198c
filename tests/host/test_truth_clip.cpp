// The truth clips that mattes are scored on: every frame is reproducible and
// opaque, the truth sits exactly on the figure and never on its cast shadow,
// and the two starts do what their names say (an empty room first; a figure
// at frame 0 that later walks away from where it stood).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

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

}  // namespace
}  // namespace qeltest
