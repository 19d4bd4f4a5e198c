/*
 * Shared GL fixture for the pass tests. SetUpTestSuite creates one headless context per process
 * and later suites reuse it; a global test environment releases it at exit. MakeInstance builds an
 * effect instance and a host framebuffer of the viewport size, and Frame hands the input texture
 * and that framebuffer to ProcessFrame. The free helpers upload RGBA8 inputs and read any texture
 * back as floats.
 */
#include "pass_fixture.h"

#include "effects/vantrel.h"
#include "gl/shader_probe.h"
#include "platform/platform.h"

namespace qel {

std::unique_ptr<hostkit::GlContext> PassTest::context_;

std::vector<Rgba> ReadTexture(GLuint texture, int w, int h) {
  std::vector<Rgba> out(static_cast<size_t>(w) * h);
  glBindTexture(GL_TEXTURE_2D, texture);
  // w and h must be the texture's level-0 size, because glGetTexImage writes the whole level into
  // a buffer sized from them.
  glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_FLOAT, out.data());
  glBindTexture(GL_TEXTURE_2D, 0);
  return out;
}

GLuint MakeInputTexture(int w, int h, int hw, int hh,
                        const std::vector<std::array<uint8_t, 4>>& px) {
  GLuint t = 0;
  glGenTextures(1, &t);
  glBindTexture(GL_TEXTURE_2D, t);
  // Texels inside the hw x hh texture but outside the w x h picture stay opaque magenta; px holds
  // only the picture and is copied row by row with stride hw.
  std::vector<std::array<uint8_t, 4>> full(static_cast<size_t>(hw) * hh, {255, 0, 255, 255});
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) full[static_cast<size_t>(y) * hw + x] = px[static_cast<size_t>(y) * w + x];
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, hw, hh, 0, GL_RGBA, GL_UNSIGNED_BYTE, full.data());
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glBindTexture(GL_TEXTURE_2D, 0);
  return t;
}

namespace {
// Before the process exits the contexts are destroyed and the display
// terminated, so that no driver thread is still compiling into the driver's
// exit handlers.
class ContextsEnd : public testing::Environment {
 public:
  // The pass context and the probe context are released before the headless display is terminated.
  void TearDown() override {
    PassTest::ReleaseContext();
    shader_probe::ReleaseProbeContext();
    hostkit::ReleaseHeadlessDisplay();
  }
};
[[maybe_unused]] testing::Environment* const kContextsEnd =
    testing::AddGlobalTestEnvironment(new ContextsEnd);
}  // namespace

void PassTest::ReleaseContext() { context_.reset(); }

void PassTest::SetUpTestSuite() {
  // Only the first suite creates the context; the context_ check makes later suites skip creation.
  if (!context_) {
    std::string err;
    context_ = hostkit::CreateHeadlessContext(&err);
    ASSERT_TRUE(context_) << err;
  }
}

void PassTest::SetUp() {
  ASSERT_TRUE(context_);
  ASSERT_TRUE(platform::InitGlew());
}

void PassTest::TearDown() {
  if (hostFbo_) glDeleteFramebuffers(1, &hostFbo_);
  if (hostTex_) glDeleteTextures(1, &hostTex_);
  hostFbo_ = hostTex_ = 0;
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

void PassTest::MakeHostTarget(int w, int h) {
  // Deletes any earlier host target first, so a second MakeInstance in one test does not leak it,
  // and leaves framebuffer 0 bound.
  TearDown();
  glGenTextures(1, &hostTex_);
  glBindTexture(GL_TEXTURE_2D, hostTex_);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  glBindTexture(GL_TEXTURE_2D, 0);
  glGenFramebuffers(1, &hostFbo_);
  glBindFramebuffer(GL_FRAMEBUFFER, hostFbo_);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, hostTex_, 0);
  glViewport(0, 0, w, h);
  hostW_ = w;
  hostH_ = h;
}

std::unique_ptr<Plugin> PassTest::MakeInstance(int w, int h) {
  auto p = std::make_unique<KELD_Vantrel>();
  for (uint32_t i = 0; i < p->Params().Count(); ++i) p->SetFloatParam(i, p->Params()[i].defaultValue);
  const ffgl::ViewportStruct vp{0, 0, static_cast<uint32_t>(w), static_cast<uint32_t>(h)};
  if (!p->GLSetup(vp)) return nullptr;
  // The host target is made only after GLSetup succeeds; on failure the caller gets nullptr and no
  // host framebuffer.
  MakeHostTarget(w, h);
  return p;
}

void PassTest::Set(Plugin& p, const char* name, float value) {
  for (uint32_t i = 0; i < p.Params().Count(); ++i) {
    if (p.Params()[i].name == name) {
      ASSERT_TRUE(p.SetFloatParam(i, value)) << name;
      return;
    }
  }
  FAIL() << "no parameter " << name;
}

uint32_t PassTest::Frame(Plugin& p, double time, GLuint input, int w, int h, int hw, int hh) {
  p.SetHostTime(time);
  ffgl::TextureStruct t{static_cast<uint32_t>(w), static_cast<uint32_t>(h),
                        static_cast<uint32_t>(hw), static_cast<uint32_t>(hh), input};
  ffgl::TextureStruct* tp = &t;
  // The frame carries one input texture and names hostFbo_ as the output; binding it and resetting
  // the viewport gives every frame the same starting state, whatever the previous frame left
  // bound.
  ffgl::ProcessOpenGLStruct frame{1, &tp, hostFbo_};
  glBindFramebuffer(GL_FRAMEBUFFER, hostFbo_);
  glViewport(0, 0, hostW_, hostH_);
  return p.ProcessFrame(&frame);
}

}  // namespace qel
