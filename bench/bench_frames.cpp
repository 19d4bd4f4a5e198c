// Frame time of the effect against the pass-through floor on the same host
// bridge, at several output sizes, with glFinish after every frame so the GPU
// work is counted. Both plugins run in the same process and the same run;
// compare them by ratio, not by absolute time (these machines are noisy).
//
//   build/bench/qel_bench --benchmark_filter=720
//
// Debris rows (last argument 2) run on a walking figure with the "Person"
// scope so that pieces keep breaking off; compare them with the rows of the
// same walking input without debris (1) and the pass-through (1):
//   build/bench/qel_bench --benchmark_filter='/[12]/real_time'
#include <GL/glew.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "hostkit/gl_context.h"
#include "hostkit/host_gl.h"
#include "hostkit/plugin.h"
#include "hostkit/synthetic_input.h"

namespace {

std::unique_ptr<hostkit::GlContext> gContext;

struct Setup {
  std::unique_ptr<hostkit::Plugin> plugin;
  void* instance = nullptr;
  hostkit::InputTexture input;
  hostkit::HostTarget target;
  std::vector<hostkit::Picture> walk;  // frames of a walking figure, used in turn
};

// Input of a row: a still figure, or a walking figure with the "Person" scope
// and debris off or on.
enum Input { kStill = 0, kWalking = 1, kWalkingDebris = 2 };

void SetParam(Setup& s, const char* name, float value) {
  for (const auto& p : s.plugin->DescribeParameters())
    if (p.name == name) s.plugin->SetParameter(s.instance, p.index, value);
}

bool Prepare(Setup& s, const char* path, int w, int h, int renderScale, Input input,
             std::string* error) {
  s.plugin = hostkit::Plugin::Load(path, error);
  if (!s.plugin) return false;
  const ffgl::ViewportStruct vp{0, 0, static_cast<uint32_t>(w), static_cast<uint32_t>(h)};
  s.instance = s.plugin->Instantiate(vp);
  if (!s.instance) {
    *error = "instantiate failed";
    return false;
  }
  if (renderScale >= 0) SetParam(s, "Render_Scale", float(renderScale));
  if (input != kStill) {
    SetParam(s, "Scope", 1.0f);  // "Person"
    for (int k = 0; k < 8; ++k) s.walk.push_back(hostkit::SyntheticFrame(4 * k, w, h));
  }
  if (input == kWalkingDebris) {
    SetParam(s, "Debris", 1.0f);
    SetParam(s, "Material", 2.0f);  // "Fragment"
  }
  if (!s.input.Create(w, h, w, h) || !s.input.Upload(hostkit::SyntheticFrame(10, w, h)) ||
      !s.target.Create(w, h)) {
    *error = "host GL objects";
    return false;
  }
  return true;
}

void Teardown(Setup& s) {
  if (s.instance) s.plugin->Deinstantiate(s.instance);
  s.input.Destroy();
  s.target.Destroy();
}

// args: width, height, 1 = the effect / 0 = the pass-through, render-scale option (-1 = default),
// input (Input above)
void BM_Frame(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  const bool effect = state.range(2) != 0;
  const auto input = static_cast<Input>(state.range(4));
  Setup s;
  std::string error;
  if (!Prepare(s, effect ? QEL_PLUGIN_PATH : QEL_PASSTHROUGH_PATH, w, h,
               static_cast<int>(state.range(3)), input, &error)) {
    state.SkipWithError(error.c_str());
    Teardown(s);
    return;
  }
  const ffgl::ViewportStruct vp{0, 0, static_cast<uint32_t>(w), static_cast<uint32_t>(h)};
  double t = 0.0;
  size_t next = 0;
  auto nextPicture = [&] {
    if (!s.walk.empty()) s.input.Upload(s.walk[next++ % s.walk.size()]);
  };
  // Targets and lazily built programs; on a walking figure, the analysis
  // settles and pieces spread.
  const int warmFrames = input == kStill ? 3 : 24;
  for (int warm = 0; warm < warmFrames; ++warm) {
    nextPicture();
    s.plugin->SetTime(s.instance, t += 1.0 / 60.0);
    hostkit::RunFrame(*s.plugin, s.instance, &s.input, s.target, vp);
  }
  glFinish();
  for (auto _ : state) {
    nextPicture();
    s.plugin->SetTime(s.instance, t += 1.0 / 60.0);
    if (hostkit::RunFrame(*s.plugin, s.instance, &s.input, s.target, vp) != ffgl::kSuccess) {
      state.SkipWithError("frame failed");
      break;
    }
    glFinish();
  }
  static const char* const kInputs[] = {"", ", walking", ", walking, debris"};
  state.SetLabel(std::string(effect ? "effect" : "pass-through") + kInputs[input]);
  state.counters["px"] = double(w) * h;
  Teardown(s);
}

void Sizes(benchmark::internal::Benchmark* b) {
  for (int effect : {0, 1}) {
    b->Args({1280, 720, effect, -1, kStill});
    b->Args({1920, 1080, effect, -1, kStill});
  }
  // Growth with output size under the Auto render scale.
  b->Args({3840, 2160, 1, -1, kStill});
  b->Args({7680, 4320, 1, -1, kStill});
  // Debris against the same walking input without it and the pass-through.
  for (int size : {720, 1080}) {
    const int w = size == 720 ? 1280 : 1920;
    b->Args({w, size, 0, -1, kWalking});
    b->Args({w, size, 1, -1, kWalking});
    b->Args({w, size, 1, -1, kWalkingDebris});
  }
}

BENCHMARK(BM_Frame)
    ->Apply(Sizes)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()  // llvmpipe draws on its own threads
    ->UseRealTime()
    ->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  std::string error;
  gContext = hostkit::CreateHeadlessContext(&error);
  if (!gContext) {
    std::fprintf(stderr, "no GL context: %s\n", error.c_str());
    return 1;
  }
  std::fprintf(stderr, "GL: %s\n", gContext->Describe().c_str());
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  gContext.reset();
  return 0;
}
