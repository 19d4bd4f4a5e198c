// The filters' cost inside OBS (libobs headless, as tests/obs starts it): one
// frame of an image source with a filter, rendered by OBS's own
// obs_source_video_render under its graphics lock and finished (glFinish),
// once per video tick so that the plugins draw a new frame each time. Against
// the image with no filter and with OBS's own colour correction filter, at
// 1280 x 720; the matte at 96 x 64 and 1280 x 720.
//
//   qel_bench_obs [--benchmark_filter=...]
#include <GL/glew.h>
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "hostkit/picture_io.h"
#include "obs_host.h"

namespace {

std::atomic<uint64_t> g_ticks{0};
void CountTick(void*, float) { ++g_ticks; }

std::string Picture(int w, int h) {
  hostkit::Picture p(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* o = p.At(x, y);
      o[0] = uint8_t(x * 255 / w), o[1] = uint8_t(y * 255 / h), o[2] = uint8_t((x ^ y) & 255), o[3] = 255;
    }
  const std::string path = std::string(QEL_BENCH_SCRATCH) + "/bench_" + std::to_string(w) + "x" +
                            std::to_string(h) + ".png";
  std::string error;
  hostkit::WritePicture(path, p, &error);
  return path;
}

void Frame(benchmark::State& state, int w, int h, const char* filter, const char* json) {
  qelobstest::ResetVideo(uint32_t(w), uint32_t(h), 30);
  qelobstest::Scene scene(Picture(w, h));
  if (filter && !scene.AddFilter(filter, json)) {
    state.SkipWithError("no filter");
    return;
  }
  obs_enter_graphics();
  gs_texrender_t* target = gs_texrender_create(GS_RGBA, GS_ZS_NONE);
  obs_leave_graphics();
  auto render = [&] {
    // A new tick first: each frame is the plugins' new frame.
    const uint64_t t = g_ticks;
    while (g_ticks == t) std::this_thread::sleep_for(std::chrono::microseconds(200));
    obs_enter_graphics();
    const auto start = std::chrono::steady_clock::now();
    gs_texrender_reset(target);
    if (gs_texrender_begin(target, uint32_t(w), uint32_t(h))) {
      gs_ortho(0.0f, float(w), 0.0f, float(h), -100.0f, 100.0f);
      obs_source_video_render(scene.Image());
      gs_texrender_end(target);
    }
    glFinish();
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    obs_leave_graphics();
    return s;
  };
  for (int i = 0; i < 3; ++i) render();  // programs compiled, first frames' work done
  for (auto _ : state) state.SetIterationTime(render());
  obs_enter_graphics();
  gs_texrender_destroy(target);
  obs_leave_graphics();
}

}  // namespace

int main(int argc, char** argv) {
  std::string error;
  if (!qelobstest::StartObs(&error)) {
    std::fprintf(stderr, "OBS could not start: %s\n", error.c_str());
    return 1;
  }
  obs_module_t* filters = nullptr;
  if (obs_open_module(&filters, QEL_OBS_FILTERS, QEL_OBS_FILTERS_DATA) == MODULE_SUCCESS)
    obs_init_module(filters);
  obs_add_tick_callback(CountTick, nullptr);
  obs_enter_graphics();
  glewExperimental = GL_TRUE;
  glewInit();
  obs_leave_graphics();
  struct Case {
    const char* name;
    int w, h;
    const char* filter;
    const char* json;
  } cases[] = {
      {"obs/picture_only/1280x720", 1280, 720, nullptr, ""},
      {"obs/colour_correction/1280x720", 1280, 720, "color_filter_v2", R"({"saturation": 0.5, "hue_shift": 30.0})"},
      {"obs/qel_vantrel/1280x720", 1280, 720, "qel_vantrel_filter", "{}"},
      {"obs/picture_only/96x64", 96, 64, nullptr, ""},
      {"obs/qel_vantrel/96x64", 96, 64, "qel_vantrel_filter", "{}"},
      {"obs/qel_matte/96x64", 96, 64, "qel_matte_filter", "{}"},
      {"obs/qel_matte_background_only/96x64", 96, 64, "qel_matte_filter", R"({"Method": 0})"},
      {"obs/qel_matte/1280x720", 1280, 720, "qel_matte_filter", "{}"},
  };
  for (const Case& c : cases)
    benchmark::RegisterBenchmark(c.name, [c](benchmark::State& s) { Frame(s, c.w, c.h, c.filter, c.json); })
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(20);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  obs_remove_tick_callback(CountTick, nullptr);
  qelobstest::StopObs();
  return 0;
}
