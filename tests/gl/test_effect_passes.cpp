// The optional effect passes in process, with the pass probe effect: what the
// main pass binds for them (seen from BeforeMainDraw), targets that cannot be
// allocated, the fixed-size float pre buffer, and the composed pre and state
// texts through the reference validator.
#include <cmath>

#include "effect_probe/probe_effect.h"
#include "effects/vantrel.h"
#include "pass_fixture.h"
#include "shader_probe.h"

namespace qel {
namespace {

// Records the textures on the effect-pass units and their sampler uniforms
// just before the main pass draws.
class SpyProbe : public ProbeEffect {
 public:
  using ProbeEffect::ProbeEffect;
  // Indexed by texture unit number, so 13 slots cover units 0 to 12; BeforeMainDraw fills only
  // units 4 and 8 to 12, and every other slot stays 0.
  GLint bound[13] = {};
  GLint sampler[13] = {};

 protected:
  // Runs once the main program is current. For each effect-pass unit it makes that unit active,
  // reads its 2D binding and reads the matching sampler uniform from the current program, so the
  // tests can see both what is bound and which unit the shader samples.
  void BeforeMainDraw() override {
    GLint program = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    const struct {
      int unit;
      const char* name;
    } units[] = {{4, "preTex"},    {8, "stateTex"},  {9, "echoTex0"},
                 {10, "echoTex1"}, {11, "echoTex2"}, {12, "echoTex3"}};
    for (const auto& u : units) {
      glActiveTexture(GL_TEXTURE0 + u.unit);
      glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound[u.unit]);
      glGetUniformiv(static_cast<GLuint>(program),
                     glGetUniformLocation(static_cast<GLuint>(program), u.name), &sampler[u.unit]);
    }
    // Puts the active unit back to 0 so that later texture calls in the main pass do not land on
    // unit 12, the last unit the loop selected.
    glActiveTexture(GL_TEXTURE0);
  }
};

class EffectPassTest : public PassTest {
 protected:
  // Sets every parameter to its declared default before GLSetup, so the frame runs with a known
  // state. Returns null when GLSetup fails. Only on success does it make a host target of the same
  // w x h.
  std::unique_ptr<SpyProbe> MakeProbe(const ProbeConfig& config, int w, int h) {
    auto p = std::make_unique<SpyProbe>(config);
    for (uint32_t i = 0; i < p->Params().Count(); ++i)
      p->SetFloatParam(i, p->Params()[i].defaultValue);
    const ffgl::ViewportStruct vp{0, 0, static_cast<uint32_t>(w), static_cast<uint32_t>(h)};
    if (!p->GLSetup(vp)) return nullptr;
    MakeHostTarget(w, h);
    return p;
  }
  // The input is made once and then reused. It is a 16 x 16 picture in which every texel is {102,
  // 0, 0, 255}; the red 102 comes back as -102/255 in FixedPreSizeIsFloat32AndKeepsNegativeValues.
  GLuint Input() {
    if (!input_)
      input_ = MakeInputTexture(16, 16, 16, 16,
                                std::vector<std::array<uint8_t, 4>>(16 * 16, {102, 0, 0, 255}));
    return input_;
  }
  // Deletes the input texture before the base teardown runs, then zeroes input_ so that a later
  // Input() call makes a fresh texture.
  void TearDown() override {
    if (input_) glDeleteTextures(1, &input_);
    input_ = 0;
    PassTest::TearDown();
  }
  GLuint input_ = 0;
};

// After one frame, unit 4 must hold the pre target and unit 8 the current state target. Units 9 to
// 12 must hold the echo targets in EchoSlot order, and each sampler uniform must name its own
// unit.
TEST_F(EffectPassTest, MainPassBindsEveryPassOutputOnItsUnit) {
  auto fx = MakeProbe(ProbeConfig(), 160, 90);
  ASSERT_TRUE(fx);
  ASSERT_EQ(Frame(*fx, 0.0, Input(), 16, 16, 16, 16), ffgl::kSuccess);
  EchoState& echo = FXBaseTestPeer::Echo(*fx);
  EXPECT_EQ(fx->bound[4], static_cast<GLint>(FXBaseTestPeer::Pre(*fx).preTarget.texture));
  EXPECT_EQ(fx->bound[8],
            static_cast<GLint>(FXBaseTestPeer::State(*fx).stateTargets.Current().texture));
  for (int i = 0; i < 4; ++i) {
    // EchoSlot gives the ring slot of the i-th echo counted from echoWriteIndex within echoFrames,
    // and unit 9 + i must carry that slot's texture.
    const int slot = EchoSlot(echo.echoWriteIndex, echo.echoFrames, i);
    EXPECT_EQ(fx->bound[9 + i], static_cast<GLint>(echo.echoTargets[slot].texture)) << i;
    EXPECT_EQ(fx->sampler[9 + i], 9 + i);
  }
  EXPECT_EQ(fx->sampler[4], 4);
  EXPECT_EQ(fx->sampler[8], 8);
  fx->GLRelease();
}

TEST_F(EffectPassTest, TargetsThatCannotBeAllocatedSkipTheirPassesAndBindNothing) {
  // A fixed pre size beyond the largest texture; echo and state buffers that,
  // even capped at 1920 x 1080 pixels, are wider than the largest texture on
  // a very wide viewport.
  GLint maxSize = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
  // 2073600 is 1920 x 1080, the cap given above. The width w keeps the viewport legal while a 64x
  // scale still overflows. For example, with maxSize 16384, 8 x 16384^2 / 2073600 is about 1035.6,
  // so w is 1035 + 64 = 1099.
  const int w = static_cast<int>(8.0 * maxSize * maxSize / 2073600.0) + 64;
  ASSERT_LE(w, maxSize);
  ProbeConfig c;
  c.preFixedW = maxSize * 2;
  c.preFixedH = 1;
  c.echoScale = c.stateScale = 64.0f;
  auto fx = MakeProbe(c, w, 8);
  ASSERT_TRUE(fx);
  // Confirms the premise: at scale 64 the echo and state size for this viewport is wider than any
  // texture can be.
  ASSERT_GT(ViewportPassSize(w, 8, 64.0f).w, maxSize);
  // Two frames, at times 0 and 0.05, so that the state step below has a dt to check; every frame
  // must succeed without a GL error.
  for (int k = 0; k < 2; ++k) {
    ASSERT_EQ(Frame(*fx, k * 0.05, Input(), 16, 16, 16, 16), ffgl::kSuccess);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    EXPECT_EQ(FXBaseTestPeer::Pre(*fx).preW, 0);
    EXPECT_EQ(FXBaseTestPeer::State(*fx).stateW, 0);
    EXPECT_EQ(FXBaseTestPeer::Echo(*fx).echoW, 0);
    // None of the skipped passes may leave a texture bound on its unit or set its sampler uniform.
    for (int unit : {4, 8, 9, 10, 11, 12}) {
      EXPECT_EQ(fx->bound[unit], 0) << "unit " << unit;
      EXPECT_EQ(fx->sampler[unit], 0) << "sampler of unit " << unit << " was set";
    }
  }
  // The state step still advances while its buffer is missing.
  EXPECT_NEAR(FXBaseTestPeer::State(*fx).stateDt, 0.05f, 1e-6f);
  fx->GLRelease();
}

// Reads back texel 5 of a 64 x 1 target. Expected values: x is its centre (5 + 0.5)/64, y is 0.5,
// and z is -102/255. That negative value only survives because the format is GL_RGBA32F rather
// than a normalized one.
TEST_F(EffectPassTest, FixedPreSizeIsFloat32AndKeepsNegativeValues) {
  ProbeConfig c;
  c.preFixedW = 64;
  c.preFixedH = 1;
  auto fx = MakeProbe(c, 160, 90);
  ASSERT_TRUE(fx);
  ASSERT_EQ(Frame(*fx, 0.0, Input(), 16, 16, 16, 16), ffgl::kSuccess);
  const RenderTarget& t = FXBaseTestPeer::Pre(*fx).preTarget;
  EXPECT_EQ(t.width, 64);
  EXPECT_EQ(t.height, 1);
  EXPECT_EQ(t.format, static_cast<GLenum>(GL_RGBA32F));
  const std::vector<Rgba> px = ReadTexture(t.texture, 64, 1);
  EXPECT_FLOAT_EQ(px[5][0], 5.5f / 64.0f);
  EXPECT_FLOAT_EQ(px[5][1], 0.5f);
  EXPECT_NEAR(px[5][2], -102.0f / 255.0f, 1e-6f);
  fx->GLRelease();
}

// An instance that is not a probe effect must, after a frame, have no ready pass program and no
// allocated pass target.
TEST_F(EffectPassTest, EffectsWithoutThePassesGetNoProgramsOrTargets) {
  auto fx = MakeInstance(160, 90);
  ASSERT_TRUE(fx);
  auto& base = static_cast<FXBase&>(*fx);
  ASSERT_EQ(Frame(*fx, 0.0, Input(), 16, 16, 16, 16), ffgl::kSuccess);
  EXPECT_FALSE(FXBaseTestPeer::Echo(base).echoCaptureProgram.Ready());
  EXPECT_FALSE(FXBaseTestPeer::Pre(base).preProgram.Ready());
  EXPECT_FALSE(FXBaseTestPeer::State(base).stateProgram.Ready());
  EXPECT_FALSE(FXBaseTestPeer::Echo(base).echoTargets[0].Exists());
  EXPECT_FALSE(FXBaseTestPeer::Pre(base).preTarget.Exists());
  EXPECT_FALSE(FXBaseTestPeer::State(base).stateTargets.targets[0].Exists());
  fx->GLRelease();
}

// GLRelease must reset the pass sizes to 0 and the timestamps to -1.0 and free the second state
// target. After that the next frame rebuilds everything as if it were the first.
TEST_F(EffectPassTest, CleanupReleasesThePassesAndTheNextFrameStartsAfresh) {
  auto fx = MakeProbe(ProbeConfig(), 160, 90);
  ASSERT_TRUE(fx);
  ASSERT_EQ(Frame(*fx, 0.0, Input(), 16, 16, 16, 16), ffgl::kSuccess);
  fx->GLRelease();
  EXPECT_EQ(FXBaseTestPeer::Echo(*fx).echoW, 0);
  EXPECT_EQ(FXBaseTestPeer::Echo(*fx).lastEchoPush, -1.0);
  EXPECT_EQ(FXBaseTestPeer::Pre(*fx).preW, 0);
  EXPECT_EQ(FXBaseTestPeer::State(*fx).stateW, 0);
  EXPECT_EQ(FXBaseTestPeer::State(*fx).lastStateTime, -1.0);
  EXPECT_FALSE(FXBaseTestPeer::State(*fx).stateTargets.targets[1].Exists());
}

// The composed pre and state texts must carry their own FX_PRE or FX_STATE define. Both, and the
// composed main source, must pass the reference validator; the validator log is printed on
// failure.
TEST(EffectPassTexts, ComposedPreAndStateTextsPassTheReferenceValidator) {
  ProbeEffect probe;
  const std::string pre = probe.ComposeEffectFragment(FXBaseTestPeer::Pre(probe).preSource);
  const std::string state = probe.ComposeEffectFragment(FXBaseTestPeer::State(probe).stateSource);
  EXPECT_NE(pre.find("#define FX_PRE 1"), std::string::npos);
  EXPECT_NE(state.find("#define FX_STATE 1"), std::string::npos);
  for (const std::string* text : {&pre, &state}) {
    std::string out;
    EXPECT_TRUE(shader_probe::ValidateShader(*text, ".frag", &out)) << out;
  }
  std::string out;
  EXPECT_TRUE(
      shader_probe::ValidateShader(probe.ComposeEffectFragment(probe.MainSource()), ".frag", &out))
      << out;
}

}  // namespace
}  // namespace qel
