// GPU time of the motion, physics and inertia passes alone, measured with
// timer queries around each pass, at several output sizes. These passes work
// on the 480-wide analysis field, so their cost follows the field (480 x 270
// at 16:9, 480 x 300 at 16:10), not the output.
//
//   build/bench/qel_bench_passes
#include <GL/glew.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>

#include "effects/vantrel.h"
#include "framework/fx_base.h"
#include "hostkit/gl_context.h"
#include "hostkit/host_gl.h"
#include "hostkit/synthetic_input.h"
#include "platform/platform.h"

namespace qel {

// Reaches the passes of one instance (the tests have their own).
struct FXBaseTestPeer {
  static void Motion(FXBase& b, const FrameValues& f) { b.MotionFieldPass(f); }
  static void Physics(FXBase& b, const FrameValues& f) { b.PhysicsPasses(f, 1.0f); }
  static void Inertia(FXBase& b, const FrameValues& f) { b.InertiaLowPass(f); }
  static void Reveal(FXBase& b, const FrameValues& f) { b.MotionRevealPass(f); }
  static GLuint StabTexture(FXBase& b) { return b.mask.stabInput.Current().texture; }
};

}  // namespace qel

namespace {

using qel::FXBaseTestPeer;

std::unique_ptr<hostkit::GlContext> gContext;

// args: output width, height, pass (0 motion field, 1 physics, 2 inertia low-pass,
// 3 reveal at the input's size)
void BM_AnalysisPass(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  const int pass = static_cast<int>(state.range(2));
  qel::KELD_Vantrel fx;
  for (uint32_t i = 0; i < fx.Params().Count(); ++i)
    fx.SetFloatParam(i, fx.Params()[i].defaultValue);
  const ffgl::ViewportStruct vp{0, 0, static_cast<uint32_t>(w), static_cast<uint32_t>(h)};
  hostkit::InputTexture input;
  hostkit::HostTarget target;
  if (!fx.GLSetup(vp) || !input.Create(w, h, w, h) ||
      !input.Upload(hostkit::SyntheticFrame(10, w, h)) || !target.Create(64, 64)) {
    state.SkipWithError("set-up failed");
    return;
  }
  // One whole frame (viewport clipped to a small framebuffer) allocates the
  // fields and, with the reveal on, the stabilised input and the reveal mask.
  for (uint32_t i = 0; i < fx.Params().Count(); ++i)
    if (fx.Params()[i].name == "Motion_Mode") fx.SetFloatParam(i, 1.0f);
  ffgl::TextureStruct record = input.Record();
  ffgl::TextureStruct* inputs[1] = {&record};
  const ffgl::ProcessOpenGLStruct frame{1, inputs, target.Framebuffer()};
  glBindFramebuffer(GL_FRAMEBUFFER, target.Framebuffer());
  glViewport(0, 0, w, h);
  fx.SetHostTime(0.0);
  fx.ProcessFrame(&frame);

  qel::FrameValues f;
  f.fieldH = qel::FieldHeight(w, h);
  f.hostDrawFbo = f.hostReadFbo = target.Framebuffer();
  f.hostViewport[2] = w;
  f.hostViewport[3] = h;
  f.inputTex = input.Handle();
  GLuint query = 0;
  glGenQueries(1, &query);
  double gpuMs = 0;
  for (auto _ : state) {
    glBeginQuery(GL_TIME_ELAPSED, query);
    switch (pass) {
      case 0:
        FXBaseTestPeer::Motion(fx, f);
        break;
      case 1:
        FXBaseTestPeer::Physics(fx, f);
        break;
      case 2:
        FXBaseTestPeer::Inertia(fx, f);
        break;
      default:
        FXBaseTestPeer::Reveal(fx, f);
        break;
    }
    glEndQuery(GL_TIME_ELAPSED);
    GLuint64 ns = 0;
    glGetQueryObjectui64v(query, GL_QUERY_RESULT, &ns);
    gpuMs += ns * 1e-6;
  }
  glDeleteQueries(1, &query);
  static const char* kNames[] = {"motion field", "physics (gradients, solve, 2 stores)",
                                 "inertia low-pass", "reveal (change, counts)"};
  state.SetLabel(kNames[std::min(pass, 3)]);
  state.counters["gpu_ms"] = benchmark::Counter(gpuMs, benchmark::Counter::kAvgIterations);
  state.counters["field_h"] = f.fieldH;
  fx.GLRelease();
  input.Destroy();
  target.Destroy();
}

void Sizes(benchmark::internal::Benchmark* b) {
  for (int pass : {0, 1, 2, 3}) {
    b->Args({1280, 720, pass});
    b->Args({2560, 1600, pass});
    b->Args({3840, 2160, pass});
  }
}

BENCHMARK(BM_AnalysisPass)
    ->Apply(Sizes)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(0.5);

}  // namespace

int main(int argc, char** argv) {
  std::string error;
  gContext = hostkit::CreateHeadlessContext(&error);
  if (!gContext || !qel::platform::InitGlew()) {
    std::fprintf(stderr, "no GL context: %s\n", error.c_str());
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  gContext.reset();
  return 0;
}
