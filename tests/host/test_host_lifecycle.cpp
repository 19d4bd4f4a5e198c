// Instances through their life as hosts drive them: creation, frames, time
// and tempo, parameter changes, resize and destruction, with the GL state
// checked after every call; and the odd things hosts in the wild do.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <cmath>
#include <limits>
#include <thread>

#include "host_support.h"

namespace qeltest {
namespace {

std::atomic<int> gLogCalls{0};
void QEL_FFGL_CALL CountLog(char*) { ++gLogCalls; }

// Every pixel equals `c` ("" when so, else the first that does not).
std::string FirstNotEqual(const hostkit::Picture& p, const uint8_t c[4]) {
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x)
      if (std::memcmp(p.At(x, y), c, 4) != 0)
        return "pixel (" + std::to_string(x) + ", " + std::to_string(y) + ")";
  return "";
}

int MaxDifference(const hostkit::Picture& a, const hostkit::Picture& b) {
  if (a.width != b.width || a.height != b.height) return 256;
  int d = 0;
  for (size_t i = 0; i < a.rgba.size(); ++i) d = std::max(d, std::abs(a.rgba[i] - b.rgba[i]));
  return d;
}

TEST_F(HostTest, LifecycleLeavesTheHostStateAloneAfterEveryCall) {
  gLogCalls = 0;
  P().SetLogCallback(CountLog);
  EXPECT_EQ(Checked("initialise", [&] { return P().Initialise(); }), ffgl::kSuccess);
  // Created for a preview size, then driven at another output size.
  void* instance = Instantiate(320, 180);
  ASSERT_NE(instance, nullptr);
  EXPECT_EQ(Checked("host info", [&] { return P().SetHostInfo(instance, "qel tests", "1"); }), ffgl::kSuccess);
  EXPECT_EQ(Checked("resize", [&] { return P().Resize(instance, Viewport()); }), ffgl::kSuccess);

  // Each stage switches on other passes: stabilisation, reveal, 3D, debris,
  // the scaled target and its blit.
  const std::vector<std::vector<std::pair<uint32_t, float>>> kStages = {
      {},
      {{kScope, kPerson}, {kBackground, 0.5f}},
      {{kMotionMode, 1}, {kMotion, 0.7f}},
      {{kStudio3D, 0.8f}, {kVolume3D, 0.7f}},
      {{kMaterial, kMaterialAuto}, {kDebris, 1.0f}},
      {{kMaterial, 7}, {kRenderScale, kScale50}},
      {{kMaskSource, kLumaSource}, {kRenderScale, kScale75}},
      {{kMaterial, kMaterialNone}, {kInertia, 2.0f}, {kRenderScale, kScaleFull}},
  };
  int frame = 0;
  for (const auto& stage : kStages) {
    SetAll(instance, stage);
    for (int i = 0; i < 3; ++i, ++frame) {
      UploadFigure(frame * 3);
      EXPECT_EQ(Frame(instance, 1.0 + frame / 30.0, std::fmod(frame * 0.13f, 1.0f)), ffgl::kSuccess)
          << "frame " << frame;
    }
  }

  // A new output size: the host resizes, then draws at the new viewport.
  UseTarget(200, 120);
  EXPECT_EQ(Checked("resize", [&] { return P().Resize(instance, Viewport()); }), ffgl::kSuccess);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Frame(instance, 3.0 + i / 30.0, 0.5f), ffgl::kSuccess);
  EXPECT_EQ(Checked("resize without viewport", [&] { return P().CallRecord(ffgl::kResize, nullptr, instance); }),
            ffgl::kFail);
  EXPECT_EQ(Checked("disconnect", [&] { return P().Disconnect(instance); }), ffgl::kSuccess);
  EXPECT_EQ(Frame(instance, 3.2, 0.6f), ffgl::kSuccess);
  EXPECT_EQ(Checked("connect", [&] { return P().Connect(instance); }), ffgl::kSuccess);
  EXPECT_EQ(Frame(instance, 3.3, 0.7f), ffgl::kSuccess);

  EXPECT_EQ(Destroy(instance), ffgl::kSuccess);
  // The pointer is no instance any more.
  EXPECT_EQ(Checked("frame on a destroyed instance", [&] { return P().CallWord(ffgl::kProcessOpenGL, 0, instance); }),
            ffgl::kFail);
  EXPECT_EQ(Checked("destroy twice", [&] { return P().Deinstantiate(instance); }), ffgl::kFail);
  EXPECT_EQ(gLogCalls.load(), 0) << "the plugin wrote through the host's log callback";
  P().SetLogCallback(nullptr);
}

TEST_F(HostTest, InstantiateNeedsAViewportWithArea) {
  const ffgl::ViewportStruct kBad[] = {{0, 0, 0, 90}, {0, 0, 160, 0}, {0, 0, 0, 0}, {10, 10, 0, 0}};
  for (const auto& vp : kBad) {
    const ffgl::FFMixed r = Checked("instantiate", [&] { return P().Call(ffgl::kInstantiateGL, ffgl::MixedPtr(&vp)); });
    EXPECT_TRUE(hostkit::IsFailPointer(r)) << vp.width << "x" << vp.height;
  }
  for (uintptr_t raw : {uintptr_t{0}, uintptr_t{16}}) {
    const ffgl::FFMixed r = Checked("instantiate", [&] {
      return P().Call(ffgl::kInstantiateGL, ffgl::MixedPtr(reinterpret_cast<const void*>(raw)));
    });
    EXPECT_TRUE(hostkit::IsFailPointer(r)) << "viewport pointer " << raw;
  }
}

TEST_F(HostTest, FrameWithoutInputFailsAndLeavesTheFramebufferUntouched) {
  void* instance = Instantiate();
  ASSERT_NE(instance, nullptr);
  ffgl::TextureStruct record = InputTex().Record();
  ffgl::TextureStruct* none[1] = {nullptr};
  ffgl::TextureStruct* one[1] = {&record};
  const ffgl::ProcessOpenGLStruct kFrames[] = {
      {0, one, Target().Framebuffer()},     // count 0
      {1, nullptr, Target().Framebuffer()}, // no list
      {1, none, Target().Framebuffer()},    // null first texture
  };
  const uint8_t sentinel[4] = {64, 128, 191, 255};
  auto check = [&](const ffgl::ProcessOpenGLStruct* frame, const std::string& what) {
    Target().Clear(64 / 255.0f, 128 / 255.0f, 191 / 255.0f, 1.0f);
    EXPECT_EQ(RawFrame(instance, frame), ffgl::kFail) << what;
    EXPECT_EQ(FirstNotEqual(Target().Read(), sentinel), "") << what << " drew into the host framebuffer";
  };
  for (size_t i = 0; i < std::size(kFrames); ++i) check(&kFrames[i], "frame record " + std::to_string(i));
  check(nullptr, "null frame record");
  // The instance is not harmed: the next proper frame draws.
  EXPECT_EQ(Frame(instance, 1.0, 0.0f), ffgl::kSuccess);
  EXPECT_NE(FirstNotEqual(Target().Read(), sentinel), "");
}

TEST_F(HostTest, RetriedFrameWithHostFboZeroDrawsIntoTheBoundFramebuffer) {
  void* instance = Instantiate();
  ASSERT_NE(instance, nullptr);
  UploadFigure(0);
  const ffgl::ProcessOpenGLStruct empty{0, nullptr, Target().Framebuffer()};
  EXPECT_EQ(RawFrame(instance, &empty), ffgl::kFail);
  // The retry names framebuffer 0 while the host's own is bound: the plugin
  // draws into what is bound.
  Target().Clear(0, 0, 0, 0);
  ffgl::TextureStruct record = InputTex().Record();
  ffgl::TextureStruct* inputs[1] = {&record};
  const ffgl::ProcessOpenGLStruct retry{1, inputs, 0};
  EXPECT_EQ(RawFrame(instance, &retry), ffgl::kSuccess);
  const hostkit::Picture out = Output();
  // Default settings cover the whole frame opaquely.
  for (int y = 0; y < out.height; y += 7)
    for (int x = 0; x < out.width; x += 7) ASSERT_EQ(out.At(x, y)[3], 255) << x << ", " << y;

  // With framebuffer 0 really bound (no default framebuffer on this
  // headless context) the frame must not break the context either.
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glViewport(0, 0, kW, kH);
  hostkit::GlStateChecker zero;
  zero.Init();
  zero.Before();
  P().ProcessFrame(instance, retry);
  EXPECT_EQ(hostkit::JoinLines(zero.After()), "") << "frame with framebuffer 0 bound";
  EXPECT_EQ(Frame(instance, 1.1, 0.1f), ffgl::kSuccess);
}

TEST_F(HostTest, TwoInstancesOnOneContext) {
  void* a = Instantiate();
  void* b = Instantiate();
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  ASSERT_NE(a, b);
  Set(a, kHue, 0.1f);
  Set(b, kHue, 0.6f);
  Set(b, kScope, kPerson);
  UploadFigure(5);
  hostkit::Picture outA, outB;
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(Frame(a, 2.0, 0.25f), ffgl::kSuccess);
    outA = Output();
    ASSERT_EQ(Frame(b, 2.0, 0.25f), ffgl::kSuccess);
    outB = Output();
  }
  // Each draws with its own settings.
  EXPECT_GT(std::abs(HueDelta(MeanHue(outA, 0, 0, 12, kH), MeanHue(outB, 70, 40, 90, 50))), 0.3);
  // Destroying one leaves the other's programs and targets working.
  EXPECT_EQ(Destroy(a), ffgl::kSuccess);
  ASSERT_EQ(Frame(b, 2.0, 0.25f), ffgl::kSuccess);
  EXPECT_LE(MaxDifference(Output(), outB), 1);
  EXPECT_EQ(Destroy(b), ffgl::kSuccess);
  // And after both are gone a new one starts from scratch.
  void* c = Instantiate();
  ASSERT_NE(c, nullptr);
  Set(c, kHue, 0.1f);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(Frame(c, 2.0, 0.25f), ffgl::kSuccess);
  EXPECT_LE(MaxDifference(Output(), outA), 1);
}

TEST_F(HostTest, DeinitialiseBeforeInstancesAreDestroyed) {
  void* instance = Instantiate();
  ASSERT_NE(instance, nullptr);
  ASSERT_EQ(Frame(instance, 1.0, 0.0f), ffgl::kSuccess);
  EXPECT_EQ(Checked("deinitialise", [&] { return P().Deinitialise(); }), ffgl::kSuccess);
  // The instance lives on; the description is made again when asked for.
  EXPECT_EQ(Frame(instance, 1.1, 0.1f), ffgl::kSuccess);
  EXPECT_EQ(FirstInvalidPremultiplied(Output()), "");
  EXPECT_EQ(Checked("parameter count", [&] { return P().ParameterCount(); }), uint32_t{kParamCount});
  EXPECT_EQ(Checked("parameter name", [&] { return P().ParameterName(kRenderScale); }).value_or(""), "Render_Scale");
  EXPECT_EQ(Destroy(instance), ffgl::kSuccess);
  EXPECT_EQ(Checked("deinitialise", [&] { return P().Deinitialise(); }), ffgl::kSuccess);
}

TEST_F(HostTest, TempoFromAnotherThread) {
  void* instance = Instantiate();
  ASSERT_NE(instance, nullptr);
  ASSERT_EQ(Frame(instance, 1.0, 0.0f), ffgl::kSuccess);
  uint32_t result = ffgl::kFail;
  Checked("tempo from another thread", [&] {
    std::thread t([&] { result = P().SetTempo(instance, 128.0f, 0.25f); });
    t.join();
    return 0;
  });
  EXPECT_EQ(result, ffgl::kSuccess);
  EXPECT_EQ(Frame(instance, 1.1), ffgl::kSuccess);
}

// Host clocks seen in the wild: no time at all before the first frames,
// uninitialised garbage, non-finite values, milliseconds. Later frames with a
// sane clock must come out as if nothing had happened.
TEST_F(HostTest, OddHostTimesDoNotPoisonLaterFrames) {
  UseTarget(kW, kH, GL_RGBA32F);
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    const char* name;
    std::vector<std::optional<double>> times;  // nullopt: a frame without set-time
  } kCases[] = {
      {"no set-time yet", {std::nullopt, std::nullopt}},
      {"uninitialised garbage", {-6.27e+66, -6.27e+66}},
      {"NaN", {nan, nan, 1.0}},
      {"infinities", {inf, -inf}},
      {"huge", {1e300, 1e18}},
      {"milliseconds", {0.0, 33.3, 66.7, 100.0}},
  };
  UploadFigure(3);
  auto sane = [&](void* instance) {
    for (int i = 0; i < 4; ++i)
      EXPECT_EQ(Frame(instance, 5.0 + i / 30.0, 0.3f + 0.01f * i), ffgl::kSuccess);
    return OutputFloat();
  };
  void* reference = Instantiate();
  ASSERT_NE(reference, nullptr);
  const hostkit::PictureF expected = sane(reference);
  ASSERT_EQ(FirstInvalidFloat(expected), "");
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    void* instance = Instantiate();
    ASSERT_NE(instance, nullptr);
    for (const auto& t : c.times) {
      // A time the plugin cannot use may be refused; the frame must work.
      if (t) Checked("set time", [&] { return P().SetTime(instance, *t); });
      EXPECT_EQ(Frame(instance), ffgl::kSuccess);
      EXPECT_EQ(FirstInvalidFloat(OutputFloat()), "") << "during the odd clock";
    }
    const hostkit::PictureF got = sane(instance);
    EXPECT_EQ(FirstInvalidFloat(got), "");
    float worst = 0;
    for (size_t i = 0; i < got.rgba.size(); ++i)
      worst = std::max(worst, std::fabs(got.rgba[i] - expected.rgba[i]));
    EXPECT_LE(worst, 2.0f / 255.0f) << "later frames differ from a fresh instance's";
    Destroy(instance);
  }
}

// Hosts leave scissor, stencil and sRGB writes enabled: the plugin keeps them
// for the host and its picture does not change.
TEST_F(HostTest, StateTheHostLeftEnabledIsKeptAndDoesNotChangeThePicture) {
  const std::vector<std::pair<uint32_t, float>> settings = {
      {kScope, kPerson}, {kBackground, 1.0f}, {kStudio3D, 1.0f}, {kVolume3D, 1.0f}};
  UploadFigure(7);
  void* clean = Instantiate();
  ASSERT_NE(clean, nullptr);
  SetAll(clean, settings);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(Frame(clean, 2.0 + i / 30.0, 0.5f), ffgl::kSuccess);
  const hostkit::Picture expected = Output();

  void* other = Instantiate();
  ASSERT_NE(other, nullptr);
  SetAll(other, settings);
  BindHost();
  glEnable(GL_SCISSOR_TEST);
  glScissor(0, 0, kW, kH);
  glEnable(GL_STENCIL_TEST);
  glEnable(GL_FRAMEBUFFER_SRGB);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(Frame(other, 2.0 + i / 30.0, 0.5f), ffgl::kSuccess);
  EXPECT_TRUE(glIsEnabled(GL_SCISSOR_TEST));
  glDisable(GL_SCISSOR_TEST);
  glDisable(GL_STENCIL_TEST);
  glDisable(GL_FRAMEBUFFER_SRGB);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  EXPECT_LE(MaxDifference(Output(), expected), 1);
}

}  // namespace
}  // namespace qeltest
