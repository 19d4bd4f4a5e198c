// What the frame path asks of the GL once it runs: no uniform-location
// look-ups after the first frame of a program and no waits on the GPU.
// The entry points are GLEW's process-wide pointers, so wrapping them counts
// the calls the effect makes.
#include <cstdlib>
#include <set>

#include "diagnostics/perf_log.h"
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

class SteadyFrameTest : public PassTest {
 protected:
  // Runs a first frame after `settings`, then three more with the GL entry
  // points above counted; returns the calls counted and the programs
  // compiled during them.
  template <typename Settings>
  std::pair<int, size_t> CallsOfSteadyFrames(Plugin& fx, Settings&& settings);
  double t_ = 0.0;  // host time, running on across calls
};

template <typename Settings>
std::pair<int, size_t> SteadyFrameTest::CallsOfSteadyFrames(Plugin& fx, Settings&& settings) {
  GLuint input = MakeInputTexture(32, 32, 32, 32,
                                  std::vector<std::array<uint8_t, 4>>(32 * 32, {90, 40, 20, 255}));
  auto run = [&]() {
    const uint32_t result = Frame(fx, t_, input, 32, 32, 32, 32);
    t_ += 1 / 60.0;
    return result;
  };
  settings();
  EXPECT_EQ(run(), ffgl::kSuccess);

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
  const size_t compiled = ProgramCompileCount();
  for (int k = 1; k <= 3; ++k) {
    Set(fx, "Hue", 0.1f * k);
    EXPECT_EQ(run(), ffgl::kSuccess);
  }
  const int calls = gCalls;
  __glewGetUniformLocation = gRealGetUniformLocation;
  __glewClientWaitSync = waitSync;
  __glewGetQueryObjectui64v = query64;
  __glewGetQueryObjectuiv = query;
  __glewMapBufferRange = map;
  glDeleteTextures(1, &input);
  return {calls, ProgramCompileCount() - compiled};
}

TEST_F(SteadyFrameTest, QueryNothing) {
  auto fx = MakeInstance(160, 90);
  ASSERT_TRUE(fx);
  // Every switch that adds a pass or a binding is on for the first frame.
  const auto [calls, compiled] = CallsOfSteadyFrames(*fx, [&] {
    Set(*fx, "Scope", 1.0f);
    Set(*fx, "Render_Scale", 3.0f);
  });
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(compiled, 0u);
  fx->GLRelease();
}

// The motion reveal at a reduced render scale, then a big output at full
// scale, where the inertia low-pass runs.
TEST_F(SteadyFrameTest, RevealAndBigOutputFramesQueryNothing) {
  auto fx = MakeInstance(160, 90);
  ASSERT_TRUE(fx);
  Set(*fx, "Scope", 1.0f);
  Set(*fx, "Motion_Mode", 1.0f);
  struct Phase {
    const char* name;
    float renderScale;
    int viewW, viewH;  // host viewport (drawing beyond the framebuffer is clipped)
  } const phases[] = {{"50% with reveal", 3.0f, 160, 90}, {"big output", 1.0f, 2560, 1600}};
  for (const Phase& phase : phases) {
    SCOPED_TRACE(phase.name);
    const auto [calls, compiled] = CallsOfSteadyFrames(*fx, [&] {
      Set(*fx, "Render_Scale", phase.renderScale);
      hostW_ = phase.viewW;
      hostH_ = phase.viewH;
    });
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(compiled, 0u);
  }
  EXPECT_TRUE(FXBaseTestPeer::Motion(static_cast<FXBase&>(*fx)).revealField.BothExist());
  fx->GLRelease();
}

TEST_F(SteadyFrameTest, DebrisFramesQueryNothing) {
  auto fx = MakeInstance(160, 90);
  ASSERT_TRUE(fx);
  const auto [calls, compiled] = CallsOfSteadyFrames(*fx, [&] {
    Set(*fx, "Scope", 1.0f);
    Set(*fx, "Debris", 1.0f);
    Set(*fx, "Material", 9.0f);
  });
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(compiled, 0u);
  EXPECT_EQ(FXBaseTestPeer::Debris(static_cast<FXBase&>(*fx)).debrisFrame, 4);  // debris ran
  fx->GLRelease();
}

// With the performance log on, the frame asks whether timestamp results are
// available and reads only those that are: a read of a result not reported
// available would wait for the GPU.
std::set<GLuint> gAvailable;
int gWaits = 0, gReads = 0, gPolls = 0;
PFNGLGETQUERYOBJECTIVPROC gRealQueryIv = nullptr;
PFNGLGETQUERYOBJECTUI64VPROC gRealQuery64 = nullptr;

void GLAPIENTRY PollingGetQueryObjectiv(GLuint id, GLenum pname, GLint* v) {
  gRealQueryIv(id, pname, v);
  if (pname != GL_QUERY_RESULT_AVAILABLE) {
    ++gWaits;
    return;
  }
  ++gPolls;
  if (*v) gAvailable.insert(id);
}
void GLAPIENTRY ReadingGetQueryObjectui64v(GLuint id, GLenum pname, GLuint64* v) {
  ++gReads;
  // The start stamp of a pair is read with its end stamp, once the end is in.
  if (pname != GL_QUERY_RESULT || (!gAvailable.count(id) && !gAvailable.count(id + 1))) ++gWaits;
  gRealQuery64(id, pname, v);
}

double gClockNow = 100.0;
double TestClock() { return gClockNow; }

TEST_F(PassTest, SteadyFramesWithThePerformanceLogNeverWaitForTheGpu) {
  setenv("FX_PERF", "1", 1);
  perflog::SetClockForTesting(&TestClock);
  perflog::ForgetSwitchForTesting();
  auto fx = MakeInstance(160, 90);
  ASSERT_TRUE(fx);
  GLuint input = MakeInputTexture(32, 32, 32, 32,
                                  std::vector<std::array<uint8_t, 4>>(32 * 32, {90, 40, 20, 255}));
  gRealQueryIv = __glewGetQueryObjectiv;
  gRealQuery64 = __glewGetQueryObjectui64v;
  const auto waitSync = __glewClientWaitSync;
  __glewGetQueryObjectiv = PollingGetQueryObjectiv;
  __glewGetQueryObjectui64v = ReadingGetQueryObjectui64v;
  __glewClientWaitSync = CountingClientWaitSync;
  gCalls = gWaits = gReads = gPolls = 0;
  // 4 s of frames (no line is due), with a flush now and then so some
  // results come in while others are still in flight.
  for (int k = 0; k < 40; ++k) {
    gClockNow = 100.0 + k * 0.1;
    ASSERT_EQ(Frame(*fx, k * 0.1, input, 32, 32, 32, 32), ffgl::kSuccess);
    if (k % 8 == 7) glFinish();
  }
  __glewGetQueryObjectiv = gRealQueryIv;
  __glewGetQueryObjectui64v = gRealQuery64;
  __glewClientWaitSync = waitSync;
  perflog::SetClockForTesting(nullptr);
  unsetenv("FX_PERF");
  perflog::ForgetSwitchForTesting();

  auto& base = static_cast<FXBase&>(*fx);
  EXPECT_TRUE(FXBaseTestPeer::PerfLog(base).enabled);
  EXPECT_GT(gPolls, 0);
  EXPECT_GT(gReads, 0) << "no finished timing was ever collected";
  EXPECT_GT(FXBaseTestPeer::PerfLog(base).samples, 0);
  EXPECT_EQ(gWaits, 0);
  EXPECT_EQ(gCalls, 0);
  glDeleteTextures(1, &input);
  fx->GLRelease();
}

}  // namespace
}  // namespace qel
