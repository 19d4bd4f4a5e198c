// Frame time of the effect against the pass-through floor on the same host
// bridge, at several output sizes, with glFinish after every frame so the GPU
// work is counted. Both plugins run in the same process and the same run;
// compare them by ratio, not by absolute time (these machines are noisy).
//
//   build/bench/qel_bench --benchmark_filter=720
#include <GL/glew.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <initializer_list>
#include <memory>
#include <string>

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
};

// Option or range values for named parameters; a negative value keeps the default.
struct ParamValue {
  const char* name;
  double value;
};

bool Prepare(Setup& s, const char* path, int w, int h, std::initializer_list<ParamValue> values,
             std::string* error) {
  s.plugin = hostkit::Plugin::Load(path, error);
  if (!s.plugin) return false;
  const ffgl::ViewportStruct vp{0, 0, static_cast<uint32_t>(w), static_cast<uint32_t>(h)};
  s.instance = s.plugin->Instantiate(vp);
  if (!s.instance) {
    *error = "instantiate failed";
    return false;
  }
  for (const auto& p : s.plugin->DescribeParameters()) {
    for (const ParamValue& v : values) {
      if (p.name == v.name && v.value >= 0)
        s.plugin->SetParameter(s.instance, p.index, float(v.value));
    }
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

// args: width, height, 1 = the effect / 0 = the pass-through, render-scale option,
// Motion_Mode, Inertia x 10 (-1 = default for the last three)
void BM_Frame(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  const bool effect = state.range(2) != 0;
  Setup s;
  std::string error;
  const double inertia = state.range(5) < 0 ? -1.0 : state.range(5) / 10.0;
  if (!Prepare(s, effect ? QEL_PLUGIN_PATH : QEL_PASSTHROUGH_PATH, w, h,
               {{"Render_Scale", double(state.range(3))},
                {"Motion_Mode", double(state.range(4))},
                {"Inertia", inertia}},
               &error)) {
    state.SkipWithError(error.c_str());
    Teardown(s);
    return;
  }
  const ffgl::ViewportStruct vp{0, 0, static_cast<uint32_t>(w), static_cast<uint32_t>(h)};
  double t = 0.0;
  for (int warm = 0; warm < 3; ++warm) {  // targets and lazily built programs
    s.plugin->SetTime(s.instance, t += 1.0 / 60.0);
    hostkit::RunFrame(*s.plugin, s.instance, &s.input, s.target, vp);
  }
  glFinish();
  for (auto _ : state) {
    s.plugin->SetTime(s.instance, t += 1.0 / 60.0);
    if (hostkit::RunFrame(*s.plugin, s.instance, &s.input, s.target, vp) != ffgl::kSuccess) {
      state.SkipWithError("frame failed");
      break;
    }
    glFinish();
  }
  state.SetLabel(effect ? "effect" : "pass-through");
  state.counters["px"] = double(w) * h;
  Teardown(s);
}

void Sizes(benchmark::internal::Benchmark* b) {
  for (int effect : {0, 1}) {
    b->Args({1280, 720, effect, -1, -1, -1});
    b->Args({1920, 1080, effect, -1, -1, -1});
  }
  // Growth with output size under the Auto render scale.
  b->Args({3840, 2160, 1, -1, -1, -1});
  b->Args({7680, 4320, 1, -1, -1, -1});
  // Motion mode on (stabilised input and the reveal at the input's size);
  // Inertia 0 against 1; a big output at Full scale, where the inertia
  // low-pass runs once per frame instead of nine taps per pixel.
  b->Args({1280, 720, 1, -1, 1, -1});
  b->Args({1280, 720, 1, -1, -1, 0});
  b->Args({1280, 720, 1, -1, -1, 10});
  b->Args({2560, 1600, 0, 1, -1, -1});
  b->Args({2560, 1600, 1, 1, -1, 10});
}

BENCHMARK(BM_Frame)->Apply(Sizes)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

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
