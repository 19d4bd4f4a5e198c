// The analysis passes and the frame driver on llvmpipe, read back and
// compared with the same formulas computed on the CPU.
#include <cmath>
#include <random>

#include "effects/vantrel.h"
#include "host/program.h"
#include "pass_fixture.h"
#include "platform/platform.h"

namespace qel {
namespace {

using Pixels = std::vector<std::array<uint8_t, 4>>;

float Luma(float r, float g, float b) { return r * 0.299f + g * 0.587f + b * 0.114f; }

float SmoothStep(float a, float b, float x) {
  const float t = std::clamp((x - a) / (b - a), 0.0f, 1.0f);
  return t * t * (3.0f - 2.0f * t);
}

Pixels Uniform(int w, int h, std::array<uint8_t, 4> c) {
  return Pixels(static_cast<size_t>(w) * h, c);
}

// Random premultiplied texels with a good share of transparent and opaque ones.
Pixels RandomPicture(int w, int h, unsigned seed) {
  std::mt19937 rng(seed);
  Pixels px(static_cast<size_t>(w) * h);
  const uint8_t alphas[] = {0, 0, 255, 255, 128, 3, 200, 60};
  for (auto& p : px) {
    const uint8_t a = alphas[rng() % 8];
    for (int c = 0; c < 3; ++c) p[c] = static_cast<uint8_t>(a ? rng() % (a + 1) : 0);
    p[3] = a;
  }
  return px;
}

constexpr int kViewW = 160, kViewH = 90;  // field 480 x 270
constexpr int kFieldW = 480, kFieldH = 270;

struct MaskCase {
  const char* name;
  float scope, maskSource;
};

class MaskFieldTest : public PassTest, public ::testing::WithParamInterface<MaskCase> {};

// One field texel covers 2 x 2 input texels, so each of its four sub-samples
// lands on a texel centre and the expected values are exact.
TEST_P(MaskFieldTest, MaskLumaAndBlursMatchTheInput) {
  const MaskCase mc = GetParam();
  auto fx = MakeInstance(kViewW, kViewH);
  ASSERT_TRUE(fx);
  Set(*fx, "Scope", mc.scope);
  Set(*fx, "Mask_Source", mc.maskSource);
  Set(*fx, "Luma_Key", 0.12f);
  Set(*fx, "Edge_Smooth", 0.0f);
  const int iw = 2 * kFieldW, ih = 2 * kFieldH;
  const Pixels px = RandomPicture(iw, ih, 7);
  GLuint input = MakeInputTexture(iw, ih, 1024, 1024, px);
  ASSERT_EQ(Frame(*fx, 0.0, input, iw, ih, 1024, 1024), ffgl::kSuccess);

  FXBase& base = static_cast<FXBase&>(*fx);
  ASSERT_EQ(FXBaseTestPeer::FieldH(base), kFieldH);
  const auto field =
      ReadTexture(FXBaseTestPeer::MaskField(base).Current().texture, kFieldW, kFieldH);

  // r and a from the input.
  auto expected = [&](int i, int j) {
    float m = 0.0f, l = 0.0f;
    for (int dy = 0; dy < 2; ++dy)
      for (int dx = 0; dx < 2; ++dx) {
        const auto& p = px[static_cast<size_t>(2 * j + dy) * iw + 2 * i + dx];
        const float a = p[3] / 255.0f;
        float s[3] = {0, 0, 0};
        if (a > 1e-4f)
          for (int c = 0; c < 3; ++c) s[c] = p[c] / 255.0f / a;
        const float y = Luma(s[0], s[1], s[2]);
        float mm = a;
        if (mc.scope < 0.5f) {
          mm = 1.0f;
        } else if (mc.maskSource > 0.5f) {
          mm = SmoothStep(0.08f, 0.16f, y) * (a >= 1e-4f ? 1.0f : 0.0f);
        }
        m += mm;
        l += y * a;
      }
    return std::array<float, 2>{m * 0.25f, l * 0.25f};
  };
  for (int j : {0, 1, 135, 268, 269}) {
    for (int i : {0, 1, 240, 478, 479}) {
      const auto& t = field[static_cast<size_t>(j) * kFieldW + i];
      const auto e = expected(i, j);
      EXPECT_NEAR(t[0], e[0], 2e-3) << "r at " << i << "," << j;
      EXPECT_NEAR(t[3], e[1], 2e-3) << "a at " << i << "," << j;
    }
  }

  // g and b: the small and wide Gaussians of r, clamped at the edges.
  auto r = [&](int i, int j) {
    i = std::clamp(i, 0, kFieldW - 1);
    j = std::clamp(j, 0, kFieldH - 1);
    return static_cast<double>(field[static_cast<size_t>(j) * kFieldW + i][0]);
  };
  auto blur = [&](int i, int j, int reach, int stride, double twoSigmaSq) {
    double sum = 0.0, wsum = 0.0;
    for (int v = -reach; v <= reach; ++v) {
      double row = 0.0, rsum = 0.0;
      for (int u = -reach; u <= reach; ++u) {
        const double w = std::exp(-double(u * u) / twoSigmaSq);
        row += w * r(i + u * stride, j + v * stride);
        rsum += w;
      }
      const double w = std::exp(-double(v * v) / twoSigmaSq);
      sum += w * row / rsum;
      wsum += w;
    }
    return sum / wsum;
  };
  for (auto [i, j] : {std::pair{0, 0}, {3, 200}, {240, 135}, {479, 269}, {100, 2}}) {
    const auto& t = field[static_cast<size_t>(j) * kFieldW + i];
    EXPECT_NEAR(t[1], blur(i, j, 4, 1, 8.0), 3e-3) << "g at " << i << "," << j;
    EXPECT_NEAR(t[2], blur(i, j, 7, 3, 32.0), 3e-3) << "b at " << i << "," << j;
  }
  glDeleteTextures(1, &input);
  fx->GLRelease();
}

INSTANTIATE_TEST_SUITE_P(Modes, MaskFieldTest,
                         ::testing::Values(MaskCase{"alpha", 1.0f, 0.0f},
                                           MaskCase{"luma", 1.0f, 1.0f},
                                           MaskCase{"full", 0.0f, 0.0f}),
                         [](const auto& info) { return std::string(info.param.name); });

// The field filter passes the first two frames through, then holds small
// changes (amin = 1 - 0.72 at Edge_Smooth 0.8 and 60 frames per second) and
// lets large ones through at once.
TEST_F(PassTest, FieldStabilisationWarmsUpThenHolds) {
  auto fx = MakeInstance(kViewW, kViewH);
  ASSERT_TRUE(fx);
  FXBase& base = static_cast<FXBase&>(*fx);
  const int w = 64, h = 36;
  auto lumaOfField = [&] {
    const auto f = ReadTexture(FXBaseTestPeer::MaskField(base).Current().texture, kFieldW, kFieldH);
    return f[135 * kFieldW + 240][3];
  };
  const uint8_t greys[] = {51, 77, 84, 230};  // 0.2, 0.3, 0.33, 0.9
  float got[4];
  for (int k = 0; k < 4; ++k) {
    GLuint input = MakeInputTexture(w, h, w, h, Uniform(w, h, {greys[k], greys[k], greys[k], 255}));
    ASSERT_EQ(Frame(*fx, k / 60.0, input, w, h, w, h), ffgl::kSuccess);
    got[k] = lumaOfField();
    glDeleteTextures(1, &input);
  }
  EXPECT_NEAR(got[0], 51 / 255.0f, 2e-3);
  EXPECT_NEAR(got[1], 77 / 255.0f, 2e-3);  // second warm-up frame: unfiltered
  const float amin = 1.0f - 0.72f;
  EXPECT_NEAR(got[2], got[1] + amin * (84 / 255.0f - got[1]), 2e-3);
  EXPECT_NEAR(got[3], 230 / 255.0f, 2e-3);  // a large change passes at once
  fx->GLRelease();
}

// Input stabilisation holds the alpha of a keyed input and keeps the last
// colour of a pixel whose alpha fades.
TEST_F(PassTest, InputStabilisationHoldsAlphaAndColour) {
  auto fx = MakeInstance(kViewW, kViewH);
  ASSERT_TRUE(fx);
  Set(*fx, "Scope", 1.0f);  // Person: stabilisation on at Edge_Smooth 0.8
  FXBase& base = static_cast<FXBase&>(*fx);
  const int w = 40, h = 20, hw = 64, hh = 32;
  auto stab = [&] {
    auto& pair = FXBaseTestPeer::StabInput(base);
    EXPECT_EQ(pair.Current().width, hw);
    EXPECT_EQ(pair.Current().height, hh);
    return ReadTexture(pair.Current().texture, hw, hh)[10 * hw + 10];
  };
  // Straight colour (0.8, 0.4, 0.2) at alphas 0.6, 0.6, 0.65, then almost gone.
  const std::array<uint8_t, 4> frames[] = {
      {122, 61, 31, 153}, {122, 61, 31, 153}, {133, 66, 33, 166}, {0, 0, 0, 3}};
  Rgba prev{};
  for (int k = 0; k < 4; ++k) {
    GLuint input = MakeInputTexture(w, h, hw, hh, Uniform(w, h, frames[k]));
    ASSERT_EQ(Frame(*fx, k / 60.0, input, w, h, hw, hh), ffgl::kSuccess);
    glDeleteTextures(1, &input);
    const Rgba s = stab();
    const float ca = frames[k][3] / 255.0f;
    if (k < 2) {
      EXPECT_NEAR(s[3], ca, 1.5f / 255.0f);
    } else {
      const float kk =
          std::clamp(0.28f + SmoothStep(0.1f, 0.45f, std::fabs(ca - prev[3])), 0.0f, 1.0f);
      const float as = prev[3] + kk * (ca - prev[3]);
      EXPECT_NEAR(s[3], as, 1.5f / 255.0f) << "frame " << k;
      // At alpha 3/255 the colour is the previous frame's straight colour.
      const float* straight = nullptr;
      float fromInput[3] = {frames[k][0] / 255.0f / ca, frames[k][1] / 255.0f / ca,
                            frames[k][2] / 255.0f / ca};
      float fromPrev[3] = {prev[0] / prev[3], prev[1] / prev[3], prev[2] / prev[3]};
      straight = ca > 0.02f ? fromInput : fromPrev;
      for (int c = 0; c < 3; ++c) EXPECT_NEAR(s[c], straight[c] * as, 2.0f / 255.0f) << k << c;
    }
    prev = s;
  }
  fx->GLRelease();
}

// The stabilised copy is drawn over the picture and one texel beyond it (what
// linear reads at the picture's edge reach), not over the rest of a larger
// host texture.
TEST_F(PassTest, InputStabilisationCoversThePictureOnly) {
  auto fx = MakeInstance(kViewW, kViewH);
  ASSERT_TRUE(fx);
  Set(*fx, "Scope", 1.0f);
  const int w = 40, h = 20, hw = 64, hh = 32;
  Pixels px = Uniform(w, h, {100, 100, 100, 255});
  for (int y = 0; y < h; ++y) px[static_cast<size_t>(y) * w + w - 1] = {200, 0, 0, 255};
  GLuint input = MakeInputTexture(w, h, hw, hh, px);
  ASSERT_EQ(Frame(*fx, 0.0, input, w, h, hw, hh), ffgl::kSuccess);
  glDeleteTextures(1, &input);
  auto& pair = FXBaseTestPeer::StabInput(static_cast<FXBase&>(*fx));
  const std::vector<Rgba> t = ReadTexture(pair.Current().texture, hw, hh);
  auto at = [&](int x, int y) { return t[static_cast<size_t>(y) * hw + x]; };
  EXPECT_NEAR(at(10, 10)[0], 100 / 255.0f, 1e-3);
  EXPECT_NEAR(at(w - 1, 10)[0], 200 / 255.0f, 1e-3);
  EXPECT_NEAR(at(w, 10)[0], 200 / 255.0f, 1e-3);  // the edge repeated once
  EXPECT_NEAR(at(10, h)[0], 100 / 255.0f, 1e-3);
  EXPECT_EQ(at(w + 8, 10)[3], 0.0f);  // beyond: never drawn
  EXPECT_EQ(at(10, h + 8)[3], 0.0f);
  fx->GLRelease();
}

// A copy of the texture's size over a picture that ends on a texel is made
// with texel fetches; it must equal the filtered copy byte for byte, edge and
// held history included.
TEST_F(PassTest, InputStabilisationFetchesWhatItWouldFilter) {
  const int w = 37, h = 19, hw = 64, hh = 32;
  std::vector<Rgba> copies[2];
  for (int fetch = 0; fetch < 2; ++fetch) {
    auto fx = MakeInstance(kViewW, kViewH);
    ASSERT_TRUE(fx);
    Set(*fx, "Scope", 1.0f);
    FXBase& base = static_cast<FXBase&>(*fx);
    if (!fetch) FXBaseTestPeer::Mask(base).stabFetchProgram.Release();
    for (int k = 0; k < 3; ++k) {
      GLuint input = MakeInputTexture(w, h, hw, hh, RandomPicture(w, h, 7 + k));
      ASSERT_EQ(Frame(*fx, k / 60.0, input, w, h, hw, hh), ffgl::kSuccess);
      glDeleteTextures(1, &input);
    }
    const RenderTarget& copy = FXBaseTestPeer::StabInput(base).Current();
    copies[fetch] = ReadTexture(copy.texture, hw, hh);
    fx->GLRelease();
  }
  for (int y = 0; y <= h; ++y)  // the picture and the texel beyond it
    for (int x = 0; x <= w; ++x)
      ASSERT_EQ(copies[0][static_cast<size_t>(y) * hw + x],
                copies[1][static_cast<size_t>(y) * hw + x])
          << x << "," << y;
}

// A new aspect reallocates the analysis fields at the new height, clears the
// physics fields, restarts the warm-ups and the time step.
TEST_F(PassTest, FieldTargetsFollowTheViewportAspect) {
  auto fx = MakeInstance(kViewW, kViewH);
  ASSERT_TRUE(fx);
  FXBase& base = static_cast<FXBase&>(*fx);
  GLuint input = MakeInputTexture(32, 32, 32, 32, Uniform(32, 32, {90, 90, 90, 255}));
  ASSERT_EQ(Frame(*fx, 1.0, input, 32, 32, 32, 32), ffgl::kSuccess);
  ASSERT_EQ(Frame(*fx, 1.03, input, 32, 32, 32, 32), ffgl::kSuccess);
  EXPECT_NEAR(FXBaseTestPeer::FrameDt(base), 0.03f, 1e-6);

  ASSERT_TRUE(fx->Resize({0, 0, 1080, 1920}));
  MakeHostTarget(54, 96);
  ASSERT_EQ(Frame(*fx, 1.06, input, 32, 32, 32, 32), ffgl::kSuccess);
  EXPECT_EQ(FXBaseTestPeer::FieldH(base), 853);
  EXPECT_EQ(FXBaseTestPeer::MaskField(base).Current().height, 853);
  EXPECT_FLOAT_EQ(FXBaseTestPeer::FrameDt(base), 1.0f / 60.0f);
  EXPECT_EQ(FXBaseTestPeer::FieldStabWarm(base), 1);  // set to 2, one pass ran
  // The older target of each pair is still clear; the one written by the
  // first warm-up pass holds zero motion, velocity and displacement (the
  // channels after `zeroChannels` carry this frame's signal).
  const std::pair<TargetPair*, int> pairs[] = {{&FXBaseTestPeer::PhysField(base), 4},
                                               {&FXBaseTestPeer::PhysVelField(base), 2},
                                               {&FXBaseTestPeer::MotionField(base), 2}};
  for (auto [pair, zeroChannels] : pairs) {
    for (int k = 0; k < 2; ++k) {
      const RenderTarget& t = pair->targets[k];
      ASSERT_EQ(t.height, 853);
      const int n = k == pair->index ? zeroChannels : 4;
      const auto texels = ReadTexture(t.texture, t.width, t.height);
      for (size_t i : {size_t{0}, texels.size() / 2, texels.size() - 1})
        for (int c = 0; c < n; ++c) EXPECT_EQ(texels[i][c], 0.0f);
    }
  }
  const RenderTarget& inertia = FXBaseTestPeer::InertiaField(base);
  ASSERT_TRUE(inertia.Exists());
  for (const Rgba& t : ReadTexture(inertia.texture, inertia.width, inertia.height))
    ASSERT_EQ(t, (Rgba{0, 0, 0, 0}));  // cleared: nothing reads undefined storage
  glDeleteTextures(1, &input);
  fx->GLRelease();
}

// Hosts often hand a texture larger than the picture; whatever fills the rest
// must not reach the mask or the output, at any render scale and with the
// stabilised copy in between.
TEST_F(PassTest, PaddingOfTheHostTextureNeverShows) {
  struct Case {
    float renderScale, motionMode;
  } const cases[] = {{1, 0}, {1, 1}, {3, 0}, {3, 1}, {2, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "Render_Scale " << c.renderScale << " Motion_Mode " << c.motionMode);
    auto fx = MakeInstance(kViewW, kViewH);
    ASSERT_TRUE(fx);
    FXBase& base = static_cast<FXBase&>(*fx);
    Set(*fx, "Scope", 1.0f);
    Set(*fx, "Background", 0.0f);
    Set(*fx, "Render_Scale", c.renderScale);
    Set(*fx, "Motion_Mode", c.motionMode);
    // A transparent picture of 40 x 20 in a 64 x 32 texture padded with opaque magenta.
    GLuint input = MakeInputTexture(40, 20, 64, 32, Uniform(40, 20, {0, 0, 0, 0}));
    for (int k = 0; k < 3; ++k)
      ASSERT_EQ(Frame(*fx, k / 60.0, input, 40, 20, 64, 32), ffgl::kSuccess);
    float maxMask = 0.0f, maxAlpha = 0.0f;
    for (const Rgba& t :
         ReadTexture(FXBaseTestPeer::MaskField(base).Current().texture, kFieldW, kFieldH))
      maxMask = std::max({maxMask, t[0], t[3]});
    for (const Rgba& t : ReadTexture(hostTex_, hostW_, hostH_)) maxAlpha = std::max(maxAlpha, t[3]);
    EXPECT_LT(maxMask, 1e-3f);
    EXPECT_EQ(maxAlpha, 0.0f);
    glDeleteTextures(1, &input);
    fx->GLRelease();
  }
}

TEST_F(PassTest, FrameWithoutInputChangesNothing) {
  auto fx = MakeInstance(kViewW, kViewH);
  ASSERT_TRUE(fx);
  glClearColor(0.25f, 0.5f, 0.75f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  ffgl::TextureStruct missing{16, 16, 16, 16, 0};
  ffgl::TextureStruct* none = nullptr;
  ffgl::TextureStruct* zeroHandle = &missing;
  const ffgl::ProcessOpenGLStruct frames[] = {
      {0, nullptr, hostFbo_}, {1, &none, hostFbo_}, {1, &zeroHandle, hostFbo_}};
  for (const auto& f : frames) EXPECT_EQ(fx->ProcessFrame(&f), ffgl::kFail);
  EXPECT_EQ(fx->ProcessFrame(nullptr), ffgl::kFail);
  EXPECT_EQ(fx->Frame(), 0);
  const auto host = ReadTexture(hostTex_, hostW_, hostH_);
  EXPECT_NEAR(host[0][0], 0.25f, 1e-2);
  EXPECT_NEAR(host[host.size() - 1][2], 0.75f, 1e-2);
  fx->GLRelease();
}

TEST_F(PassTest, RenderTargetAllocation) {
  RenderTarget t;
  ASSERT_TRUE(t.Allocate(32, 16, GL_RGBA16F));
  const GLuint fbo = t.framebuffer, tex = t.texture;
  EXPECT_FALSE(t.Allocate(8, 8, GL_RGBA8));  // already holds a framebuffer
  EXPECT_EQ(t.framebuffer, fbo);
  EXPECT_EQ(t.width, 32);
  GLint format = 0, minFilter = 0, wrapS = 0;
  glBindTexture(GL_TEXTURE_2D, tex);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
  glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &minFilter);
  glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &wrapS);
  glBindTexture(GL_TEXTURE_2D, 0);
  EXPECT_EQ(format, GL_RGBA16F);
  EXPECT_EQ(minFilter, GL_LINEAR);
  EXPECT_EQ(wrapS, GL_CLAMP_TO_EDGE);
  t.Release();
  EXPECT_FALSE(t.Exists());
  EXPECT_EQ(t.width, 0);
  EXPECT_FALSE(glIsTexture(tex));
  t.Release();  // safe twice
  // A size the GL cannot hold leaves the target released.
  GLint maxSize = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
  EXPECT_FALSE(t.Allocate(maxSize * 2, 4, GL_RGBA8));
  EXPECT_FALSE(t.Exists());
  EXPECT_EQ(t.width, 0);
}

TEST_F(PassTest, SharedTargetsPerContextAndSize) {
  const int before = SharedTargetCount();
  SharedTarget* a = nullptr;
  SharedTarget* b = nullptr;
  ASSERT_TRUE(AcquireShared(a, 128, 72));
  ASSERT_TRUE(AcquireShared(b, 128, 72));
  EXPECT_EQ(a, b);
  EXPECT_EQ(a->refCount, 2);
  EXPECT_EQ(SharedTargetCount(), before + 1);
  ASSERT_TRUE(AcquireShared(b, 96, 54));
  EXPECT_NE(a, b);
  EXPECT_EQ(a->refCount, 1);
  EXPECT_EQ(SharedTargetCount(), before + 2);

  // Another context gets its own record of the same size.
  std::string err;
  auto other = hostkit::CreateHeadlessContext(&err);
  ASSERT_TRUE(other) << err;
  SharedTarget* c = nullptr;
  ASSERT_TRUE(AcquireShared(c, 128, 72));
  EXPECT_NE(c, a);
  EXPECT_EQ(SharedTargetCount(), before + 3);
  ReleaseShared(c);
  EXPECT_EQ(c, nullptr);
  other.reset();
  ASSERT_TRUE(context_->MakeCurrent());

  const GLuint tex = a->target.texture;
  ReleaseShared(a);
  ReleaseShared(b);
  EXPECT_EQ(SharedTargetCount(), before);
  EXPECT_FALSE(glIsTexture(tex));
}

// Two instances on one context compile nothing twice and share the scaled
// output; either can go without breaking the other.
TEST_F(PassTest, InstancesShareProgramsAndScratchTargets) {
  const size_t programsBefore = ProgramCacheSize();
  const int sharedBefore = SharedTargetCount();
  auto first = MakeInstance(kViewW, kViewH);
  ASSERT_TRUE(first);
  const size_t compiled = ProgramCompileCount();
  auto second = MakeInstance(kViewW, kViewH);
  ASSERT_TRUE(second);
  EXPECT_EQ(ProgramCompileCount(), compiled);

  for (Plugin* p : {first.get(), second.get()}) Set(*p, "Render_Scale", 3.0f);  // 50%
  GLuint input = MakeInputTexture(32, 32, 32, 32, Uniform(32, 32, {200, 100, 50, 255}));
  ASSERT_EQ(Frame(*first, 0.0, input, 32, 32, 32, 32), ffgl::kSuccess);
  ASSERT_EQ(Frame(*second, 0.0, input, 32, 32, 32, 32), ffgl::kSuccess);
  SharedTarget* scaled = FXBaseTestPeer::ScaledTarget(static_cast<FXBase&>(*first));
  ASSERT_NE(scaled, nullptr);
  EXPECT_EQ(scaled, FXBaseTestPeer::ScaledTarget(static_cast<FXBase&>(*second)));
  EXPECT_EQ(scaled->width, 80);
  EXPECT_EQ(scaled->height, 45);
  EXPECT_EQ(scaled->refCount, 2);

  first->GLRelease();
  first.reset();
  EXPECT_EQ(scaled->refCount, 1);
  glClearColor(0, 0, 0, 0);
  glBindFramebuffer(GL_FRAMEBUFFER, hostFbo_);
  glClear(GL_COLOR_BUFFER_BIT);
  ASSERT_EQ(Frame(*second, 0.1, input, 32, 32, 32, 32), ffgl::kSuccess);
  const auto out = ReadTexture(hostTex_, hostW_, hostH_);
  EXPECT_GT(out[45 * hostW_ + 80][3], 0.99f);  // the survivor still draws

  second->GLRelease();
  second.reset();
  EXPECT_EQ(ProgramCacheSize(), programsBefore);
  EXPECT_EQ(SharedTargetCount(), sharedBefore);
  glDeleteTextures(1, &input);
}

class BrokenEffect : public FXBase {
 public:
  BrokenEffect() { SetEffectShader("void main() { fragColor = undeclaredThing; }", 1, 0, 2); }
};

TEST_F(PassTest, CompileErrorsAreReportedAndLeaveNothing) {
  const size_t programsBefore = ProgramCacheSize();
  BrokenEffect fx;
  testing::internal::CaptureStdout();
  EXPECT_FALSE(fx.GLSetup({0, 0, 64, 64}));
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.rfind("Fragment Shader error: ", 0), 0u) << out;
  EXPECT_EQ(ProgramCacheSize(), programsBefore);
}

}  // namespace
}  // namespace qel
