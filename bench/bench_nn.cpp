// The person network alone (nn/: 57 fragment passes at 256 x 256 and below)
// as process CPU time per frame on the GL driver (glFinish each frame), and
// as a multiple of one 1080p pass-through copy drawn interleaved with it in
// the same run ("x_copy"). Also the textures the runner holds.
//
//   LIBGL_ALWAYS_SOFTWARE=1 GALLIUM_DRIVER=llvmpipe build/bench/qel_bench_nn
//   build/bench/qel_bench_nn --benchmark_filter='PersonNet/input_h:256'
//
// The machine's load moves the CPU time by +-10 %; x_copy moves less.
// Instructions, which the load does not change, with the rasteriser on the
// calling thread (NetOnce runs twice: the warm-up frame and one iteration;
// about 8 minutes, most of it compiling under valgrind):
//   LP_NUM_THREADS=0 valgrind --tool=callgrind --collect-atstart=no
//     --toggle-collect='*NetOnce*' build/bench/qel_bench_nn
//     --benchmark_filter='input_h:256' --benchmark_min_time=0
#include <GL/glew.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "draw/pass.h"
#include "draw_text.h"
#include "hostkit/gl_context.h"
#include "nn/runner.h"
#include "nn_bench_text.h"
#include "platform/platform.h"

namespace {


double ProcessCpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

GLuint MakeInput(int w, int h) {
  std::vector<unsigned char> rgba(static_cast<size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      unsigned char* p = &rgba[(static_cast<size_t>(y) * w + x) * 4];
      p[0] = static_cast<unsigned char>(x * 255 / w);
      p[1] = static_cast<unsigned char>(y * 255 / h);
      p[2] = static_cast<unsigned char>((x ^ y) & 255);
      p[3] = 255;
    }
  GLuint tex = 0;
  glGenTextures(1, &tex);
  glBindTexture(GL_TEXTURE_2D, tex);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glBindTexture(GL_TEXTURE_2D, 0);
  return tex;
}

__attribute__((noinline)) GLuint NetOnce(qel::nn::PersonNet& net, const qel::FrameValues& f,
                                         GLuint input, int w, int h) {
  const GLuint out = net.Run(f, input, w, h);
  glFinish();
  return out;
}

__attribute__((noinline)) void CopyOnce(const qel::FrameValues& f, const qel::RenderTarget& target,
                                        qel::Program& copy, const qel::Quad& quad, GLuint input) {
  qel::DrawPass(f, target, copy, quad, {{"src", input}}, [] {});
  glFinish();
}

// args: input height (16:9 except 256, which is 256 x 256)
void BM_PersonNet(benchmark::State& state) {
  const int h = static_cast<int>(state.range(0)), w = h == 256 ? 256 : h * 16 / 9;
  qel::nn::PersonNet net;
  qel::nn::RunnerOptions options;
  options.wait = true;
  qel::Quad quad;
  qel::Program copy;
  qel::RenderTarget copyTarget;
  const GLuint input = MakeInput(w, h), copyInput = MakeInput(1920, 1080);
  if (!net.Create(options) || !net.Ready() || !quad.Create() ||
      !copy.Compile(qel::embedded::quad_vs, qel::embedded::nn_bench_copy_fs) ||
      !copyTarget.Allocate(1920, 1080, GL_RGBA8)) {
    state.SkipWithError("set-up failed");
    return;
  }
  qel::FrameValues f;
  NetOnce(net, f, input, w, h);
  CopyOnce(f, copyTarget, copy, quad, copyInput);
  double netMs = 0.0, copyMs = 0.0;
  for (auto _ : state) {
    double t0 = ProcessCpuMs();
    CopyOnce(f, copyTarget, copy, quad, copyInput);
    copyMs += ProcessCpuMs() - t0;
    t0 = ProcessCpuMs();
    if (NetOnce(net, f, input, w, h) == 0) {
      state.SkipWithError("the network did not run");
      break;
    }
    netMs += ProcessCpuMs() - t0;
  }
  state.counters["nn_cpu_ms"] = benchmark::Counter(netMs, benchmark::Counter::kAvgIterations);
  state.counters["copy1080_cpu_ms"] = benchmark::Counter(copyMs, benchmark::Counter::kAvgIterations);
  state.counters["x_copy"] = copyMs > 0.0 ? netMs / copyMs : 0.0;
  state.counters["texture_MB"] = static_cast<double>(net.runner().TextureBytes()) / (1024.0 * 1024.0);
  state.counters["passes"] = net.runner().PassCount();
  net.Release();
  copy.Release();
  copyTarget.Release();
  quad.Release();
  glDeleteTextures(1, &input);
  glDeleteTextures(1, &copyInput);
}

BENCHMARK(BM_PersonNet)
    ->Arg(256)
    ->Arg(1080)
    ->Arg(2160)
    ->ArgNames({"input_h"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);

}  // namespace
