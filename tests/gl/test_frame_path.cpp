// What the frame path asks of the GL once it runs: no uniform-location
// look-ups after the first frame of a program and no waits on the GPU.
// The entry points are GLEW's process-wide pointers, so wrapping them counts
// the calls the effect makes.
#include "host/program.h"
#include "pass_fixture.h"

namespace qel {
namespace {

int gCalls = 0;
PFNGLGETUNIFORMLOCATIONPROC gRealGetUniformLocation = nullptr;

GLint GLAPIENTRY CountingGetUniformLocation(GLuint program, const GLchar* name) {
  ++gCalls;
  return gRealGetUniformLocation(program, name);
}
GLenum GLAPIENTRY CountingClientWaitSync(GLsync, GLbitfield, GLuint64) {
  ++gCalls;
  return GL_ALREADY_SIGNALED;
}
void GLAPIENTRY CountingGetQueryObjectui64v(GLuint, GLenum, GLuint64* v) {
  ++gCalls;
  *v = 0;
}
void GLAPIENTRY CountingGetQueryObjectuiv(GLuint, GLenum, GLuint* v) {
  ++gCalls;
  *v = 0;
}
void* GLAPIENTRY CountingMapBufferRange(GLenum, GLintptr, GLsizeiptr, GLbitfield) {
  ++gCalls;
  return nullptr;
}

TEST_F(PassTest, SteadyFramesQueryNothing) {
  auto fx = MakeInstance(160, 90);
  ASSERT_TRUE(fx);
  GLuint input = MakeInputTexture(32, 32, 32, 32,
                                  std::vector<std::array<uint8_t, 4>>(32 * 32, {90, 40, 20, 255}));
  auto frame = [&](double t) { return Frame(*fx, t, input, 32, 32, 32, 32); };
  // Every switch that adds a pass or a binding is on for the first frame of
  // each phase: a reduced render scale with the motion reveal, then a big
  // output at full scale, where the inertia low-pass runs.
  struct Phase {
    const char* name;
    float renderScale;
    int viewW, viewH;  // host viewport (drawing beyond the framebuffer is clipped)
  } const phases[] = {{"50% with reveal", 3.0f, 160, 90}, {"big output", 1.0f, 2560, 1600}};
  Set(*fx, "Scope", 1.0f);
  Set(*fx, "Motion_Mode", 1.0f);
  double t = 0.0;
  for (const Phase& phase : phases) {
    SCOPED_TRACE(phase.name);
    Set(*fx, "Render_Scale", phase.renderScale);
    hostW_ = phase.viewW;
    hostH_ = phase.viewH;
    ASSERT_EQ(frame(t), ffgl::kSuccess);
    t += 1 / 60.0;

    gRealGetUniformLocation = __glewGetUniformLocation;
    const auto waitSync = __glewClientWaitSync;
    const auto query64 = __glewGetQueryObjectui64v;
    const auto query = __glewGetQueryObjectuiv;
    const auto map = __glewMapBufferRange;
    __glewGetUniformLocation = CountingGetUniformLocation;
    __glewClientWaitSync = CountingClientWaitSync;
    __glewGetQueryObjectui64v = CountingGetQueryObjectui64v;
    __glewGetQueryObjectuiv = CountingGetQueryObjectuiv;
    __glewMapBufferRange = CountingMapBufferRange;
    const size_t compiled = ProgramCompileCount();
    gCalls = 0;
    for (int k = 1; k <= 3; ++k, t += 1 / 60.0) {
      Set(*fx, "Hue", 0.1f * k);
      ASSERT_EQ(frame(t), ffgl::kSuccess);
    }
    const int calls = gCalls;
    __glewGetUniformLocation = gRealGetUniformLocation;
    __glewClientWaitSync = waitSync;
    __glewGetQueryObjectui64v = query64;
    __glewGetQueryObjectuiv = query;
    __glewMapBufferRange = map;
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(ProgramCompileCount(), compiled);
  }
  EXPECT_TRUE(FXBaseTestPeer::Motion(static_cast<FXBase&>(*fx)).revealField.BothExist());

  glDeleteTextures(1, &input);
  fx->GLRelease();
}

}  // namespace
}  // namespace qel
