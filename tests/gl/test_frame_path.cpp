// What the frame path asks of the GL once it runs: no uniform-location
// look-ups after the first frame of a program and no waits on the GPU.
// The entry points are GLEW's process-wide pointers, so wrapping them counts
// the calls the effect makes.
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
  // Every switch that adds a pass or a binding is on for the first frame.
  auto frame = [&](double t) { return Frame(*fx, t, input, 32, 32, 32, 32); };
  Set(*fx, "Scope", 1.0f);
  Set(*fx, "Render_Scale", 3.0f);
  ASSERT_EQ(frame(0.0), ffgl::kSuccess);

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
  gCalls = 0;
  for (int k = 1; k <= 3; ++k) {
    Set(*fx, "Hue", 0.1f * k);
    ASSERT_EQ(frame(k / 60.0), ffgl::kSuccess);
  }
  const int calls = gCalls;
  __glewGetUniformLocation = gRealGetUniformLocation;
  __glewClientWaitSync = waitSync;
  __glewGetQueryObjectui64v = query64;
  __glewGetQueryObjectuiv = query;
  __glewMapBufferRange = map;
  EXPECT_EQ(calls, 0);

  glDeleteTextures(1, &input);
  fx->GLRelease();
}

}  // namespace
}  // namespace qel
