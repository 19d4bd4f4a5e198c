// The frei0r path against the effect alone, at 1280x720, in one run:
//   frei0r   f0r_update on the module: frame into GL through a pixel-unpack
//            buffer, premultiply and flip pass, the effect through plugMain,
//            unpremultiply and flip pass, read back through a pixel-pack buffer
//            (the call returns with the frame in host memory);
//   effect   the same effect on the same host bridge with the input already a
//            texture, glFinish per frame (what an FFGL host pays).
// The transfer cost is frei0r - effect; it should stay below effect. The
// frei0r row with Mask auto (first argument 1) adds the matte plugin's frame
// before the effect. With the second argument 1 every frame is a seek (the
// time jumps 10 s back and forth, as when a user scrubs): the module makes
// new plugin instances for it, the cost of a paused frame after a seek.
//
//   build/bench/qel_bench_frei0r --benchmark_repetitions=3
//       --benchmark_enable_random_interleaving=true   (one command line)
#include <GL/glew.h>
#include <benchmark/benchmark.h>
#include <dlfcn.h>
extern "C" {
#include <frei0r.h>
}

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "hostkit/gl_context.h"
#include "hostkit/host_gl.h"
#include "hostkit/plugin.h"
#include "hostkit/synthetic_input.h"

namespace {

std::unique_ptr<hostkit::GlContext> gContext;
constexpr int kW = 1280, kH = 720;

void BM_Frei0rUpdate(benchmark::State& state) {
  void* module = dlopen(QEL_FREI0R_PATH, RTLD_NOW | RTLD_LOCAL);
  auto construct =
      reinterpret_cast<f0r_instance_t (*)(unsigned, unsigned)>(dlsym(module, "f0r_construct"));
  auto destruct = reinterpret_cast<void (*)(f0r_instance_t)>(dlsym(module, "f0r_destruct"));
  auto update = reinterpret_cast<void (*)(f0r_instance_t, double, const uint32_t*, uint32_t*)>(
      dlsym(module, "f0r_update"));
  f0r_instance_t instance = construct ? construct(kW, kH) : nullptr;
  if (!instance || !update || !destruct) {
    state.SkipWithError("frei0r module");
    return;
  }
  auto pluginInfo =
      reinterpret_cast<void (*)(f0r_plugin_info_t*)>(dlsym(module, "f0r_get_plugin_info"));
  auto paramInfo =
      reinterpret_cast<void (*)(f0r_param_info_t*, int)>(dlsym(module, "f0r_get_param_info"));
  auto setParam = reinterpret_cast<void (*)(f0r_instance_t, f0r_param_t, int)>(
      dlsym(module, "f0r_set_param_value"));
  f0r_plugin_info_t info{};
  pluginInfo(&info);
  for (int i = 0; i < info.num_params; ++i) {
    f0r_param_info_t p{};
    paramInfo(&p, i);
    const char* mask = state.range(0) ? "Auto" : "None";  // a frei0r string
    if (std::strcmp(p.name, "Mask") == 0) setParam(instance, &mask, i);
  }
  const hostkit::Picture picture = hostkit::SyntheticFrame(10, kW, kH);
  std::vector<uint32_t> in(size_t(kW) * kH), out(in.size());
  std::memcpy(in.data(), picture.rgba.data(), picture.rgba.size());
  double t = 0;
  for (int warm = 0; warm < 3; ++warm) update(instance, t += 1.0 / 60.0, in.data(), out.data());
  const bool seeking = state.range(1) != 0;
  int n = 0;
  for (auto _ : state) {
    t = seeking ? (++n % 2 ? 20.0 : 10.0) : t + 1.0 / 60.0;
    update(instance, t, in.data(), out.data());
  }
  std::string label = state.range(0) ? "frei0r: upload + matte + effect + read-back"
                                     : "frei0r: upload + effect + read-back";
  state.SetLabel(seeking ? label + ", a seek every frame" : label);
  destruct(instance);
}

void BM_EffectFrame(benchmark::State& state) {
  std::string error;
  auto plugin = hostkit::Plugin::Load(QEL_PLUGIN_PATH, &error);
  const ffgl::ViewportStruct vp{0, 0, kW, kH};
  hostkit::InputTexture input;
  hostkit::HostTarget target;
  void* instance = plugin ? plugin->Instantiate(vp) : nullptr;
  if (!instance || !input.Create(kW, kH, kW, kH) ||
      !input.Upload(hostkit::SyntheticFrame(10, kW, kH)) || !target.Create(kW, kH)) {
    state.SkipWithError("plugin");
    return;
  }
  double t = 0;
  for (int warm = 0; warm < 3; ++warm) {
    plugin->SetTime(instance, t += 1.0 / 60.0);
    hostkit::RunFrame(*plugin, instance, &input, target, vp);
  }
  glFinish();
  for (auto _ : state) {
    plugin->SetTime(instance, t += 1.0 / 60.0);
    hostkit::RunFrame(*plugin, instance, &input, target, vp);
    glFinish();
  }
  state.SetLabel("effect alone");
  plugin->Deinstantiate(instance);
  input.Destroy();
  target.Destroy();
}

BENCHMARK(BM_Frei0rUpdate)
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->MinTime(2.0);
BENCHMARK(BM_EffectFrame)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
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
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  gContext.reset();
  return 0;
}
