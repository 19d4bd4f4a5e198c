// The matte's passes drawn on a headless context from small synthetic
// textures, compared with their rules computed on the CPU: background update
// and noise estimate, shadow test, hysteresis and clean-up, the learning
// state, the guided filter. Also the pure settings rules.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <sstream>
#include <array>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "matte/matte.h"
#include "matte/matte_model.h"
#include "matte_text.h"
#include "platform/platform.h"
#include "tests/gl/glsl_validator.h"
#include "tools/hostkit/gl_context.h"

namespace {

using qel::MatteModel;
using qel::RenderTarget;
using Rgba = std::array<float, 4>;

constexpr int kW = 24, kH = 12;

std::vector<Rgba> Read(const RenderTarget& t) {
  std::vector<Rgba> out(static_cast<size_t>(t.width) * t.height);
  glBindTexture(GL_TEXTURE_2D, t.texture);
  glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_FLOAT, out.data());
  glBindTexture(GL_TEXTURE_2D, 0);
  return out;
}

void Write(const RenderTarget& t, const std::vector<Rgba>& texels) {
  glBindTexture(GL_TEXTURE_2D, t.texture);
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, t.width, t.height, GL_RGBA, GL_FLOAT, texels.data());
  glBindTexture(GL_TEXTURE_2D, 0);
}

void Fill(const RenderTarget& t, Rgba v) {
  Write(t, std::vector<Rgba>(static_cast<size_t>(t.width) * t.height, v));
}

float Luma(const Rgba& c) { return 0.299f * c[0] + 0.587f * c[1] + 0.114f * c[2]; }

class MattePassTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!context_) {
      std::string err;
      context_ = hostkit::CreateHeadlessContext(&err);
      ASSERT_TRUE(context_) << err;
    }
  }
  void SetUp() override {
    ASSERT_TRUE(context_ && context_->MakeCurrent());
    ASSERT_TRUE(qel::platform::InitGlew());
    ASSERT_TRUE(quad_.Create());
    ASSERT_TRUE(m_.CompilePrograms());
    ASSERT_TRUE(m_.EnsureTargets(kW, kH));
    frame_.f = &values_;
    frame_.quad = &quad_;
    frame_.input = 0;
    frame_.picture[0] = kW;
    frame_.picture[1] = kH;
    frame_.learn = false;
    frame_.settings = qel::MatteSettingsFor(0.5f, 0.5f, 0.5f, 0.5f, 1.0f / 60.0f);
  }
  void TearDown() override {
    m_.Release();
    quad_.Release();
  }
  // The learning state every pass reads (the current state texel).
  void SetState(float seconds, float frames, float gain, float over) {
    Fill(m_.state.Current(), {seconds, frames, gain, over});
  }
  size_t At(int x, int y) const { return static_cast<size_t>(y) * kW + x; }
  // The stage as the model learnt it: light and position unchanged, no
  // long-term background confirmed.
  void StillStage() {
    Fill(m_.light, {1, 1, 1, 0});
    Fill(m_.shift, {0, 0, 1, 1});
    Fill(m_.longBg.Current(), {0, 0, 0, 0});
  }

  static std::unique_ptr<hostkit::GlContext> context_;
  MatteModel m_;
  qel::Quad quad_;
  qel::FrameValues values_;
  qel::MatteFrame frame_{};
};
std::unique_ptr<hostkit::GlContext> MattePassTest::context_;

// --- Background update and noise -------------------------------------------------

struct BgCase {
  const char* name;
  float seconds, frames;  // learning state
  Rgba picture, background, still;
  float matte;
  float share;            // foreground share of the frame (top of `raw`)
  bool valid;
};

// The rule, written out: which rate applies, how mean and variance move.
Rgba BackgroundRule(const BgCase& c, const qel::MatteSettings& s) {
  if (!c.valid) return c.background;
  if (c.frames < 0.5f) return {c.picture[0], c.picture[1], c.picture[2], 0.0004f};
  const float noise = std::max(c.background[3], 0.0f) + s.sigmaFloor * s.sigmaFloor;
  float dist2 = 0, spread = 0;
  for (int k = 0; k < 3; ++k) {
    dist2 += (c.picture[k] - c.background[k]) * (c.picture[k] - c.background[k]) / 3.0f;
    spread += (c.picture[k] - c.still[k]) * (c.picture[k] - c.still[k]) / 3.0f;
  }
  float rate = 0;
  bool absorb = false;
  if (c.seconds < qel::kMatteLearnSeconds) {
    rate = c.frames < 8 || dist2 < 16 * noise ? std::max(1.0f / (c.frames + 1), s.learnFloor) : 0;
  } else if (c.still[3] > s.absorbSeconds) {
    rate = s.absorbRate;
    absorb = true;
  } else if (c.matte < 0.5f) {
    rate = s.adaptRate;
  }
  if (c.seconds >= qel::kMatteLearnSeconds && c.share > qel::kMatteCutFraction) rate = 0;
  Rgba out;
  for (int k = 0; k < 3; ++k) out[k] = c.background[k] + rate * (c.picture[k] - c.background[k]);
  const float observed = std::min(spread * s.noiseScale, 9 * noise);
  out[3] = absorb ? c.background[3] : c.background[3] + rate * (observed - c.background[3]);
  out[3] = std::clamp(out[3], 0.0f, 0.005f);
  return out;
}

TEST_F(MattePassTest, BackgroundUpdateFollowsItsRule) {
  const Rgba pic{0.6f, 0.4f, 0.3f, 1}, bg{0.5f, 0.45f, 0.3f, 0.0009f}, near{0.505f, 0.45f, 0.3f, 1};
  const Rgba stillShort{0.58f, 0.41f, 0.3f, 0.5f}, stillLong{0.6f, 0.4f, 0.3f, 9.0f};
  const BgCase cases[] = {
      {"first frame of learning takes the picture", 0.0f, 0.0f, pic, bg, stillShort, 0, 0, true},
      {"learning: running mean of an inlier", 0.5f, 20.0f, near, bg, stillShort, 0, 0, true},
      {"learning: a seed frame takes an outlier", 0.05f, 3.0f, pic, bg, stillShort, 1, 0, true},
      {"learning: an outlier after the seed is left out", 0.5f, 30.0f, pic, bg, stillShort, 1, 0, true},
      {"learnt: background adapts where no one stands", 5.0f, 300.0f, pic, bg, stillShort, 0, 0, true},
      {"learnt: foreground leaves the model alone", 5.0f, 300.0f, pic, bg, stillShort, 1, 0, true},
      {"learnt: still foreground is taken in", 5.0f, 300.0f, pic, bg, stillLong, 1, 0, true},
      {"learnt: nothing is learnt during a cut", 5.0f, 300.0f, pic, bg, stillShort, 0, 0.9f, true},
      {"an invalid picture texel keeps the model", 5.0f, 300.0f, pic, bg, stillShort, 0, 0, false},
  };
  const qel::MatteSettings s = frame_.settings;
  for (const BgCase& c : cases) {
    SCOPED_TRACE(c.name);
    SetState(c.seconds, c.frames, 1.0f, 0.0f);
    Rgba p = c.picture;
    p[3] = c.valid ? 1.0f : 0.0f;
    Fill(m_.small, p);
    Fill(m_.background.Current(), c.background);
    Fill(m_.still.Current(), c.still);
    Fill(m_.matte.Current(), {c.matte, 0, 0, 1});
    Fill(m_.raw, {c.share, 0, 0, 0});
    qel::MatteRawMeans(m_, frame_);
    qel::MatteBackgroundPass(m_, frame_);
    const Rgba want = BackgroundRule(c, s);
    const Rgba got = Read(m_.background.Current())[At(5, 5)];
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[k], want[k], 1e-3) << "channel " << k;
    EXPECT_NEAR(got[3], want[3], std::max(1e-5f, want[3] * 2e-3f)) << "variance";
  }
}

// A steady picture with Gaussian noise of known deviation: after learning and
// some seconds of adapting, the model's noise is that deviation, and its
// mean the picture's.
TEST_F(MattePassTest, NoiseEstimateMatchesTheSensorNoise) {
  for (float sigma : {0.01f, 0.04f}) {
    SCOPED_TRACE(sigma);
    std::mt19937 rng(7);
    std::normal_distribution<float> noise(0.0f, sigma);
    frame_.learn = true;
    ASSERT_TRUE(m_.EnsureTargets(kW, kH));
    std::vector<Rgba> pic(static_cast<size_t>(kW) * kH);
    for (int f = 0; f < 400; ++f) {
      for (size_t i = 0; i < pic.size(); ++i)
        pic[i] = {0.5f + noise(rng), 0.4f + noise(rng), 0.3f + noise(rng), 1.0f};
      Write(m_.small, pic);
      qel::MatteStatePass(m_, frame_);
      Fill(m_.matte.Current(), {0, 0, 0, 1});  // all background
      qel::MatteStillPass(m_, frame_);
      qel::MatteBackgroundPass(m_, frame_);
      frame_.learn = false;
    }
    double var = 0, mean = 0;
    const auto bg = Read(m_.background.Current());
    for (const Rgba& b : bg) {
      var += b[3];
      mean += b[0];
    }
    var /= bg.size();
    mean /= bg.size();
    EXPECT_NEAR(std::sqrt(var), sigma, 0.2 * sigma);
    EXPECT_NEAR(mean, 0.5, 0.01);
  }
}

// --- Classification: distance in noise units, shadows -----------------------------

float ScoreRule(const Rgba& c, const Rgba& b, const qel::MatteSettings& s, float shadows) {
  const float sigma = std::sqrt(b[3] + s.sigmaFloor * s.sigmaFloor);
  float d2 = 0;
  for (int k = 0; k < 3; ++k) d2 += (c[k] - b[k]) * (c[k] - b[k]);
  const float dist = std::sqrt(d2 / 3) / sigma;
  auto smooth = [](float a, float b2, float x) {
    const float t = std::clamp((x - a) / (b2 - a), 0.0f, 1.0f);
    return t * t * (3 - 2 * t);
  };
  float score = smooth(0.7f * s.threshold, 1.3f * s.threshold, dist);
  const float lc = Luma(c), lb = Luma(b);
  float like = 0;
  if (lb >= 0.03f) {
    const float ratio = lc / lb;
    const float band = smooth(s.shadowLow - 0.05f, s.shadowLow + 0.05f, ratio) *
                       (1 - smooth(0.93f, 0.99f, ratio));
    float nd = 0;
    for (int k = 0; k < 3; ++k) {
      const float a = c[k] / std::max(c[0] + c[1] + c[2], 1e-3f);
      const float bb = b[k] / std::max(b[0] + b[1] + b[2], 1e-3f);
      nd += (a - bb) * (a - bb);
    }
    const float tol = 0.02f + 1.5f * sigma / std::max(c[0] + c[1] + c[2], 0.06f);
    like = band * (1 - smooth(tol, 2 * tol, std::sqrt(nd)));
  }
  return score * (1 - std::min(1.0f, 2 * shadows) * like);
}

TEST_F(MattePassTest, ClassificationTellsShadowsFromThePerson) {
  const Rgba bg{0.6f, 0.5f, 0.4f, 0.0004f};
  struct Case {
    const char* name;
    Rgba picture;
    float shadows;
    bool foreground;  // what a person expects
  };
  const Case cases[] = {
      {"the background itself", {0.6f, 0.5f, 0.4f, 1}, 0.5f, false},
      {"a shadow (0.6 x, same chromaticity)", {0.36f, 0.3f, 0.24f, 1}, 0.5f, false},
      {"the same shadow with Shadows 0", {0.36f, 0.3f, 0.24f, 1}, 0.0f, true},
      {"as dark, but another colour", {0.2f, 0.35f, 0.3f, 1}, 0.5f, true},
      {"far darker than any shadow", {0.12f, 0.1f, 0.08f, 1}, 0.5f, true},
      {"brighter than the background", {0.8f, 0.7f, 0.55f, 1}, 1.0f, true},
  };
  SetState(5.0f, 300.0f, 1.0f, 0.0f);
  Fill(m_.background.Current(), bg);
  Fill(m_.matte.Current(), {0, 0, 0, 1});
  StillStage();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    frame_.settings = qel::MatteSettingsFor(0.5f, 0.5f, 0.5f, c.shadows, 1.0f / 60.0f);
    Fill(m_.small, c.picture);
    qel::MatteClassifyPass(m_, frame_);
    const Rgba got = Read(m_.raw)[At(3, 3)];
    EXPECT_NEAR(got[0], ScoreRule(c.picture, bg, frame_.settings, c.shadows), 2e-3);
    EXPECT_EQ(got[0] > 0.5f, c.foreground) << "score " << got[0];
    // Background texels carry their luma for the gain.
    EXPECT_NEAR(got[1], Luma(c.picture), 2e-3);
    EXPECT_NEAR(got[2], Luma(bg), 2e-3);
    EXPECT_EQ(got[3], 1.0f);
  }
}

// A textured stage under a change of light, all over or in part of it, and
// moved by a shaking camera: the light and shift passes fitted on it, the
// classification finds no one; a person the last matte missed is not
// fitted away. Each case against the same stage with no light or shift
// fitted (the passes' identity), which must see the change as foreground.
TEST_F(MattePassTest, LightAndShiftExplainTheStageButNotAPerson) {
  // Luma stripes across and down, a texel's noise well under the threshold.
  auto stage = [](int x, int y) {
    const float v = 0.3f + 0.25f * std::sin(x * 1.3f) * std::cos(y * 0.9f) + 0.1f * ((x + y) % 3);
    return Rgba{v, 0.8f * v + 0.05f, 0.6f * v + 0.1f, 0.0002f};
  };
  // Blocks of stage around every block, as in a picture of real size.
  constexpr int W = 64, H = 40;
  ASSERT_TRUE(m_.EnsureTargets(W, H));
  auto at = [](int x, int y) { return static_cast<size_t>(y) * W + x; };
  std::vector<Rgba> bg(static_cast<size_t>(W) * H);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) bg[at(x, y)] = stage(x, y);
  struct Case {
    const char* name;
    std::function<Rgba(int, int)> picture;
  };
  auto scaled = [&](float gain, float add) {
    return [=](int x, int y) {
      Rgba c = stage(x, y);
      for (int k = 0; k < 3; ++k) c[k] = std::clamp(c[k] * gain + add, 0.0f, 1.0f);
      c[3] = 1;
      return c;
    };
  };
  const Case cases[] = {
      {"brighter by a third", scaled(1.35f, 0.0f)},
      {"darker by 0.12", scaled(1.0f, -0.12f)},
      {"brighter by 0.15", scaled(1.0f, 0.15f)},
      {"the stage moved a texel to the right", [&](int x, int y) {
         Rgba c = stage(std::max(x - 1, 0), y);
         c[3] = 1;
         return c;
       }},
  };
  SetState(5.0f, 300.0f, 1.0f, 0.0f);
  Write(m_.background.Current(), bg);
  Fill(m_.longBg.Current(), {0, 0, 0, 0});
  Fill(m_.matte.Current(), {0, 0, 0, 1});
  std::vector<Rgba> pic(bg.size());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) pic[at(x, y)] = c.picture(x, y);
    // A person (dark, bluish) the last matte missed, 4 x 6 texels.
    for (int y = 16; y < 22; ++y)
      for (int x = 30; x < 34; ++x) pic[at(x, y)] = {0.05f, 0.08f, 0.3f, 1};
    Write(m_.small, pic);
    StillStage();
    qel::MatteClassifyPass(m_, frame_);
    const std::vector<Rgba> unexplained = Read(m_.raw);
    qel::MatteShiftPass(m_, frame_);
    qel::MatteLightPass(m_, frame_);
    qel::MatteClassifyPass(m_, frame_);
    const std::vector<Rgba> got = Read(m_.raw);
    int falseStage = 0, stageBefore = 0;
    for (int y = 1; y < H - 1; ++y)
      for (int x = 1; x < W - 1; ++x) {
        if (x >= 29 && x <= 34 && y >= 15 && y <= 22) continue;  // the person and its edge
        falseStage += got[at(x, y)][0] > 0.5f;
        stageBefore += unexplained[at(x, y)][0] > 0.5f;
      }
    EXPECT_EQ(falseStage, 0);
    EXPECT_GT(stageBefore, 100) << "the case does not change the stage enough to tell";
    EXPECT_GT(got[at(31, 18)][0], 0.5f) << "the person";
  }
}

// Where someone the background took in has left, the picture is the
// long-term background again: confirmed, it is taken back at the restore
// rate; unconfirmed, only at the adapt rate. The long pass confirms it only
// where the matte is off and the picture matches, and keeps it under the
// matte.
TEST_F(MattePassTest, LongTermBackgroundBringsTheStageBack) {
  const Rgba stage{0.5f, 0.45f, 0.4f, 1}, person{0.2f, 0.15f, 0.3f, 0.0004f};
  const qel::MatteSettings& s = frame_.settings;
  SetState(20.0f, 1200.0f, 1.0f, 0.0f);
  StillStage();
  Fill(m_.small, stage);
  Fill(m_.matte.Current(), {0, 0, 0, 1});
  // The background pass reads the matte's blocks and the frame's means.
  qel::MatteMatteBlocks(m_, frame_);
  Fill(m_.raw, {0, 0, 0, 0});
  qel::MatteRawMeans(m_, frame_);
  Fill(m_.still.Current(), {stage[0], stage[1], stage[2], 0.0f});
  for (float confirmed : {0.0f, 1.0f}) {
    SCOPED_TRACE(confirmed);
    Fill(m_.background.Current(), person);
    Fill(m_.longBg.Current(), {stage[0], stage[1], stage[2], confirmed});
    qel::MatteBackgroundPass(m_, frame_);
    const float rate = confirmed > 0.5f ? s.restoreRate : s.adaptRate;
    EXPECT_NEAR(Read(m_.background.Current())[At(4, 4)][0],
                person[0] + rate * (stage[0] - person[0]), 1e-3);
  }
  EXPECT_GT(s.restoreRate, 10 * s.adaptRate);
  // The long pass: confirmation rises where the matte is off and the
  // picture matches; under the matte nothing moves.
  for (float matte : {0.0f, 1.0f}) {
    SCOPED_TRACE(matte);
    Fill(m_.matte.Current(), {matte, 0, 0, 1});
    Fill(m_.longBg.Current(), {stage[0], stage[1], stage[2], 0.5f});
    Fill(m_.background.Current(), {stage[0], stage[1], stage[2], 0.0004f});
    qel::MatteLongPass(m_, frame_);
    const Rgba got = Read(m_.longBg.Current())[At(4, 4)];
    if (matte > 0.5f)
      EXPECT_NEAR(got[3], 0.5f, 1.0f / 255);
    else
      EXPECT_GT(got[3], 0.5f + 0.5f / 255);
  }
}

// --- Clean-up and hysteresis ----------------------------------------------------------

TEST_F(MattePassTest, CleanUpRemovesSpecksFillsHolesAndHoldsWithHysteresis) {
  SetState(5.0f, 300.0f, 1.0f, 0.0f);
  struct Case {
    const char* name;
    float score;      // the foreground score everywhere ...
    float centre;     // ... but at the texel tested
    float prev;       // last matte everywhere
    float want;
  };
  const Case cases[] = {
      {"a speck of foreground goes", 0.0f, 1.0f, 0.0f, 0.0f},
      {"a pin hole is filled", 1.0f, 0.0f, 1.0f, 1.0f},
      {"above the high level: on", 0.6f, 0.6f, 0.0f, 1.0f},
      {"between the levels, off: stays off", 0.4f, 0.4f, 0.0f, 0.0f},
      {"between the levels, on: stays on", 0.4f, 0.4f, 1.0f, 1.0f},
      {"below the low level: off", 0.2f, 0.2f, 1.0f, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Rgba> raw(static_cast<size_t>(kW) * kH, Rgba{c.score, 0, 0, 0});
    raw[At(10, 6)] = {c.centre, 0, 0, 0};
    Write(m_.raw, raw);
    qel::MatteRawMeans(m_, frame_);
    Fill(m_.matte.Current(), {c.prev, 0, 0, 1});
    qel::MatteCleanPass(m_, frame_);
    EXPECT_EQ(Read(m_.matte.Current())[At(10, 6)][0], c.want);
  }
  // A band of background colour three texels wide across a person (a stripe
  // of the shirt the wall's colour) is filled; beside a person (an edge) the
  // matte grows by one texel at most. The person stands in columns 4..19,
  // half the frame at most (more would read as a cut, which holds the matte).
  for (bool across : {true, false}) {
    SCOPED_TRACE(across ? "band across the person" : "band beside the person");
    std::vector<Rgba> raw(static_cast<size_t>(kW) * kH, Rgba{0, 0, 0, 0});
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        const bool band = y >= 6 && y <= 8;
        const bool person = x >= 4 && x < 20 && (across ? !band : y < 6);
        raw[At(x, y)] = {person ? 1.0f : 0.0f, 0, 0, 0};
      }
    Write(m_.raw, raw);
    qel::MatteRawMeans(m_, frame_);
    Fill(m_.matte.Current(), {0, 0, 0, 1});
    qel::MatteCleanPass(m_, frame_);
    const auto out = Read(m_.matte.Current());
    EXPECT_EQ(out[At(10, 7)][0], across ? 1.0f : 0.0f);
    if (across) {
      EXPECT_EQ(out[At(10, 6)][0], 1.0f);
      EXPECT_EQ(out[At(10, 8)][0], 1.0f);
    }
  }
  // While most of the frame reads as foreground after learning, the last
  // matte is held; while learning it is not. A suspected cut (its timer
  // running) is held down to the release share.
  struct Hold {
    float seconds, over, share;
    bool held;
  };
  for (const Hold& h : {Hold{5.0f, 0.0f, 1.0f, true}, Hold{0.5f, 0.0f, 1.0f, false},
                        Hold{5.0f, 0.1f, 0.52f, true}, Hold{5.0f, 0.0f, 0.52f, false}}) {
    SCOPED_TRACE(testing::Message() << h.seconds << " s, timer " << h.over << ", share " << h.share);
    SetState(h.seconds, 300.0f, 1.0f, h.over);
    Fill(m_.raw, {h.share, 0, 0, 0});
    qel::MatteRawMeans(m_, frame_);
    Fill(m_.matte.Current(), {0, 0, 0, 1});
    qel::MatteCleanPass(m_, frame_);
    EXPECT_EQ(Read(m_.matte.Current())[At(4, 4)][0] == 0.0f, h.held);
  }
}

// The still time grows only while the pixel keeps its short-term mean, the
// matte is on and nothing moves in the blocks around it.
TEST_F(MattePassTest, StillTimeCountsOnlyWhileNothingNearbyMoves) {
  const float dt = 1.0f / 60.0f;
  struct Case {
    const char* name;
    float picture, matte, moved, want;
    qel::MatteMethod method = qel::MatteMethod::kBackground;
    float person = 0;    // the network's smoothed person (join's g)
    bool speck = false;  // the matte on at the texel alone
  };
  const Case cases[] = {
      {"unchanged foreground counts on", 0.5f, 1, 0, 2.0f + dt},
      {"a changed picture starts again", 0.8f, 1, 0, 0.0f},
      {"something moving nearby starts again", 0.5f, 1, 1, 0.0f},
      {"background does not count", 0.5f, 0, 0, 0.0f},
      {"the network's person is never still", 0.5f, 1, 0, 0.0f, qel::MatteMethod::kBoth, 0.9f},
      {"nor in the network's own method", 0.5f, 1, 0, 0.0f, qel::MatteMethod::kPersonModel, 0.9f},
      {"no person there: counts on", 0.5f, 1, 0, 2.0f + dt, qel::MatteMethod::kBoth, 0.2f},
      {"the background method does not ask", 0.5f, 1, 0, 2.0f + dt, qel::MatteMethod::kBackground,
       0.9f},
      {"a speck with no body around is not held", 0.5f, 1, 0, 2.0f + dt, qel::MatteMethod::kBoth,
       0.9f, true},
  };
  SetState(10.0f, 600.0f, 1.0f, 0.0f);
  Fill(m_.background.Current(), {0.5f, 0.5f, 0.5f, 0.0004f});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    frame_.method = c.method;
    Fill(m_.joined.Current(), {0, c.person, 1, 0});
    Fill(m_.small, {c.picture, c.picture, c.picture, 1});
    Fill(m_.still.Current(), {0.5f, 0.5f, 0.5f, 2.0f});
    if (c.speck) {
      std::vector<Rgba> matte(static_cast<size_t>(kW) * kH, Rgba{0, 0, 0, 1});
      matte[At(7, 5)] = {c.matte, c.moved, 0, 1};
      Write(m_.matte.Current(), matte);
    } else {
      Fill(m_.matte.Current(), {c.matte, c.moved, 0, 1});
    }
    qel::MatteMatteBlocks(m_, frame_);
    qel::MatteStillPass(m_, frame_);
    EXPECT_NEAR(Read(m_.still.Current())[At(7, 5)][3], c.want, 1e-5);
  }
}

// --- Down-sampling ------------------------------------------------------------------

// The box filter of a w x h picture onto aw x ah texels: each texel the mean
// of the input texels under its footprint, each weighted by how much of it
// the footprint covers.
std::vector<Rgba> BoxFilter(const std::vector<Rgba>& picture, int w, int h, int aw, int ah) {
  std::vector<Rgba> out(static_cast<size_t>(aw) * ah);
  const double sx = static_cast<double>(w) / aw, sy = static_cast<double>(h) / ah;
  auto cover = [](int i, double a, double b) {
    return std::max(0.0, std::min(i + 1.0, b) - std::max(static_cast<double>(i), a));
  };
  for (int Y = 0; Y < ah; ++Y)
    for (int X = 0; X < aw; ++X) {
      std::array<double, 4> sum{};
      double weight = 0;
      for (int y = static_cast<int>(Y * sy); y < std::min(h, static_cast<int>(std::ceil((Y + 1) * sy))); ++y)
        for (int x = static_cast<int>(X * sx); x < std::min(w, static_cast<int>(std::ceil((X + 1) * sx))); ++x) {
          const double c = cover(x, X * sx, (X + 1) * sx) * cover(y, Y * sy, (Y + 1) * sy);
          for (int k = 0; k < 4; ++k) sum[k] += c * picture[static_cast<size_t>(y) * w + x][k];
          weight += c;
        }
      for (int k = 0; k < 4; ++k) out[static_cast<size_t>(Y) * aw + X][k] = static_cast<float>(sum[k] / weight);
    }
  return out;
}

// The input, many times the analysis size, comes out box-filtered: fine
// stripes and a checkerboard as their mean (grey at even ratios), noise with its variance
// divided by the footprint's area. The host's texture is larger than the
// picture and holds NaN beyond it, which no read may touch. Ratios: 1080p
// (6) and 4K (12) at 320 across, odd and fractional ones, and one past the
// tap cap (24, 8K), where the filter samples the footprint evenly.
TEST_F(MattePassTest, DownSamplingIsABoxFilterAtAnyRatio) {
  struct Case {
    const char* name;
    int w, h;     // picture, in a texture of the next powers of two
    bool exact;   // within the tap cap: the exact box filter
  };
  const Case cases[] = {
      {"ratio 1", kW, kH, true},          {"ratio 5", 120, 60, true},
      {"ratio 6 (1080p)", 144, 72, true},
      {"ratio 7.5", 180, 90, true},       {"ratio 12 (4K)", 288, 144, true},
      {"ratio 24 (8K): capped", 576, 288, false},
  };
  enum Pattern { kColumns, kRows, kChecks, kNoise };
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> uniform(0.0f, 1.0f);
  for (const Case& c : cases) {
    int tw = 1, th = 1;
    while (tw < c.w + 1) tw *= 2;
    while (th < c.h + 1) th *= 2;
    // Beyond the picture: NaN, which no tap may weigh in (0 x NaN is NaN);
    // at ratio 1, where a tap sits at the last texel's centre and the filter
    // pairs it with the texel beyond at weight 0, a value far off instead.
    const float beyond = c.w >= 2 * kW ? std::nanf("") : 1e4f;
    GLuint input = 0;
    glGenTextures(1, &input);
    glBindTexture(GL_TEXTURE_2D, input);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, tw, th, 0, GL_RGBA, GL_FLOAT, nullptr);
    glBindTexture(GL_TEXTURE_2D, 0);
    frame_.input = input;
    frame_.picture[0] = c.w;
    frame_.picture[1] = c.h;
    for (Pattern pattern : {kColumns, kRows, kChecks, kNoise}) {
      SCOPED_TRACE(std::string(c.name) + ", pattern " + std::to_string(pattern));
      std::vector<Rgba> texture(static_cast<size_t>(tw) * th, Rgba{beyond, beyond, beyond, beyond});
      std::vector<Rgba> picture(static_cast<size_t>(c.w) * c.h);
      for (int y = 0; y < c.h; ++y)
        for (int x = 0; x < c.w; ++x) {
          const bool bright = pattern == kColumns ? x % 2 : pattern == kRows ? y % 2 : (x + y) % 2;
          const float v = bright ? 0.9f : 0.1f;
          Rgba t = pattern == kNoise ? Rgba{uniform(rng), uniform(rng), uniform(rng), 1}
                                     : Rgba{v, v, v, 1};
          picture[static_cast<size_t>(y) * c.w + x] = t;
          texture[static_cast<size_t>(y) * tw + x] = t;
        }
      glBindTexture(GL_TEXTURE_2D, input);
      glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, tw, th, GL_RGBA, GL_FLOAT, texture.data());
      glBindTexture(GL_TEXTURE_2D, 0);
      qel::MatteDownPass(m_, frame_);
      const std::vector<Rgba> got = Read(m_.small);
      const std::vector<Rgba> want = BoxFilter(picture, c.w, c.h, kW, kH);
      double var = 0, varWant = 0, mean = 0;
      int wrong = 0;
      for (size_t i = 0; i < got.size(); ++i) {
        ASSERT_EQ(got[i][3], 1.0f) << "texel " << i << " marked invalid: a read beyond the picture";
        for (int k = 0; k < 3; ++k) {
          // Past the cap only the stripes' mean is known (a tap covers a
          // bright and a dark texel of them).
          const float expected = c.exact ? want[i][k] : 0.5f;
          if ((c.exact || pattern != kNoise) && std::abs(got[i][k] - expected) > 3e-3f && ++wrong <= 3)
            ADD_FAILURE() << "texel " << i << " channel " << k << " is " << got[i][k] << ", the box mean " << expected;
          mean += got[i][k];
        }
      }
      if (pattern == kNoise) {
        mean /= 3.0 * got.size();
        for (size_t i = 0; i < got.size(); ++i)
          for (int k = 0; k < 3; ++k) {
            var += (got[i][k] - mean) * (got[i][k] - mean);
            varWant += (want[i][k] - 0.5) * (want[i][k] - 0.5);
          }
        // Uniform noise has variance 1/12; the footprint's area divides it.
        const double area = static_cast<double>(c.w) * c.h / (kW * kH);
        const double ideal = 1.0 / 12.0 / area;
        var /= 3.0 * got.size();
        varWant /= 3.0 * got.size();
        std::printf("[ %s ] noise variance x footprint area: %.3f (CPU box %.3f, 1 is ideal)\n",
                    c.name, var / ideal, varWant / ideal);
        EXPECT_NEAR(varWant / ideal, 1.0, 0.25) << "the CPU's own box filter";
        // Past the cap the taps see 16 x 16 of the footprint's texels.
        const double most = c.exact ? 1.25 * ideal : 1.25 / 12.0 / 256.0;
        EXPECT_LE(var, most) << "variance " << var << ", of the whole footprint " << ideal;
        EXPECT_GE(var, 0.75 * ideal) << "variance " << var << ", of the whole footprint " << ideal;
      }
    }
    glDeleteTextures(1, &input);
  }
}

// --- Frame means and block means ---------------------------------------------------

// The mean of every b x b block of a w x h picture (the last ones short).
std::vector<Rgba> BlockMeansOf(const std::vector<Rgba>& picture, int w, int h, int b) {
  const int bw = qel::BlockCount(w, b), bh = qel::BlockCount(h, b);
  std::vector<Rgba> out(static_cast<size_t>(bw) * bh);
  for (int j = 0; j < bh; ++j)
    for (int i = 0; i < bw; ++i) {
      std::array<double, 4> sum{};
      int n = 0;
      for (int y = j * b; y < std::min((j + 1) * b, h); ++y)
        for (int x = i * b; x < std::min((i + 1) * b, w); ++x, ++n)
          for (int k = 0; k < 4; ++k) sum[k] += picture[static_cast<size_t>(y) * w + x][k];
      for (int k = 0; k < 4; ++k) out[static_cast<size_t>(j) * bw + i][k] = static_cast<float>(sum[k] / n);
    }
  return out;
}

// Every level of both of the model's reductions against the exact means on
// the CPU: `raw` to its frame means (the state, clean and background passes
// read them) and the matte to its blocks of 4, 8 and 16 texels (the still
// and background passes), at sizes that are no powers of two, one texel and
// a few, for a bright cross on dark (the GL's mip filter misses parts of it)
// and for noise.
TEST_F(MattePassTest, ReductionsGiveTheExactMeanOfEveryBlock) {
  const int sizes[][2] = {{320, 180}, {317, 97}, {1, 1}, {5, 3}, {24, 12}};
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> uniform(0.0f, 1.0f);
  for (const auto& size : sizes) {
    const int w = size[0], h = size[1];
    ASSERT_TRUE(m_.EnsureTargets(w, h));
    for (bool cross : {true, false}) {
      SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h) + (cross ? ", cross" : ", noise"));
      std::vector<Rgba> raw(static_cast<size_t>(w) * h), matte(raw.size());
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          const bool on = std::abs(2 * x - w) < std::max(w / 8, 1) ||
                          std::abs(2 * y - h) < std::max(h / 8, 1);
          const size_t i = static_cast<size_t>(y) * w + x;
          raw[i] = cross ? Rgba{on ? 1.0f : 0.0f, on ? 3.0f : 0.02f, 0.5f, on ? 0.0f : 1.0f}
                         : Rgba{uniform(rng), 4 * uniform(rng), uniform(rng), uniform(rng) < 0.5f ? 1.0f : 0.0f};
          matte[i] = cross ? Rgba{on ? 1.0f : 0.0f, on ? 1.0f : 0.0f, 0, 1}
                           : Rgba{uniform(rng) < 0.5f ? 1.0f : 0.0f, uniform(rng) < 0.1f ? 1.0f : 0.0f, 1, 0};
        }
      Write(m_.raw, raw);
      Write(m_.matte.Current(), matte);
      raw = Read(m_.raw);  // as stored (half floats)
      qel::MatteRawMeans(m_, frame_);
      qel::MatteMatteBlocks(m_, frame_);
      auto expectLevels = [&](const qel::ReduceChain& chain, const std::vector<Rgba>& picture,
                              const char* name) {
        for (size_t k = 0; k < chain.levels.size(); ++k) {
          const std::vector<Rgba> want = BlockMeansOf(picture, w, h, chain.blocks[k]);
          const std::vector<Rgba> got = Read(chain.Level(k));
          ASSERT_EQ(got.size(), want.size()) << name << " level " << k;
          int wrong = 0;
          for (size_t i = 0; i < want.size(); ++i)
            for (int c = 0; c < 4; ++c)
              if (std::abs(got[i][c] - want[i][c]) > 1e-3f * std::max(1.0f, std::abs(want[i][c])) &&
                  ++wrong <= 3)
                ADD_FAILURE() << name << " blocks of " << chain.blocks[k] << ": texel " << i
                              << " channel " << c << " is " << got[i][c] << ", the mean is "
                              << want[i][c];
        }
      };
      expectLevels(m_.rawMeans, raw, "raw");
      expectLevels(m_.matteBlocks, matte, "matte");
      EXPECT_EQ(m_.FrameMeans().width, 1);
      EXPECT_EQ(m_.FrameMeans().height, 1);
      const int blocks[] = {4, 8, 16};
      for (int k : {qel::kMatteEarlyBlocks, qel::kMatteGhostBlocks, qel::kMatteMotionBlocks})
        EXPECT_EQ(m_.matteBlocks.blocks[static_cast<size_t>(k)], blocks[k]);
    }
  }
}

// --- Learning state ------------------------------------------------------------------

TEST_F(MattePassTest, StateCountsLearnsFollowsTheGainAndRelearnsOnACut) {
  const float dt = 1.0f / 60.0f;
  const qel::MatteSettings s = frame_.settings;
  auto run = [&](Rgba prev, Rgba means, bool learn) {
    Fill(m_.state.Current(), prev);
    Fill(m_.raw, means);
    qel::MatteRawMeans(m_, frame_);
    m_.haveReduce = true;
    frame_.learn = learn;
    qel::MatteStatePass(m_, frame_);
    frame_.learn = false;
    return Read(m_.state.Current())[0];
  };
  Rgba got = run({3, 100, 1.2f, 0}, {0, 0.5f, 0.5f, 1}, true);
  EXPECT_EQ(got, (Rgba{0, 0, 1, 0})) << "Learn starts anew";
  got = run({3, 100, 1.0f, 0}, {0.1f, 0.6f, 0.5f, 1}, false);
  EXPECT_NEAR(got[0], 3 + dt, 1e-5);
  EXPECT_EQ(got[1], 101);
  // (the means come from a half-float target)
  EXPECT_NEAR(got[2], 1.0f + s.gainRate * 0.2f, 1e-3) << "gain moves towards 1.2";
  EXPECT_EQ(got[3], 0);
  got = run({3, 100, 1.0f, 0.1f}, {0.9f, 0.5f, 0.5f, 0.1f}, false);
  EXPECT_NEAR(got[3], 0.1f + dt, 1e-5) << "the cut timer runs";
  got = run({3, 100, 1.0f, 0.1f}, {0.3f, 0.5f, 0.5f, 0.1f}, false);
  EXPECT_NEAR(got[3], 0.1f + dt, 1e-5) << "a suspected cut runs on above the release share";
  got = run({3, 100, 1.0f, 0.1f}, {0.1f, 0.5f, 0.5f, 0.1f}, false);
  EXPECT_EQ(got[3], 0) << "and ends below it";
  got = run({3, 100, 1.0f, qel::kMatteCutSeconds}, {0.9f, 0.5f, 0.5f, 0.1f}, false);
  EXPECT_EQ(got, (Rgba{0, 0, 1, 0})) << "a cut held long enough relearns";
  got = run({1, 60, 1.0f, 0.2f}, {0.9f, 0.5f, 0.5f, 0.1f}, false);
  EXPECT_EQ(got[3], 0) << "no cut while learning";
}

// --- Guided filter ---------------------------------------------------------------------

// Box mean over [-r, r] with clamped edges along one axis.
std::vector<std::array<double, 4>> BoxMean(const std::vector<std::array<double, 4>>& in, int dx,
                                           int dy, int r) {
  std::vector<std::array<double, 4>> out(in.size());
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      std::array<double, 4> sum{};
      for (int k = -r; k <= r; ++k) {
        const int xx = std::clamp(x + k * dx, 0, kW - 1), yy = std::clamp(y + k * dy, 0, kH - 1);
        for (int c = 0; c < 4; ++c) sum[c] += in[static_cast<size_t>(yy) * kW + xx][c];
      }
      for (int c = 0; c < 4; ++c) out[static_cast<size_t>(y) * kW + x][c] = sum[c] / (2 * r + 1);
    }
  return out;
}

TEST_F(MattePassTest, GuidedFilterMatchesItsFormulaAndFollowsThePicturesEdge) {
  // Foreground scores with an edge at x = 12 (the picture departs from the
  // stage there) and a matte whose edge is a texel off, as the join pass
  // hands them to the filter (r and a).
  std::vector<Rgba> pic(static_cast<size_t>(kW) * kH), joined(pic.size());
  std::vector<std::array<double, 4>> stats(pic.size());
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const size_t i = At(x, y);
      pic[i] = {x < 12 ? 0.1f : 0.9f, 0, 0, 1};
      const float on = x >= 11 ? 1.0f : 0.0f;
      joined[i] = {pic[i][0], 0, 1, on};
      const double I = pic[i][0], p = joined[i][3];
      stats[i] = {I, p, I * p, I * I};
    }
  Write(m_.joined.Current(), joined);
  qel::MatteGuidePasses(m_, frame_);
  const int r = frame_.settings.radius;
  const double eps = frame_.settings.eps;
  auto means = BoxMean(BoxMean(stats, 1, 0, r), 0, 1, r);
  std::vector<std::array<double, 4>> coef(pic.size());
  for (size_t i = 0; i < coef.size(); ++i) {
    const auto& m = means[i];
    const double a = (m[2] - m[0] * m[1]) / (std::max(m[3] - m[0] * m[0], 0.0) + eps);
    coef[i] = {a, m[1] - a * m[0], 0, 1};
  }
  const auto ab = BoxMean(BoxMean(coef, 1, 0, r), 0, 1, r);
  const auto got = Read(m_.edge);
  for (int x : {0, 9, 11, 12, 14, 23}) {
    SCOPED_TRACE(x);
    const size_t i = At(x, 6);
    EXPECT_NEAR(got[i][0], ab[i][0], 1e-2 * std::max(1.0, std::fabs(ab[i][0])));  // half-float sums
    EXPECT_NEAR(got[i][1], ab[i][1], 1e-2 * std::max(1.0, std::fabs(ab[i][1])));
    // Applied to the scores, the matte's edge moves to the picture's.
    const double q = got[i][0] * pic[i][0] + got[i][1];
    EXPECT_EQ(q > 0.5, x >= 12) << "q = " << q;
  }
}

// --- The network's person joined with the background model ---------------------------

// What the filter takes in each method: the background's score and matte as
// they are, the network's person alone (guided by the picture's luma, its
// 0.5 at the output's half-matte level), or, per texel, the background
// model's matte where it has seen the stage and is trusted, the network's
// where not, the larger of the two while learning.
TEST_F(MattePassTest, JoinBelievesTheBackgroundModelOnlyWhereItHasSeenTheStage) {
  using M = qel::MatteMethod;
  RenderTarget person;
  ASSERT_TRUE(person.Allocate(kW, kH, GL_RGBA32F));
  struct Case {
    const char* name;
    M method;
    float seconds, over, share;  // learning state and the frame's foreground share
    float net;                   // the network's probability
    float score, matte;          // the background model's
    float seen;                  // the stage seen at the texel
    Rgba want;                   // r guide, b belief, a the matte the filter takes
  };
  const float nan = std::nanf("");
  const Case cases[] = {
      {"background: as it was", M::kBackground, 10, 0, 0.1f, 1.0f, 0.7f, 0.0f, 0, {0.7f, 0, 1, 0}},
      {"person model: the network alone", M::kPersonModel, 10, 0, 0.1f, 1.0f, 0.7f, 0.0f, 1,
       {0.5f, 0, 0, 1}},
      {"person model: its 0.5 at the half-matte level", M::kPersonModel, 10, 0, 0.1f, 0.5f, 0.7f,
       0.0f, 1, {0.5f, 0, 0, 0.65f}},
      {"person model: no person", M::kPersonModel, 10, 0, 0.1f, 0.0f, 0.7f, 1.0f, 1,
       {0.5f, 0, 0, 0}},
      {"both, stage seen: a person both see", M::kBoth, 10, 0, 0.1f, 1.0f, 0.6f, 1.0f, 1,
       {0.6f, 0, 1, 1}},
      {"both, stage seen: what the network takes for a person there", M::kBoth, 10, 0, 0.1f, 1.0f,
       0.0f, 0.0f, 1, {0, 0, 1, 0}},
      {"both, stage seen: a far walker the network missed", M::kBoth, 10, 0, 0.1f, 0.0f, 0.8f,
       1.0f, 1, {0.8f, 0, 1, 1}},
      {"both, stage never seen: the network's person", M::kBoth, 10, 0, 0.1f, 1.0f, 0.0f, 0.0f, 0,
       {0.5f, 0, 0, 1}},
      {"both, stage half seen", M::kBoth, 10, 0, 0.1f, 1.0f, 0.9f, 0.0f, 0.5f,
       {0.7f, 0, 0.5f, 0.5f}},
      {"both: still learning, the larger (background)", M::kBoth, 0.5f, 0, 0.1f, 0.0f, 0.8f, 1.0f,
       1, {0.5f, 0, 0, 1}},
      {"both: still learning, the larger (network)", M::kBoth, 0.5f, 0, 0.1f, 1.0f, 0.0f, 0.0f, 1,
       {0.5f, 0, 0, 1}},
      {"both: a cut under way", M::kBoth, 10, 0.3f, 0.1f, 0.0f, 0.8f, 1.0f, 1, {0.5f, 0, 0, 0}},
      {"both: most of the frame foreground", M::kBoth, 10, 0, 0.7f, 1.0f, 0.0f, 0.0f, 1,
       {0.5f, 0, 0, 1}},
      {"both: NaN from the network", M::kBoth, 10, 0, 0.1f, nan, 0.8f, 1.0f, 1, {0.8f, 0, 1, 1}},
  };
  // Where the background is not believed the guide is the picture's luma.
  Fill(m_.small, {0.6f, 0.45f, 0.4952f, 1});
  ASSERT_NEAR(Luma({0.6f, 0.45f, 0.4952f, 1}), 0.5f, 1e-4f);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    frame_.method = c.method;
    m_.personWarm = false;
    SetState(c.seconds, 600, 1, c.over);
    Fill(m_.raw, {c.share, 0, 0, 0});
    qel::MatteRawMeans(m_, frame_);
    Fill(m_.raw, {c.score, 0, 0, 0});
    Fill(m_.matte.Current(), {c.matte, 0, 0, c.matte});
    Fill(m_.seen.Current(), {c.seen, 0, -1, 1});
    Fill(person, {c.net, 0, 0, 1});
    qel::MatteJoinPass(m_, frame_, person.texture);
    const Rgba got = Read(m_.joined.Current())[At(5, 5)];
    EXPECT_NEAR(got[0], c.want[0], 2e-3) << "guide";
    EXPECT_NEAR(got[2], c.want[2], 2e-3) << "belief";
    EXPECT_NEAR(got[3], c.want[3], 2e-3) << "matte";
    EXPECT_TRUE(std::isfinite(got[1]));
  }

  // Over time: a small waver is held back, a large change followed at once,
  // and without the network the person is gone.
  frame_.method = M::kPersonModel;
  struct Step {
    float net;
    bool run;
    float lo, hi;  // the smoothed probability after the step
  };
  m_.personWarm = false;
  const Step steps[] = {{0.9f, true, 0.9f, 0.9f},   {0.7f, true, 0.8f, 0.88f},
                        {0.0f, true, 0.0f, 0.05f},  {0.6f, false, 0.0f, 0.0f},
                        {0.6f, true, 0.6f, 0.6f}};
  for (const Step& st : steps) {
    SCOPED_TRACE(st.net);
    Fill(person, {st.net, 0, 0, 1});
    qel::MatteJoinPass(m_, frame_, st.run ? person.texture : 0);
    const float g = Read(m_.joined.Current())[At(5, 5)][1];
    EXPECT_GE(g, st.lo - 1e-3f);
    EXPECT_LE(g, st.hi + 1e-3f);
  }
  person.Release();
}

// Where the stage has been seen: from the first frame wherever no person
// stands; later where the texel has been clear of people, steady and
// matched by the background for a while; and under a person of the
// network's who never moved, unchanged for the poster time (a picture of a
// person), but never under one seen moving.
TEST_F(MattePassTest, SeenPassMarksTheStageTheModelHasSeen) {
  const float dt = 1.0f / 60.0f;
  const float poster = std::min(qel::kMatteLearnSeconds, frame_.settings.absorbSeconds);
  struct Case {
    const char* name;
    float frames;       // since learning began
    float person;       // the network's smoothed person around the texel
    float picture;      // the picture (the background and short-term mean are 0.5)
    float movedHere;    // the matte's moved mark at the texel
    Rgba prev;          // last frame's seen texel
    Rgba want;          // NaN: not checked
  };
  const float any = std::nanf("");
  const Case cases[] = {
      {"learning begins under a person", 0, 0.9f, 0.5f, 0, {1, 1, 5, 0}, {0, 0, 0, 0}},
      {"learning begins on the open stage", 0, 0.1f, 0.5f, 0, {0, 1, 5, 0}, {1, 0, 0, 0}},
      {"clear, steady and matched for long enough: seen rises", 600, 0.1f, 0.5f, 0,
       {0, 0, -0.4f, 0}, {dt / 0.5f, 0, -0.4f - dt, 0}},
      {"clear, but not yet for long enough", 600, 0.1f, 0.5f, 0, {0, 0, -0.1f, 0},
       {0, 0, -0.1f - dt, 0}},
      {"clear, but the picture is not the background", 600, 0.1f, 0.9f, 0, {0, 0, -0.4f, 0},
       {0, 0, any, 0}},
      {"a person near: seen stays, the still time counts", 600, 0.9f, 0.5f, 0, {0.3f, 0, -2, 0},
       {0.3f, 0, dt, 0}},
      {"a person that moves: marked, no still time", 600, 0.9f, 0.5f, 1, {0.3f, 0, 2, 0},
       {0.3f, 1, 0, 0}},
      {"a person that never moved, not yet for the poster time", 600, 0.9f, 0.5f, 0,
       {0, 0, poster - 2 * dt, 0}, {0, 0, poster - dt, 0}},
      {"a person that never moved, past the poster time: a picture of one", 600, 0.9f, 0.5f, 0,
       {0, 0, poster, 0}, {1, 0, poster + dt, 0}},
      {"a person seen moving is never a picture (the mark fades by half a second)", 600, 0.9f,
       0.5f, 0, {0, 1, poster, 0}, {0, 0.98851f, 0, 0}},
      {"a person seen moving long ago: the mark faded, still time counts", 600, 0.9f, 0.5f, 0,
       {0, 0.4f, 0.2f, 0}, {0, 0.4f * 0.98851f, 0.2f + dt, 0}},
  };
  Fill(m_.background.Current(), {0.5f, 0.5f, 0.5f, 0.0004f});
  Fill(m_.still.Current(), {0.5f, 0.5f, 0.5f, 0});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetState(c.frames / 60.0f, c.frames, 1, 0);
    Fill(m_.small, {c.picture, c.picture, c.picture, 1});
    Fill(m_.joined.Current(), {0, c.person, 0, 0});
    Fill(m_.matte.Current(), {0, c.movedHere, 0, 0});
    Fill(m_.seen.Current(), c.prev);
    qel::MatteSeenPass(m_, frame_);
    const Rgba got = Read(m_.seen.Current())[At(7, 5)];
    for (int k = 0; k < 4; ++k) {
      if (std::isnan(c.want[k])) continue;
      EXPECT_NEAR(got[k], c.want[k], 2e-3) << "channel " << k;
    }
  }

  // The moving mark spreads over the network's person, a few texels a frame,
  // and not beyond it.
  SetState(10, 600, 1, 0);
  std::vector<Rgba> joined(static_cast<size_t>(kW) * kH, Rgba{0, 0, 0, 0});
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < 12; ++x) joined[At(x, y)] = {0, 0.9f, 0, 0};
  Write(m_.joined.Current(), joined);
  Fill(m_.small, {0.5f, 0.5f, 0.5f, 1});
  Fill(m_.matte.Current(), {0, 0, 0, 0});
  std::vector<Rgba> prev(joined.size(), Rgba{0, 0, 0, 0});
  prev[At(2, 5)] = {0, 1, 0, 0};
  prev[At(14, 5)] = {0, 0.5f, -1, 0};
  Write(m_.seen.Current(), prev);
  qel::MatteSeenPass(m_, frame_);
  const std::vector<Rgba> got = Read(m_.seen.Current());
  EXPECT_NEAR(got[At(5, 5)][1], 0.8f * 0.98851f, 1e-3) << "three texels on, a step of its reach";
  EXPECT_NEAR(got[At(6, 5)][1], 0, 1e-3) << "four texels on";
  EXPECT_LT(got[At(14, 5)][1], 0.5f) << "off the person it falls off";
  EXPECT_GT(got[At(14, 5)][1], 0.3f);

  // A picture that is not finite leaves the texel as it was.
  Fill(m_.seen.Current(), {0.25f, 0.5f, -1, 1});
  Fill(m_.small, {std::nanf(""), 0, 0, 0});
  qel::MatteSeenPass(m_, frame_);
  const Rgba kept = Read(m_.seen.Current())[At(7, 5)];
  EXPECT_NEAR(kept[0], 0.25f, 1e-3);
  EXPECT_NEAR(kept[2], -1, 1e-3);
}

// --- A network that cannot be made ------------------------------------------------------

}  // namespace

namespace qel {
struct QelMatteTestPeer {
  static void MakeNetwork(QelMatte& m, const nn::ModelTable& model) { m.CreateNetwork(model); }
};
}  // namespace qel

namespace {

// A driver that cannot hold the network's tensors (no float targets, too
// little memory): the failure is said once on the standard error stream,
// and "Person Model" and "Both" give the background model's matte, frame
// for frame, rather than an empty one.
TEST_F(MattePassTest, AFailedNetworkIsSaidOnceAndTheBackgroundModelServes) {
  const int w = 128, h = 72;
  const qel::nn::ModelTable& person = qel::nn::PersonModel();
  std::vector<qel::nn::TensorShape> tensors(person.tensors, person.tensors + person.tensorCount);
  tensors[static_cast<size_t>(person.output)] = {1 << 20, 1 << 20, 1};  // no GL holds it
  qel::nn::ModelTable unbuildable = person;
  unbuildable.tensors = tensors.data();

  GLuint input = 0, hostTex[2] = {0, 0}, hostFbo[2] = {0, 0};
  glGenTextures(1, &input);
  glBindTexture(GL_TEXTURE_2D, input);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glGenTextures(2, hostTex);
  glGenFramebuffers(2, hostFbo);
  for (int k = 0; k < 2; ++k) {
    glBindTexture(GL_TEXTURE_2D, hostTex[k]);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glBindFramebuffer(GL_FRAMEBUFFER, hostFbo[k]);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, hostTex[k], 0);
  }
  glBindTexture(GL_TEXTURE_2D, 0);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);

  const ffgl::ViewportStruct vp{0, 0, static_cast<uint32_t>(w), static_cast<uint32_t>(h)};
  qel::QelMatte broken, background;
  ASSERT_TRUE(broken.GLSetup(vp));
  ASSERT_TRUE(background.GLSetup(vp));
  testing::internal::CaptureStderr();
  qel::QelMatteTestPeer::MakeNetwork(broken, unbuildable);
  ASSERT_TRUE(broken.SetFloatParam(qel::QelMatte::kMethod, 1.0f));
  ASSERT_TRUE(background.SetFloatParam(qel::QelMatte::kMethod, 0.0f));

  std::mt19937 rng(5);
  std::uniform_int_distribution<int> noise(-2, 2);
  std::vector<uint8_t> pixels(static_cast<size_t>(w) * h * 4);
  std::vector<uint8_t> got[2];
  // The model learns for 1.5 s; a walker comes in after it.
  for (int frame = 0; frame < 66; ++frame) {
    if (frame == 30) {
      ASSERT_TRUE(broken.SetFloatParam(qel::QelMatte::kMethod, 2.0f));
    }
    const int left = 10 + 3 * (frame - 50);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        // A striped walker on a smooth stage.
        const bool walker = frame >= 50 && x >= left && x < left + 20 && y > 15 && y < 60;
        const int value = walker ? ((y / 3) % 2 ? 230 : 30) : 60 + x;
        for (int c = 0; c < 4; ++c)
          pixels[(static_cast<size_t>(y) * w + x) * 4 + c] =
              static_cast<uint8_t>(c == 3 ? 255 : std::clamp(value + noise(rng), 0, 255));
      }
    glBindTexture(GL_TEXTURE_2D, input);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    qel::QelMatte* plugins[2] = {&broken, &background};
    for (int k = 0; k < 2; ++k) {
      ffgl::TextureStruct t{static_cast<uint32_t>(w), static_cast<uint32_t>(h),
                            static_cast<uint32_t>(w), static_cast<uint32_t>(h), input};
      ffgl::TextureStruct* tp = &t;
      const ffgl::ProcessOpenGLStruct record{1, &tp, hostFbo[k]};
      plugins[k]->SetHostTime(frame / 30.0);
      glBindFramebuffer(GL_FRAMEBUFFER, hostFbo[k]);
      glViewport(0, 0, w, h);
      ASSERT_EQ(plugins[k]->ProcessFrame(&record), ffgl::kSuccess);
      got[k].assign(pixels.size(), 0);
      glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, got[k].data());
    }
    ASSERT_EQ(got[0], got[1]) << "frame " << frame;
  }
  const std::string said = testing::internal::GetCapturedStderr();
  size_t times = 0;
  for (size_t at = said.find("person network"); at != std::string::npos;
       at = said.find("person network", at + 1))
    ++times;
  EXPECT_EQ(times, 1u) << said;
  size_t walker = 0;
  for (size_t i = 3; i < got[1].size(); i += 4) walker += got[1][i] >= 128;
  EXPECT_GT(walker, 100u) << "the background model found the walker";

  broken.GLRelease();
  background.GLRelease();
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glDeleteFramebuffers(2, hostFbo);
  glDeleteTextures(2, hostTex);
  glDeleteTextures(1, &input);
}

// --- The shaders as other vendors' compilers see them ---------------------------------

TEST(MatteShaders, PassTheReferenceValidator) {
  std::vector<qel::MatteShaderText> texts = qel::MatteFragmentTexts();
  texts.push_back({"matte_output_fs", qel::QelMatte().ComposeEffectFragment(qel::MatteOutputText())});
  for (const auto& t : texts) {
    SCOPED_TRACE(t.name);
    std::string out;
    EXPECT_TRUE(shader_probe::ValidateFragment(t.text, &out)) << out;
  }
}

// --- Settings rules ----------------------------------------------------------------------

TEST(MatteSettings, RatesAreFrameRateIndependentAndParametersMoveTheRightWay) {
  // Two steps of 1/120 s keep what one step of 1/60 s keeps.
  for (float hold : {0.9f, 0.97f}) {
    const float r60 = qel::RateFor(hold, 1.0f / 60.0f), r120 = qel::RateFor(hold, 1.0f / 120.0f);
    EXPECT_NEAR((1 - r120) * (1 - r120), 1 - r60, 1e-6);
  }
  const auto lo = qel::MatteSettingsFor(0.1f, 0.1f, 0.1f, 0.1f, 1.0f / 60.0f);
  const auto hi = qel::MatteSettingsFor(0.9f, 0.9f, 0.9f, 0.9f, 1.0f / 60.0f);
  EXPECT_GT(lo.threshold, hi.threshold) << "more sensitive: a lower threshold";
  EXPECT_LT(lo.adaptRate, hi.adaptRate);
  EXPECT_GT(lo.absorbSeconds, hi.absorbSeconds);
  EXPECT_LT(lo.radius, hi.radius);
  EXPECT_GT(lo.edgeGain, hi.edgeGain);
  EXPECT_LT(lo.shadowStrength, hi.shadowStrength);
  EXPECT_EQ(qel::MatteSettingsFor(0.5f, 0.0f, 0.5f, 0.5f, 1.0f / 60.0f).adaptRate, 0.0f)
      << "Adapt 0 freezes the background";
  const auto nan = qel::MatteSettingsFor(NAN, NAN, NAN, NAN, 1.0f / 60.0f);
  EXPECT_TRUE(std::isfinite(nan.threshold) && std::isfinite(nan.eps) && nan.radius >= 2);
  int w = 0, h = 0;
  qel::MatteAnalysisSize(1920, 1080, &w, &h);
  EXPECT_EQ(w, qel::kMatteMaxWidth);
  EXPECT_EQ(h, qel::kMatteMaxWidth * 9 / 16);
  qel::MatteAnalysisSize(160, 90, &w, &h);
  EXPECT_EQ(w, 160);
  EXPECT_EQ(h, 90);
  qel::MatteAnalysisSize(16, 100000, &w, &h);
  EXPECT_EQ(h, qel::kMaxFieldHeight);
}

}  // namespace
