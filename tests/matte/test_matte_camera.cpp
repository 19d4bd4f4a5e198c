// The camera-motion passes on a headless context, fed smooth random
// pictures (a sum of sines of unrelated frequencies and directions: no
// period, defined at every sub-texel offset) moved by known amounts: the
// frame-to-frame motion, the offset against the background while a hand-held
// camera sways, the pan flag and the rest after it, and what must move
// nothing (a walker, a flat picture, NaN texels).
#include "matte/matte_camera.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/gl/glsl_validator.h"
#include "tools/hostkit/gl_context.h"

namespace {

using Rgba = std::array<float, 4>;
constexpr int kW = 320, kH = 180;
constexpr float kDt = 1.0f / 60.0f;

// A smooth picture without period: rgb at any point (x, y) in texels, waves
// of 6 to 150 texels, the longer ones stronger (as in a photograph).
class Texture {
 public:
  explicit Texture(unsigned seed, float contrast = 1.0f) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    for (Wave& w : waves_) {
      const float wavelength = 6.0f * std::pow(25.0f, u(rng)), angle = 6.2831853f * u(rng);
      w.fx = std::cos(angle) / wavelength;
      w.fy = std::sin(angle) / wavelength;
      w.phase = 6.2831853f * u(rng);
      w.amp = contrast * (0.02f + 0.03f * u(rng)) * std::sqrt(wavelength / 12.0f);
      w.channel = static_cast<int>(u(rng) * 3.0f) % 3;
    }
  }
  Rgba At(double x, double y) const {
    Rgba c{0.5f, 0.45f, 0.4f, 1.0f};
    for (const Wave& w : waves_) Add(w, static_cast<float>(std::sin(Phase(w, x, y))), c);
    return c;
  }
  // The picture of the texture moved by (ox, oy) texels: picture(x) = t(x - o)
  // at texel centres (each wave split into its x and y parts, for speed).
  std::vector<Rgba> Moved(int w, int h, double ox, double oy) const {
    std::vector<Rgba> px(static_cast<size_t>(w) * h, Rgba{0.5f, 0.45f, 0.4f, 1.0f});
    std::vector<double> sx(w), cx(w);
    for (const Wave& wave : waves_) {
      for (int x = 0; x < w; ++x) {
        const double a = 6.283185307 * wave.fx * (x + 0.5 - ox);
        sx[x] = std::sin(a);
        cx[x] = std::cos(a);
      }
      for (int y = 0; y < h; ++y) {
        const double b = 6.283185307 * wave.fy * (y + 0.5 - oy) + wave.phase;
        const double sb = std::sin(b), cb = std::cos(b);
        for (int x = 0; x < w; ++x)
          Add(wave, static_cast<float>(sx[x] * cb + cx[x] * sb), px[static_cast<size_t>(y) * w + x]);
      }
    }
    return px;
  }

 private:
  struct Wave {
    float fx, fy, phase, amp;
    int channel;
  };
  static double Phase(const Wave& w, double x, double y) {
    return 6.283185307 * (w.fx * x + w.fy * y) + w.phase;
  }
  static void Add(const Wave& w, float s, Rgba& c) {
    for (int k = 0; k < 3; ++k) c[k] += (k == w.channel ? 1.0f : 0.5f) * w.amp * s;
  }
  std::array<Wave, 14> waves_{};
};

struct Offset {
  double x, y;
};

// The picture of `t` moved by `o` texels: picture(x) = t(x - o), sampled at
// texel centres.
std::vector<Rgba> Picture(const Texture& t, Offset o) { return t.Moved(kW, kH, o.x, o.y); }

void Write(const qel::RenderTarget& t, const std::vector<Rgba>& texels) {
  glBindTexture(GL_TEXTURE_2D, t.texture);
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, t.width, t.height, GL_RGBA, GL_FLOAT, texels.data());
  glBindTexture(GL_TEXTURE_2D, 0);
}

std::vector<Rgba> Read(const qel::RenderTarget& t) {
  std::vector<Rgba> out(static_cast<size_t>(t.width) * t.height);
  glBindTexture(GL_TEXTURE_2D, t.texture);
  glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_FLOAT, out.data());
  glBindTexture(GL_TEXTURE_2D, 0);
  return out;
}

// What the result says after one frame.
struct Camera {
  float ox, oy, pan, rest;      // texel (0,0)
  float mx, my, conf, residual; // texel (1,0)
  bool Panning() const { return pan > 0.0f; }
};

class MatteCameraTest : public ::testing::Test {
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
    ASSERT_TRUE(cam_.CompilePrograms());
    ASSERT_TRUE(cam_.EnsureTargets(kW, kH));
    ASSERT_TRUE(small_.Allocate(kW, kH, GL_RGBA16F));
    ASSERT_TRUE(background_.Allocate(kW, kH, GL_RGBA32F));
    ASSERT_TRUE(matte_.Allocate(kW, kH, GL_RGBA8));
    SetMatte([](int, int) { return false; });
  }
  void TearDown() override {
    cam_.Release();
    quad_.Release();
    small_.Release();
    background_.Release();
    matte_.Release();
  }
  void SetBackground(const std::vector<Rgba>& px) { Write(background_, px); }
  void SetMatte(const std::function<bool(int, int)>& foreground) {
    std::vector<Rgba> px(static_cast<size_t>(kW) * kH);
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x)
        px[static_cast<size_t>(y) * kW + x] = {foreground(x, y) ? 1.0f : 0.0f, 0, 0, 1};
    Write(matte_, px);
  }
  Camera Frame(const std::vector<Rgba>& picture, bool reset = false, float dt = kDt) {
    Write(small_, picture);
    qel::MatteCameraInputs in;
    in.small = small_.texture;
    in.background = background_.texture;
    in.matte = matte_.texture;
    in.dt = dt;
    in.reset = reset;
    cam_.Run(values_, quad_, in);
    const auto r = Read(cam_.Result());
    return {r[0][0], r[0][1], r[0][2], r[0][3], r[1][0], r[1][1], r[1][2], r[1][3]};
  }

  static std::unique_ptr<hostkit::GlContext> context_;
  qel::MatteCamera cam_;
  qel::Quad quad_;
  qel::FrameValues values_;
  qel::RenderTarget small_, background_, matte_;
};
std::unique_ptr<hostkit::GlContext> MatteCameraTest::context_;

const float kSway = qel::kMatteCameraSway * kW;

TEST(MatteCameraLevels, HalveDownToTheCoarsest) {
  EXPECT_EQ(qel::MatteCameraLevels(320), 5);  // 320 160 80 40 20
  EXPECT_EQ(qel::MatteCameraLevels(160), 4);
  EXPECT_EQ(qel::MatteCameraLevels(39), 1);
  EXPECT_EQ(qel::MatteCameraLevels(1), 1);
}

// --- Frame-to-frame motion ---------------------------------------------------------

TEST_F(MatteCameraTest, FrameMotionIsWithinAFractionOfATexel) {
  const Texture t(11);
  const Offset steps[] = {{0.0, 0.0},   {0.3, -0.2},  {0.5, 0.5},  {-1.7, 0.45},
                          {2.25, -3.6}, {-6.6, 1.15}, {12.4, 0.0}, {-0.05, 20.3}};
  for (const Offset& s : steps) {
    SCOPED_TRACE(testing::Message() << "step " << s.x << ", " << s.y);
    ASSERT_TRUE(cam_.EnsureTargets(kW, kH));
    const Offset start{3.7, -2.2};
    Frame(Picture(t, start));
    const Camera c = Frame(Picture(t, {start.x + s.x, start.y + s.y}));
    EXPECT_NEAR(c.mx, s.x, 0.05);
    EXPECT_NEAR(c.my, s.y, 0.05);
    EXPECT_GT(c.conf, 0.5f);
    EXPECT_LT(c.residual, 0.05f);
    cam_.ReleaseTargets();
  }
}

// --- Pans ------------------------------------------------------------------------------

// A pan at a steady speed is flagged soon and O follows it; once it stops,
// the rest time counts up from 0, and when it reaches the relearn time O is
// 0 (the stage is learnt anew on that frame).
TEST_F(MatteCameraTest, SteadyPanIsFlaggedAndTheRestCountsAfterIt) {
  const Texture t(23);
  struct PanCase {
    const char* name;
    double speed;     // texels per frame along x
    int flaggedBy;    // frames into the pan
  };
  const PanCase cases[] = {{"fast pan", 2.0, 6}, {"slow pan", 0.12, 45}};
  for (const PanCase& pc : cases) {
    SCOPED_TRACE(pc.name);
    ASSERT_TRUE(cam_.EnsureTargets(kW, kH));
    SetBackground(Picture(t, {0, 0}));
    for (int i = 0; i < 10; ++i) Frame(Picture(t, {0, 0}));
    double x = 0.0;
    int flagged = -1;
    Camera c{};
    const int frames = 120;
    for (int i = 1; i <= frames; ++i) {
      x += pc.speed;
      c = Frame(Picture(t, {x, 0.25 * std::sin(0.1 * i)}));
      if (c.Panning() && flagged < 0) flagged = i;
      if (flagged >= 0) {
        EXPECT_TRUE(c.Panning()) << "frame " << i;
        EXPECT_EQ(c.rest, 0.0f);
      }
    }
    ASSERT_GE(flagged, 0);
    EXPECT_LE(flagged, pc.flaggedBy);
    EXPECT_NEAR(c.ox, x, 0.02 * frames * pc.speed + 0.2) << "O follows the pan";
    EXPECT_NEAR(c.pan, (frames - flagged + 1) * kDt, 1e-3);
    // The camera stops: the pan ends, the rest counts up, and at the relearn
    // time O goes to 0.
    float lastRest = -1.0f;
    bool ended = false, relearnt = false;
    for (int i = 0; i < 90; ++i) {
      c = Frame(Picture(t, {x, 0.25 * std::sin(0.1 * (frames + i))}));
      if (!c.Panning()) {
        if (!ended) {
          EXPECT_LT(c.rest, 2.0f * kDt) << "the rest counts from 0";
        }
        ended = true;
        EXPECT_GT(c.rest, lastRest);
        if (lastRest < qel::kMatteCameraRestSeconds && c.rest >= qel::kMatteCameraRestSeconds) {
          relearnt = true;
          EXPECT_EQ(c.ox, 0.0f);
          EXPECT_EQ(c.oy, 0.0f);
        }
        lastRest = c.rest;
      }
    }
    EXPECT_TRUE(ended);
    EXPECT_TRUE(relearnt);
    cam_.ReleaseTargets();
  }
}

// --- Hand-held sway ----------------------------------------------------------------------

// A hand-held camera: jitter of 1..2 texels every frame around a point that
// drifts slowly. Never a pan, and O matches the camera against the
// background without adding up frame errors.
TEST_F(MatteCameraTest, HandHeldJitterIsNeverAPanAndOMatchesIt) {
  const Texture t(37);
  SetBackground(Picture(t, {0, 0}));
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> j(-2.0, 2.0);
  Frame(Picture(t, {0, 0}), true);
  double worst = 0.0;
  for (int i = 1; i <= 240; ++i) {
    const Offset o{j(rng) + 0.8 * std::sin(0.02 * i), j(rng) + 0.6 * std::cos(0.03 * i) - 0.6};
    const Camera c = Frame(Picture(t, o));
    ASSERT_FALSE(c.Panning()) << "frame " << i;
    EXPECT_NEAR(c.ox, o.x, 0.1) << "frame " << i;
    EXPECT_NEAR(c.oy, o.y, 0.1) << "frame " << i;
    EXPECT_GE(c.rest, qel::kMatteCameraNoPan);
    worst = std::max({worst, std::abs(c.ox - o.x), std::abs(c.oy - o.y)});
  }
  RecordProperty("worst_offset_error", std::to_string(worst));
}

// --- What must move nothing --------------------------------------------------------------

// A walker (a block with a texture of its own, 15% of the picture) crossing
// a still stage, marked by the last matte: the motion and O stay at 0.
TEST_F(MatteCameraTest, AWalkerDoesNotMoveTheEstimate) {
  const Texture stage(41), body(43, 1.6f);
  const std::vector<Rgba> still = Picture(stage, {0, 0});
  const int bw = 96, bh = 90, y0 = 50;  // 15% of 320 x 180
  SetBackground(still);
  Frame(still, true);
  int left = 10;
  for (int i = 0; i < 60; ++i) {
    // Last frame's matte: where the walker was, a little wider.
    const int x0 = left;
    SetMatte([&](int x, int y) {
      return x >= x0 - 7 && x < x0 + bw + 4 && y >= y0 - 4 && y < y0 + bh + 4;
    });
    left += 3;
    std::vector<Rgba> px = still;
    for (int y = y0; y < y0 + bh; ++y)
      for (int x = left; x < left + bw && x < kW; ++x)
        px[static_cast<size_t>(y) * kW + x] = body.At(x - left + 0.5, y + 0.5);
    const Camera c = Frame(px);
    EXPECT_NEAR(c.mx, 0.0, 0.05) << "frame " << i;
    EXPECT_NEAR(c.my, 0.0, 0.05) << "frame " << i;
    EXPECT_NEAR(c.ox, 0.0, 0.1) << "frame " << i;
    EXPECT_NEAR(c.oy, 0.0, 0.1) << "frame " << i;
    EXPECT_FALSE(c.Panning()) << "frame " << i;
  }
}

TEST_F(MatteCameraTest, AFlatPictureHasNoConfidenceAndNoMotion) {
  const std::vector<Rgba> flat(static_cast<size_t>(kW) * kH, Rgba{0.4f, 0.5f, 0.3f, 1.0f});
  SetBackground(flat);
  for (int i = 0; i < 30; ++i) {
    const Camera c = Frame(flat);
    EXPECT_EQ(c.conf, 0.0f);
    EXPECT_EQ(c.mx, 0.0f);
    EXPECT_EQ(c.my, 0.0f);
    EXPECT_EQ(c.ox, 0.0f);
    EXPECT_EQ(c.oy, 0.0f);
    EXPECT_FALSE(c.Panning());
  }
}

// NaN and infinite texels (alpha on or off), and whole frames of them, leave
// the result finite; once the picture is whole again the fit is as before.
TEST_F(MatteCameraTest, NaNInputDoesNotPoisonTheState) {
  const Texture t(53);
  SetBackground(Picture(t, {0, 0}));
  Frame(Picture(t, {0, 0}), true);
  const float nan = std::nanf(""), inf = INFINITY;
  const std::function<void(std::vector<Rgba>&)> spoil[] = {
      [&](std::vector<Rgba>& px) {
        for (size_t i = 0; i < px.size(); i += 7) px[i] = {nan, 0.5f, 0.5f, 1.0f};
      },
      [&](std::vector<Rgba>& px) {
        for (size_t i = 0; i < px.size(); i += 3) px[i] = {inf, -inf, 0.5f, 0.0f};
      },
      [&](std::vector<Rgba>& px) {
        for (Rgba& c : px) c = {nan, nan, nan, nan};
      },
  };
  double x = 0.0;
  for (const auto& s : spoil) {
    for (int i = 0; i < 3; ++i) {
      x += 0.4;
      std::vector<Rgba> px = Picture(t, {x, 0});
      s(px);
      const Camera c = Frame(px);
      for (float v : {c.ox, c.oy, c.pan, c.rest, c.mx, c.my, c.conf, c.residual})
        ASSERT_TRUE(std::isfinite(v));
    }
  }
  Frame(Picture(t, {x, 0}));
  const Camera c = Frame(Picture(t, {x + 0.5, 0}));
  EXPECT_NEAR(c.mx, 0.5, 0.05);
  EXPECT_NEAR(c.ox, x + 0.5, 0.1);
  EXPECT_GT(c.conf, 0.5f);
}

// A reset (the matte learns the current picture as the stage) puts O at 0
// and ends a pan.
TEST_F(MatteCameraTest, ResetZeroesTheOffset) {
  const Texture t(61);
  SetBackground(Picture(t, {0, 0}));
  Frame(Picture(t, {0, 0}), true);
  Camera c = Frame(Picture(t, {1.5, -1.0}));
  EXPECT_NEAR(c.ox, 1.5, 0.1);
  c = Frame(Picture(t, {1.5, -1.0}), true);
  EXPECT_EQ(c.ox, 0.0f);
  EXPECT_EQ(c.oy, 0.0f);
  // From then on the stage is that picture.
  SetBackground(Picture(t, {1.5, -1.0}));
  c = Frame(Picture(t, {2.0, -1.0}));
  EXPECT_NEAR(c.ox, 0.5, 0.1);
  EXPECT_NEAR(c.oy, 0.0, 0.1);
  // A pan under way ends on a reset.
  double x = 2.0;
  for (int i = 0; i < 10; ++i) c = Frame(Picture(t, {x += 2.0, -1.0}));
  ASSERT_TRUE(c.Panning());
  c = Frame(Picture(t, {x += 2.0, -1.0}), true);
  EXPECT_EQ(c.pan, 0.0f);
  EXPECT_EQ(c.ox, 0.0f);
}

// --- The shaders as other vendors' compilers see them --------------------------------------

TEST(MatteCameraShaders, PassTheReferenceValidator) {
  for (const auto& t : qel::MatteCameraFragmentTexts()) {
    SCOPED_TRACE(t.name);
    std::string out;
    EXPECT_TRUE(shader_probe::ValidateFragment(t.text, &out)) << out;
  }
}

}  // namespace
