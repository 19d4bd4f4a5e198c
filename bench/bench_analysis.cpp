// GPU time of the motion, physics and inertia passes alone, measured with
// timer queries around each pass, at several output sizes. These passes work
// on the 480-wide analysis field, so their cost follows the field (480 x 270
// at 16:9, 480 x 300 at 16:10), not the output.
//
// BM_MainPass: the main pass alone in several feature states, as process CPU
// time per draw (glFinish after each) and as a multiple of one textured copy
// of the input drawn interleaved with it ("x_copy"). The 320x180 rows are for
// counting instructions, which the machine's load does not change:
//
//   build/bench/qel_bench_passes
//   build/bench/qel_bench_passes --benchmark_filter='MainPass/.*/1080'
//   LP_NUM_THREADS=0 valgrind --tool=callgrind --toggle-collect='*MainPassOnce*'
//     --toggle-collect='*CopyOnce*' build/bench/qel_bench_passes
//     --benchmark_filter='MainPass/1/180' --benchmark_min_time=0
//   callgrind_annotate --inclusive=yes callgrind.out.* | grep Once
#include <GL/glew.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <ctime>
#include <memory>
#include <string>

#include "effects/vantrel.h"
#include "framework/fx_base.h"
#include "hostkit/gl_context.h"
#include "hostkit/host_gl.h"
#include "hostkit/synthetic_input.h"
#include "draw/pass.h"
#include "platform/platform.h"

namespace qel {

// Reaches the passes of one instance (the tests have their own).
struct FXBaseTestPeer {
  static void Motion(FXBase& b, const FrameValues& f) { b.MotionFieldPass(f); }
  static void Physics(FXBase& b, const FrameValues& f) { b.PhysicsPasses(f, 1.0f); }
  static void Inertia(FXBase& b, const FrameValues& f) { b.InertiaLowPass(f); }
  static void Reveal(FXBase& b, const FrameValues& f) { b.MotionRevealPass(f); }
  static GLuint StabTexture(FXBase& b) { return b.mask.stabInput.Current().texture; }
  static void Main(FXBase& b, const FrameValues& f, bool general) {
    b.output.specialise = !general;
    b.MainPass(f, FXBase::MainTarget::Host);
  }
  // One textured copy of `texture` into the bound framebuffer (the blit program).
  static bool Copy(FXBase& b, GLuint texture) {
    if (!b.EnsureBlitProgram()) return false;
    ScopedProgram bound(b.output.blitProgram.Handle());
    ScopedTextures src(b.output.blitProgram, {{"src", texture}});
    b.FullScreenQuad().Draw();
    return true;
  }
};

}  // namespace qel

namespace {

using qel::FXBaseTestPeer;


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

double ProcessCpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// One main pass and one copy, each to its end (glFinish), not inlined so that
// callgrind can count them alone.
__attribute__((noinline)) void MainPassOnce(qel::FXBase& fx, const qel::FrameValues& f,
                                            bool general) {
  FXBaseTestPeer::Main(fx, f, general);
  glFinish();
}
__attribute__((noinline)) bool CopyOnce(qel::FXBase& fx, GLuint texture) {
  const bool ok = FXBaseTestPeer::Copy(fx, texture);
  glFinish();
  return ok;
}

// args: feature state (0 default with the general program, 1 default, 2 Scope
// Person, 3 Motion Mode on, 4 Studio 3D 1, 5 Volume 3D 1, 6 Inertia 0), height
// (16:9)
void BM_MainPass(benchmark::State& state) {
  const int h = static_cast<int>(state.range(1)), w = h * 16 / 9;
  const int feature = static_cast<int>(state.range(0));
  static const struct {
    const char* label;
    const char* param;
    float value;
  } kFeatures[] = {{"general program, default", nullptr, 0.0f},
                   {"default", nullptr, 0.0f},
                   {"Scope Person", "Scope", 1.0f},
                   {"Motion Mode on", "Motion_Mode", 1.0f},
                   {"Studio 3D 1", "Studio_3D", 1.0f},
                   {"Volume 3D 1", "Volume_3D", 1.0f},
                   {"Inertia 0", "Inertia", 0.0f}};
  const auto& feat = kFeatures[std::min(feature, 6)];
  qel::KELD_Vantrel fx;
  for (uint32_t i = 0; i < fx.Params().Count(); ++i) {
    fx.SetFloatParam(i, fx.Params()[i].defaultValue);
    if (feat.param && fx.Params()[i].name == feat.param) fx.SetFloatParam(i, feat.value);
  }
  const ffgl::ViewportStruct vp{0, 0, static_cast<uint32_t>(w), static_cast<uint32_t>(h)};
  hostkit::InputTexture input;
  hostkit::HostTarget target;
  if (!fx.GLSetup(vp) || !input.Create(w, h, w, h) || !target.Create(w, h)) {
    state.SkipWithError("set-up failed");
    return;
  }
  ffgl::TextureStruct record = input.Record();
  ffgl::TextureStruct* inputs[1] = {&record};
  const ffgl::ProcessOpenGLStruct frame{1, inputs, target.Framebuffer()};
  glBindFramebuffer(GL_FRAMEBUFFER, target.Framebuffer());
  glViewport(0, 0, w, h);
  // A few whole frames of a walking figure: fields, motion and the
  // specialised program settle.
  for (int k = 0; k < 4; ++k) {
    if (!input.Upload(hostkit::SyntheticFrame(10 + 2 * k, w, h))) break;
    fx.SetHostTime(1.0 + k / 30.0);
    fx.ProcessFrame(&frame);
  }

  qel::FrameValues f;
  f.fieldH = qel::FieldHeight(w, h);
  f.hostDrawFbo = f.hostReadFbo = target.Framebuffer();
  f.hostViewport[2] = f.renderW = w;
  f.hostViewport[3] = f.renderH = h;
  f.inputTex = f.hostInputTex = input.Handle();
  f.inputHardwareW = w;
  f.inputHardwareH = h;
  f.bigOutput = qel::IsBigOutput(true, w, h);
  CopyOnce(fx, input.Handle());  // the copy program is built here
  double mainMs = 0.0, copyMs = 0.0;
  for (auto _ : state) {
    double t0 = ProcessCpuMs();
    if (!CopyOnce(fx, input.Handle())) {
      state.SkipWithError("no copy program");
      break;
    }
    copyMs += ProcessCpuMs() - t0;
    t0 = ProcessCpuMs();
    MainPassOnce(fx, f, feature == 0);
    mainMs += ProcessCpuMs() - t0;
  }
  state.SetLabel(feat.label);
  state.counters["main_cpu_ms"] = benchmark::Counter(mainMs, benchmark::Counter::kAvgIterations);
  state.counters["copy_cpu_ms"] = benchmark::Counter(copyMs, benchmark::Counter::kAvgIterations);
  state.counters["x_copy"] = copyMs > 0.0 ? mainMs / copyMs : 0.0;
  fx.GLRelease();
  input.Destroy();
  target.Destroy();
}

BENCHMARK(BM_MainPass)
    ->ArgsProduct({benchmark::CreateDenseRange(0, 6, 1), {1080, 180}})
    ->ArgNames({"", ""})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(1.0);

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
