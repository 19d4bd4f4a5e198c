// The cost of the matte's camera-motion passes (MatteCamera::Run) per frame at
// analysis sizes, beside the matte's own analysis (RunMatteAnalysis) at the
// same size in the same run, so that the ratio holds on a busy machine:
// wall time per frame to its end (glFinish after each) and the GPU time the
// timer queries give.
//
//   build/bench/qel_bench_camera
//   build/bench/qel_bench_camera --benchmark_filter='Camera/320'
#include <GL/glew.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <ctime>
#include <vector>

#include "matte/matte_camera.h"
#include "matte/matte_model.h"
#include "draw/render_target.h"

namespace {

// A smooth picture that moves a little every frame.
std::vector<float> Picture(int w, int h, float shift) {
  std::vector<float> px(static_cast<size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      float* p = &px[(static_cast<size_t>(y) * w + x) * 4];
      const float u = static_cast<float>(x) + shift, v = static_cast<float>(y);
      const float l = 0.5f + 0.2f * std::sin(0.11f * u + 0.07f * v) + 0.1f * std::sin(0.031f * u - 0.05f * v);
      p[0] = l;
      p[1] = 0.9f * l;
      p[2] = 0.8f * l;
      p[3] = 1.0f;
    }
  return px;
}

void Upload(GLuint texture, int w, int h, const std::vector<float>& px) {
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_RGBA, GL_FLOAT, px.data());
  glBindTexture(GL_TEXTURE_2D, 0);
}

double ProcessCpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// Times `frame` per iteration: wall time (the benchmark's, glFinish inside),
// GPU time (timer queries) and the CPU time of every thread of the process
// (llvmpipe's rasteriser threads too: on a busy machine the figure that
// waiting does not inflate) as counters, after a few frames untimed.
template <typename Frame>
void TimeFrames(benchmark::State& state, Frame&& frame) {
  // llvmpipe compiles a program's code for its first draws: not timed.
  for (int i = 0; i < 4; ++i) frame();
  glFinish();
  GLuint query = 0;
  glGenQueries(1, &query);
  double gpuMs = 0;
  const double cpu0 = ProcessCpuMs();
  for (auto _ : state) {
    glBeginQuery(GL_TIME_ELAPSED, query);
    frame();
    glEndQuery(GL_TIME_ELAPSED);
    glFinish();
    GLuint64 ns = 0;
    glGetQueryObjectui64v(query, GL_QUERY_RESULT, &ns);
    gpuMs += static_cast<double>(ns) * 1e-6;
  }
  const double cpuMs = ProcessCpuMs() - cpu0;
  glDeleteQueries(1, &query);
  state.counters["gpu_ms"] = benchmark::Counter(gpuMs, benchmark::Counter::kAvgIterations);
  state.counters["all_cpu_ms"] = benchmark::Counter(cpuMs, benchmark::Counter::kAvgIterations);
}

// args: analysis width, height
void BM_Camera(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  qel::Quad quad;
  qel::MatteCamera cam;
  qel::RenderTarget small, background, matte;
  if (!quad.Create() || !cam.CompilePrograms() || !cam.EnsureTargets(w, h) ||
      !small.Allocate(w, h, GL_RGBA16F) || !background.Allocate(w, h, GL_RGBA32F) ||
      !matte.Allocate(w, h, GL_RGBA8)) {
    state.SkipWithError("set-up failed");
    return;
  }
  Upload(background.texture, w, h, Picture(w, h, 0.0f));
  qel::ClearTarget(matte);
  qel::FrameValues f;
  qel::MatteCameraInputs in;
  in.small = small.texture;
  in.background = background.texture;
  in.matte = matte.texture;
  // Two pictures in turn: a camera that shakes by half a texel.
  const std::vector<float> a = Picture(w, h, 0.0f), b = Picture(w, h, 0.5f);
  int n = 0;
  TimeFrames(state, [&] {
    Upload(small.texture, w, h, (n++ & 1) != 0 ? b : a);
    cam.Run(f, quad, in);
  });
  state.SetLabel("camera passes (with one upload of the analysis picture)");
  cam.Release();
  small.Release();
  background.Release();
  matte.Release();
  quad.Release();
}

// The matte's analysis at the same size, from an input of 4 x its size,
// without the person network: the budget the camera passes add to.
void BM_MatteAnalysis(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  qel::Quad quad;
  qel::MatteModel m;
  qel::RenderTarget input;
  if (!quad.Create() || !m.CompilePrograms() || !m.EnsureTargets(w, h) ||
      !input.Allocate(4 * w, 4 * h, GL_RGBA8)) {
    state.SkipWithError("set-up failed");
    return;
  }
  qel::FrameValues f;
  qel::MatteFrame frame{};
  frame.f = &f;
  frame.quad = &quad;
  frame.input = input.texture;
  frame.picture[0] = 4 * w;
  frame.picture[1] = 4 * h;
  frame.learn = true;
  frame.settings = qel::MatteSettingsFor(0.5f, 0.5f, 0.5f, 0.5f, 1.0f / 60.0f);
  const std::vector<float> a = Picture(4 * w, 4 * h, 0.0f), b = Picture(4 * w, 4 * h, 2.0f);
  int n = 0;
  TimeFrames(state, [&] {
    Upload(input.texture, 4 * w, 4 * h, (n++ & 1) != 0 ? b : a);
    qel::RunMatteAnalysis(m, frame);
    frame.learn = false;
  });
  state.SetLabel("matte analysis (with one upload of a 4x input)");
  m.Release();
  input.Release();
  quad.Release();
}

// An upload of the analysis picture alone: what the camera's row includes
// besides its passes.
void BM_UploadOnly(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  qel::RenderTarget small;
  if (!small.Allocate(w, h, GL_RGBA16F)) {
    state.SkipWithError("set-up failed");
    return;
  }
  const std::vector<float> a = Picture(w, h, 0.0f);
  TimeFrames(state, [&] { Upload(small.texture, w, h, a); });
  small.Release();
}

}  // namespace

BENCHMARK(BM_Camera)->Args({320, 180})->Args({160, 90})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_UploadOnly)->Args({320, 180})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MatteAnalysis)->Args({320, 180})->Unit(benchmark::kMillisecond)->UseRealTime();
