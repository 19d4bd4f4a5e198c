// GL calls that read back from the driver, per frame. A host whose GL runs on
// a driver thread waits for that thread at each of them, so a steady frame
// (same input, same sizes, same viewport and framebuffer) makes no error
// check, no object test and no texture size read, and only a few state reads.
#include <algorithm>
#include <cstdlib>

#include "gl_query_count.h"
#include "host_support.h"

namespace qeltest {
namespace {

// Enough for the host viewport and the fixed-function switches a host may
// leave on that change the passes' output.
constexpr int kMostReadsPerSteadyFrame = 4;

class QueryCountTest : public HostTest {
 protected:
  // One frame of `record` into the bound host framebuffer, the GL state
  // checked afterwards; returns the frame's result and fills `counts` with
  // the plugin's read-backs during it.
  uint32_t CountedFrame(void* instance, const ffgl::ProcessOpenGLStruct& frame, double time,
                        GlQueryCounts* counts) {
    EXPECT_EQ(SetTime(instance, time), ffgl::kSuccess);
    return Checked("counted frame", [&] {
      StartCountingGlQueries();
      const uint32_t r = P().CallRecord(ffgl::kProcessOpenGL, &frame, instance);
      *counts = StopCountingGlQueries();
      return r;
    });
  }
};

TEST_F(QueryCountTest, SteadyFramesMakeNoErrorChecksOrObjectTestsAndFewStateReads) {
  // Each case switches on other passes: the default frame, stabilisation and
  // debris with the scaled target, and everything with the host's switches.
  const struct {
    const char* name;
    std::vector<std::pair<uint32_t, float>> settings;
    bool hostSwitches;  // scissor, stencil and sRGB writes left on by the host
  } kCases[] = {
      {"default", {}, false},
      {"person, debris, 50%",
       {{kScope, kPerson}, {kDebris, 1}, {kMaterial, 2}, {kRenderScale, kScale50}},
       false},
      {"motion and 3D, host switches on",
       {{kMotionMode, 1}, {kMotion, 0.7f}, {kStudio3D, 1}, {kVolume3D, 1}},
       true},
  };
  UploadFigure(0);
  ffgl::TextureStruct record = InputTex().Record();
  ffgl::TextureStruct* inputs[1] = {&record};
  const ffgl::ProcessOpenGLStruct frame{1, inputs, Target().Framebuffer()};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    void* instance = Instantiate();
    ASSERT_NE(instance, nullptr);
    SetAll(instance, c.settings);
    if (c.hostSwitches) {
      BindHost();
      glEnable(GL_SCISSOR_TEST);
      glScissor(0, 0, kW, kH);
      glEnable(GL_STENCIL_TEST);
      glEnable(GL_FRAMEBUFFER_SRGB);
    }
    GlQueryCounts counts;
    // The first frames compile, allocate and check the input.
    for (int i = 0; i < 3; ++i) ASSERT_EQ(CountedFrame(instance, frame, 1.0 + i / 60.0, &counts), ffgl::kSuccess);
    for (int i = 3; i < 6; ++i) {
      ASSERT_EQ(CountedFrame(instance, frame, 1.0 + i / 60.0, &counts), ffgl::kSuccess);
      std::printf("[ %s ] steady frame %d: %d read-backs (%s)\n", c.name, i, counts.Total(),
                  counts.Describe().c_str());
      for (const char* never : {"glGetError", "glIsTexture", "glGetTexLevelParameteriv",
                                "glIsQuery", "glCheckFramebufferStatus", "glFinish",
                                "glReadPixels"})
        EXPECT_EQ(counts.Of(never), 0) << never << " in a steady frame: " << counts.Describe();
      EXPECT_LE(counts.Total(), kMostReadsPerSteadyFrame) << counts.Describe();
    }
    if (c.hostSwitches) {
      EXPECT_TRUE(glIsEnabled(GL_SCISSOR_TEST));
      EXPECT_TRUE(glIsEnabled(GL_STENCIL_TEST));
      EXPECT_TRUE(glIsEnabled(GL_FRAMEBUFFER_SRGB));
      glDisable(GL_SCISSOR_TEST);
      glDisable(GL_STENCIL_TEST);
      glDisable(GL_FRAMEBUFFER_SRGB);
    }
    EXPECT_EQ(FirstInvalidPremultiplied(Output()), "");
    EXPECT_EQ(Destroy(instance), ffgl::kSuccess);
  }
}

TEST_F(QueryCountTest, ARecordNamingAnotherTextureOrSizeIsCheckedAgain) {
  void* instance = Instantiate();
  ASSERT_NE(instance, nullptr);
  UploadFigure(0);
  const ffgl::TextureStruct good = InputTex().Record();  // 160 x 90 in 256 x 128
  GLuint deleted = 0;
  glGenTextures(1, &deleted);
  glDeleteTextures(1, &deleted);
  const struct {
    const char* name;
    ffgl::TextureStruct record;
  } kCases[] = {
      {"deleted texture name", {160, 90, 256, 128, deleted}},
      {"declared larger than the texture", {160, 90, 512, 256, good.handle}},
  };
  GlQueryCounts counts;
  double t = 1.0;
  auto run = [&](ffgl::TextureStruct record) {
    ffgl::TextureStruct* inputs[1] = {&record};
    const ffgl::ProcessOpenGLStruct frame{1, inputs, Target().Framebuffer()};
    return CountedFrame(instance, frame, t += 1.0 / 60.0, &counts);
  };
  for (int i = 0; i < 2; ++i) ASSERT_EQ(run(good), ffgl::kSuccess);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run(c.record), ffgl::kFail);  // no GL error left either (Checked)
    EXPECT_GE(counts.Of("glIsTexture"), 1) << counts.Describe();
    // The record that matched before is still known to match.
    EXPECT_EQ(run(good), ffgl::kSuccess);
    EXPECT_EQ(counts.Of("glIsTexture"), 0) << counts.Describe();
  }
}

// A host framebuffer with a depth-stencil buffer, or an sRGB colour buffer,
// and the host's depth test, stencil test or sRGB writes left on so that they
// would spoil the picture: the frame draws the picture of a plain framebuffer
// and leaves the switch on.
TEST_F(QueryCountTest, SwitchesActingOnTheHostFramebufferAreOffForTheFrame) {
  UploadFigure(5);
  ffgl::TextureStruct record = InputTex().Record();
  ffgl::TextureStruct* inputs[1] = {&record};
  struct Case {
    const char* name;
    GLenum format;
    bool depthStencil;
    GLenum cap;
    void (*set)();    // the host's state before each frame
    void (*reset)();  // back to the default after it
  };
  const Case kPlain{"plain", GL_RGBA8, false, 0, [] {}, [] {}};
  const Case kCases[] = {
      {"depth test failing everything", GL_RGBA8, true, GL_DEPTH_TEST,
       [] { glEnable(GL_DEPTH_TEST), glDepthFunc(GL_NEVER); },
       [] { glDisable(GL_DEPTH_TEST), glDepthFunc(GL_LESS); }},
      {"stencil test failing everything", GL_RGBA8, true, GL_STENCIL_TEST,
       [] { glEnable(GL_STENCIL_TEST), glStencilFunc(GL_NEVER, 0, 0xFF); },
       [] { glDisable(GL_STENCIL_TEST), glStencilFunc(GL_ALWAYS, 0, 0xFF); }},
      {"sRGB writes", GL_SRGB8_ALPHA8, false, GL_FRAMEBUFFER_SRGB,
       [] { glEnable(GL_FRAMEBUFFER_SRGB); }, [] { glDisable(GL_FRAMEBUFFER_SRGB); }},
  };
  auto draw = [&](const Case& c) {
    hostkit::HostTarget target;
    EXPECT_TRUE(target.Create(kW, kH, c.format));
    GLuint depthStencil = 0;
    if (c.depthStencil) {
      glGenRenderbuffers(1, &depthStencil);
      glBindRenderbuffer(GL_RENDERBUFFER, depthStencil);
      glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, kW, kH);
      glBindRenderbuffer(GL_RENDERBUFFER, 0);
      target.Bind();
      glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER,
                                depthStencil);
      glClear(GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    }
    void* instance = Instantiate();
    EXPECT_NE(instance, nullptr);
    const ffgl::ProcessOpenGLStruct frame{1, inputs, target.Framebuffer()};
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(SetTime(instance, 2.0 + i / 30.0), ffgl::kSuccess);
      target.Bind();
      glViewport(0, 0, kW, kH);
      c.set();
      EXPECT_EQ(P().CallRecord(ffgl::kProcessOpenGL, &frame, instance), ffgl::kSuccess);
      if (c.cap) {
        EXPECT_TRUE(glIsEnabled(c.cap)) << "the host's switch was left off";
      }
      EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
      c.reset();
    }
    EXPECT_EQ(Destroy(instance), ffgl::kSuccess);
    const hostkit::Picture picture = target.Read();
    target.Destroy();
    glDeleteRenderbuffers(1, &depthStencil);
    return picture;
  };
  const hostkit::Picture expected = draw(kPlain);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const hostkit::Picture got = draw(c);
    int worst = 0;
    for (size_t k = 0; k < got.rgba.size(); ++k)
      worst = std::max(worst, std::abs(got.rgba[k] - expected.rgba[k]));
    EXPECT_LE(worst, 1);
  }
}

}  // namespace
}  // namespace qeltest
