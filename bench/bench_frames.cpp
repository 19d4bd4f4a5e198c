// Frame cost of the effect against the pass-through floor on the same host
// bridge. Both plugins run in the same process and the same run, frames
// interleaved, with glFinish after every frame so the GPU work is counted;
// compare them by ratio, not by absolute time (these machines are noisy).
//
// Without arguments it prints one table: for 1280x720, 1920x1080 and
// 3840x2160 the pass-through, the default frame and each feature on, as the
// median process CPU time per frame and its ratio to the pass-through; the
// split of the frames over the pass families (main, stab, fields = mask field,
// blurs and field stabilisation, physics, motion, blit, debris), from GL timer
// queries around every draw; and the longest frame right after a feature is
// switched on. Last, the person matte plugin alone in each method against
// the same floor, and the host chain matte then effect (Scope "Person", the
// matte's target as the effect's input) against the effect alone with Scope
// "Person".
//
//   build/bench/qel_bench                      # the table (a few minutes)
//   build/bench/qel_bench --sizes=1080 --frames=5
//   build/bench/qel_bench --plugin=/path/to/other/QelVantrel.so
//   build/bench/qel_bench --skip=Debris,Fire    # leave out rows by label
//   build/bench/qel_bench --sizes=1080 --skip=default,Scope,3D,Motion,Inertia,Debris,Person,Scale
//                                               # only the matte rows
//   build/bench/qel_bench --matte=/path/to/QelMatte.so
//   build/bench/qel_bench --benchmark_filter=720   # Google Benchmark cases
//
// The Google Benchmark cases also count the GL calls that read back from the
// driver (state reads, error checks, object tests) per frame: "reads/frame".
#include <GL/glew.h>
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "../tests/host/gl_query_count.h"
#include "hostkit/gl_context.h"
#include "hostkit/host_gl.h"
#include "hostkit/plugin.h"
#include "hostkit/synthetic_input.h"

// ---------------------------------------------------------------- draw timing
// The plugin's draws resolve to this definition (the executable exports it),
// which wraps each one in a GL_TIME_ELAPSED query while a split is recorded.
namespace {

struct DrawRecord {
  GLuint query;
  GLint program;
  GLint viewportW;
};
bool gRecording = false;
std::vector<DrawRecord> gDraws;
std::vector<GLuint> gFreeQueries;

using DrawArraysFn = void (*)(GLenum, GLint, GLsizei);
DrawArraysFn RealDrawArrays() {
  static DrawArraysFn fn = reinterpret_cast<DrawArraysFn>(dlsym(RTLD_NEXT, "glDrawArrays"));
  return fn;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void glDrawArrays(GLenum mode, GLint first,
                                                                    GLsizei count) {
  if (!gRecording) {
    RealDrawArrays()(mode, first, count);
    return;
  }
  DrawRecord r{};
  if (gFreeQueries.empty()) {
    GLuint q = 0;
    glGenQueries(1, &q);
    gFreeQueries.push_back(q);
  }
  r.query = gFreeQueries.back();
  gFreeQueries.pop_back();
  glGetIntegerv(GL_CURRENT_PROGRAM, &r.program);
  GLint vp[4] = {0, 0, 0, 0};
  glGetIntegerv(GL_VIEWPORT, vp);
  r.viewportW = vp[2];
  glBeginQuery(GL_TIME_ELAPSED, r.query);
  RealDrawArrays()(mode, first, count);
  glEndQuery(GL_TIME_ELAPSED);
  gDraws.push_back(r);
}

namespace {

std::unique_ptr<hostkit::GlContext> gContext;
std::string gPluginPath = QEL_PLUGIN_PATH;
std::string gMattePath = QEL_MATTE_PATH;
std::string gSkip;  // rows whose label contains one of these comma-separated texts are left out

bool Skipped(const std::string& label) {
  size_t from = 0;
  while (from < gSkip.size()) {
    size_t end = gSkip.find(',', from);
    if (end == std::string::npos) end = gSkip.size();
    if (end > from && label.find(gSkip.substr(from, end - from)) != std::string::npos) return true;
    from = end + 1;
  }
  return false;
}

double ProcessCpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}
double WallMs() {
  return std::chrono::duration<double, std::milli>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// A plugin instance with its inputs (a few frames of the walking figure, so
// motion and debris see a moving body) and its host target.
struct Setup {
  std::unique_ptr<hostkit::Plugin> plugin;
  void* instance = nullptr;
  std::vector<hostkit::InputTexture> inputs;
  hostkit::HostTarget target;
  ffgl::ViewportStruct vp{};
  double t = 0.0;
  int frame = 0;
  std::map<std::string, uint32_t> index;
};

bool Prepare(Setup& s, const std::string& path, int w, int h, std::string* error) {
  s.plugin = hostkit::Plugin::Load(path, error);
  if (!s.plugin) return false;
  s.vp = ffgl::ViewportStruct{0, 0, static_cast<uint32_t>(w), static_cast<uint32_t>(h)};
  s.instance = s.plugin->Instantiate(s.vp);
  if (!s.instance) {
    *error = "instantiate failed";
    return false;
  }
  for (const auto& p : s.plugin->DescribeParameters()) s.index[p.name] = p.index;
  s.inputs.resize(4);
  for (size_t k = 0; k < s.inputs.size(); ++k) {
    if (!s.inputs[k].Create(w, h, w, h) ||
        !s.inputs[k].Upload(hostkit::SyntheticFrame(10 + 3 * static_cast<int>(k), w, h))) {
      *error = "input textures";
      return false;
    }
  }
  if (!s.target.Create(w, h)) {
    *error = "host target";
    return false;
  }
  return true;
}

void Teardown(Setup& s) {
  if (s.instance) s.plugin->Deinstantiate(s.instance);
  s.instance = nullptr;
  for (auto& in : s.inputs) in.Destroy();
  s.target.Destroy();
}

bool Set(Setup& s, const std::string& name, float value) {
  auto it = s.index.find(name);
  return it != s.index.end() && s.plugin->SetParameter(s.instance, it->second, value) == 0;
}

// With `reads`, adds the GL read-backs the plugin made during the frame.
bool Frame(Setup& s, int* reads = nullptr) {
  s.plugin->SetTime(s.instance, s.t += 1.0 / 60.0);
  const auto& in = s.inputs[(s.frame++ / 2) % s.inputs.size()];
  if (reads) qeltest::StartCountingGlQueries();
  const bool ok = hostkit::RunFrame(*s.plugin, s.instance, &in, s.target, s.vp) == 0;
  if (reads) *reads += qeltest::StopCountingGlQueries().Total();
  glFinish();
  return ok;
}

// One frame of a host chain: the matte draws the input into its target, which
// the effect then reads as its input.
bool ChainFrame(Setup& matte, Setup& effect) {
  matte.plugin->SetTime(matte.instance, matte.t += 1.0 / 60.0);
  effect.plugin->SetTime(effect.instance, effect.t += 1.0 / 60.0);
  const auto& in = matte.inputs[(matte.frame++ / 2) % matte.inputs.size()];
  bool ok = hostkit::RunFrame(*matte.plugin, matte.instance, &in, matte.target, matte.vp) == 0;
  const auto w = static_cast<uint32_t>(matte.target.Width()), h = static_cast<uint32_t>(matte.target.Height());
  const ffgl::TextureStruct matted{w, h, w, h, matte.target.Texture()};
  ok = hostkit::RunFrame(*effect.plugin, effect.instance, &matted, effect.target, effect.vp) == 0 && ok;
  glFinish();
  return ok;
}

// ---------------------------------------------------------------- the table
struct Feature {
  const char* label;
  std::vector<std::pair<const char*, float>> params;
};

const std::vector<Feature>& Features() {
  static const std::vector<Feature> features = {
      {"default", {}},
      {"Scope Person", {{"Scope", 1.0f}}},
      {"Studio 3D 1", {{"Studio_3D", 1.0f}}},
      {"Volume 3D 1", {{"Volume_3D", 1.0f}}},
      {"Motion Mode on", {{"Motion_Mode", 1.0f}}},
      {"Inertia 0", {{"Inertia", 0.0f}}},
      {"Debris (Fragment)", {{"Material", 2.0f}, {"Debris", 1.0f}}},
      // Pieces break off only the moving outline of a person: compare these
      // with "Scope Person".
      {"Person, Fragment", {{"Scope", 1.0f}, {"Material", 2.0f}, {"Debris", 1.0f}}},
      {"Person, Gas Fire", {{"Scope", 1.0f}, {"Material", 7.0f}, {"Debris", 1.0f}}},
      {"Render Scale 50%", {{"Render_Scale", 3.0f}}},
  };
  return features;
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Time per pass group of one frame, in ms, from the recorded draws.
std::map<std::string, double> SplitFrame(Setup& s) {
  gDraws.clear();
  gRecording = true;
  Frame(s);
  gRecording = false;
  std::map<std::string, double> split;
  for (const DrawRecord& r : gDraws) {
    GLuint64 ns = 0;
    glGetQueryObjectui64v(r.query, GL_QUERY_RESULT, &ns);
    gFreeQueries.push_back(r.query);
    std::string kind;
    auto has = [&](const char* u) { return glGetUniformLocation(r.program, u) >= 0; };
    if (has("s0Tex") || has("s1Tex")) {
      kind = "debris";
      // The debris steps apart, in ms: update, atlas capture, orientation,
      // tiles, drawing (and the copy pass below).
      const char* step = has("stage")       ? "debris.update"
                         : has("prevAtlas") ? "debris.atlas"
                         : has("atlasTex")  ? "debris.draw"
                         : !has("s0Tex")    ? "debris.orient"
                                            : "debris.tiles";
      split[step] += ns / 1e6;
    } else if (has("physVTex") || has("solveTex") || has("aspYX")) {
      kind = "physics";
    } else if (has("sens") || has("histTex") || has("thr")) {
      kind = "motion";
    } else if (has("beatClock")) {
      kind = "main";
    } else if (r.viewportW == 480) {
      kind = "fields";
    } else if (has("prevTex") && has("amin")) {
      kind = "stab";
    } else if (has("src")) {
      kind = "blit";
    } else if (has("fxTex")) {  // the debris copy pass
      kind = "debris";
      split["debris.copy"] += ns / 1e6;
    } else if (has("s0Tex")) {
      kind = "debris";
    } else {
      kind = "other";
    }
    split[kind] += ns / 1e6;
  }
  return split;
}

struct Row {
  std::string label;
  double cpuMs = 0.0;
  std::map<std::string, double> split;
};

void PrintSplit(const std::map<std::string, double>& split) {
  double total = 0.0;
  for (const auto& kv : split)
    if (kv.first.find('.') == std::string::npos) total += kv.second;  // not the debris steps
  if (total <= 0.0) return;
  for (const char* k : {"main", "stab", "fields", "physics", "motion", "blit", "debris", "other"}) {
    auto it = split.find(k);
    if (it != split.end() && it->second > 0.0)
      std::printf(" %s %.0f%%", k, 100.0 * it->second / total);
  }
  if (split.count("debris")) {
    std::printf(" (");
    for (const char* k : {"update", "atlas", "orient", "tiles", "copy", "draw"}) {
      auto it = split.find(std::string("debris.") + k);
      if (it != split.end()) std::printf(" %s %.1f", k, it->second);
    }
    std::printf(" ms)");
  }
}

// The matte plugin alone in each of its methods (against the pass-through),
// and matte (its default method) then effect with Scope "Person" (against
// the effect alone with Scope "Person"), all interleaved in one loop.
void PrintMatteRows(Setup& effect, Setup& floor, int w, int h, int frames) {
  const char* methods[] = {"Background", "Person Model", "Both"};
  constexpr int kMethods = 3, kDefault = 2;
  Setup matte[kMethods];
  std::string error;
  for (int m = 0; m < kMethods; ++m) {
    if (!Prepare(matte[m], gMattePath, w, h, &error)) {
      std::printf("  %-20s (not run: %s)\n", "Qel Matte", error.c_str());
      for (Setup& s : matte) Teardown(s);
      return;
    }
    Set(matte[m], "Method", static_cast<float>(m));
  }
  Set(effect, "Scope", 1.0f);
  for (int k = 0; k < 4; ++k) {
    for (Setup& s : matte) Frame(s);
    ChainFrame(matte[kDefault], effect), Frame(effect);
  }
  std::vector<double> matteTimes[kMethods], chainTimes, personTimes, floorTimes;
  for (int k = 0; k < frames; ++k) {
    double t0 = ProcessCpuMs();
    Frame(floor);
    floorTimes.push_back(ProcessCpuMs() - t0);
    for (int m = 0; m < kMethods; ++m) {
      t0 = ProcessCpuMs();
      Frame(matte[m]);
      matteTimes[m].push_back(ProcessCpuMs() - t0);
    }
    t0 = ProcessCpuMs();
    Frame(effect);
    personTimes.push_back(ProcessCpuMs() - t0);
    t0 = ProcessCpuMs();
    ChainFrame(matte[kDefault], effect);
    chainTimes.push_back(ProcessCpuMs() - t0);
  }
  Set(effect, "Scope", 0.0f);
  // Where the matte's frame goes (its default method): each draw's GPU time
  // and target width (the pass-through's one draw first).
  gDraws.clear();
  gRecording = true;
  Frame(floor);
  Frame(matte[kDefault]);
  gRecording = false;
  std::string draws;
  for (const DrawRecord& r : gDraws) {
    GLuint64 ns = 0;
    glGetQueryObjectui64v(r.query, GL_QUERY_RESULT, &ns);
    gFreeQueries.push_back(r.query);
    char item[48];
    std::snprintf(item, sizeof item, " %d:%.1f", r.viewportW, ns / 1e6);
    draws += item;
  }
  // The floor of this loop (the machine may have changed pace since the table's).
  const double loopFloor = Median(floorTimes);
  for (int m = 0; m < kMethods; ++m) {
    const std::string label = std::string("Matte ") + methods[m];
    std::printf("  %-20s %8.2f %6.1fx   (against the pass-through of this loop, %.2f ms)\n",
                label.c_str(), Median(matteTimes[m]), Median(matteTimes[m]) / loopFloor, loopFloor);
  }
  std::printf("  %-20s draws (target width: ms)%s\n", "", draws.c_str());
  std::printf("  %-20s %8.2f %6.1fx   (%.2fx the effect alone with Scope Person, %.2f ms)\n",
              "Matte + Person", Median(chainTimes), Median(chainTimes) / loopFloor,
              Median(chainTimes) / Median(personTimes), Median(personTimes));
  for (Setup& s : matte) Teardown(s);
}

int RunTable(const std::vector<int>& heights, int frames) {
  std::printf("plugin: %s\nGL: %s\n", gPluginPath.c_str(), gContext->Describe().c_str());
  std::printf(
      "ms: median process CPU time per frame (glFinish each frame), %d frames per row,\n"
      "interleaved with the pass-through; split: GL_TIME_ELAPSED around every draw;\n"
      "switch: the longest of the 4 frames right after the feature is switched on from\n"
      "the default state, and the steady frame after them (wall ms)\n",
      frames);
  for (int h : heights) {
    const int w = h * 16 / 9;
    std::string error;
    Setup floor, s;
    double t0 = WallMs();
    if (!Prepare(s, gPluginPath, w, h, &error)) {
      std::fprintf(stderr, "effect: %s\n", error.c_str());
      return 1;
    }
    const double instMs = WallMs() - t0;
    t0 = WallMs();
    Frame(s);
    const double firstMs = WallMs() - t0;
    if (!Prepare(floor, QEL_PASSTHROUGH_PATH, w, h, &error)) {
      std::fprintf(stderr, "pass-through: %s\n", error.c_str());
      return 1;
    }
    std::map<std::string, float> defaults;
    for (const auto& p : s.plugin->DescribeParameters()) defaults[p.name] = p.defaultValue;
    for (int k = 0; k < 3; ++k) Frame(floor), Frame(s);

    std::vector<double> floorTimes;
    std::vector<Row> rows;
    std::vector<std::pair<double, double>> switches;
    for (const Feature& feature : Features()) {
      if (Skipped(feature.label)) continue;
      for (const auto& p : feature.params) Set(s, p.first, p.second);
      double longest = 0.0;
      for (int k = 0; k < 4; ++k) {  // programs, targets and warm-ups settle here
        t0 = WallMs();
        Frame(s);
        longest = std::max(longest, WallMs() - t0);
      }
      t0 = WallMs();
      Frame(s);
      switches.emplace_back(longest, WallMs() - t0);
      std::vector<double> times;
      for (int k = 0; k < frames; ++k) {
        t0 = ProcessCpuMs();
        Frame(floor);
        floorTimes.push_back(ProcessCpuMs() - t0);
        t0 = ProcessCpuMs();
        Frame(s);
        times.push_back(ProcessCpuMs() - t0);
      }
      rows.push_back(Row{feature.label, Median(times), SplitFrame(s)});
      for (const auto& p : feature.params) Set(s, p.first, defaults[p.first]);
      for (int k = 0; k < 2; ++k) Frame(s);
    }
    const double floorMs = Median(floorTimes);
    std::printf(
        "\n%dx%d  pass-through %.2f ms; instantiation %.0f ms (with the input upload),"
        " first frame %.0f ms\n",
        w, h, floorMs, instMs, firstMs);
    std::printf("  %-20s %8s %7s %17s   split\n", "frame", "ms", "ratio", "switch: max/steady");
    for (size_t i = 0; i < rows.size(); ++i) {
      const Row& r = rows[i];
      std::printf("  %-20s %8.2f %6.1fx ", r.label.c_str(), r.cpuMs, r.cpuMs / floorMs);
      if (r.label == "default") {
        std::printf("%17s ", "");
      } else {
        std::printf("%8.0f /%7.0f ", switches[i].first, switches[i].second);
      }
      PrintSplit(r.split);
      std::printf("\n");
    }
    if (!Skipped("Qel Matte")) PrintMatteRows(s, floor, w, h, frames);
    Teardown(s);
    Teardown(floor);
    std::fflush(stdout);
  }
  return 0;
}

// ---------------------------------------------------------------- Google Benchmark
// args: width, height, 1 = the effect / 0 = the pass-through, render-scale option (-1 = default)
void BM_Frame(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  const bool effect = state.range(2) != 0;
  Setup s;
  std::string error;
  if (!Prepare(s, effect ? gPluginPath : QEL_PASSTHROUGH_PATH, w, h, &error)) {
    state.SkipWithError(error.c_str());
    Teardown(s);
    return;
  }
  if (state.range(3) >= 0) Set(s, "Render_Scale", static_cast<float>(state.range(3)));
  for (int warm = 0; warm < 3; ++warm) Frame(s);
  // Read-backs are counted once every input texture has been seen (each new
  // one is checked once).
  int reads = 0;
  int64_t counted = 0;
  for (auto _ : state) {
    const bool count = s.frame >= 2 * static_cast<int>(s.inputs.size());
    if (!Frame(s, count ? &reads : nullptr)) {
      state.SkipWithError("frame failed");
      break;
    }
    counted += count ? 1 : 0;
  }
  state.SetLabel(effect ? "effect" : "pass-through");
  state.counters["px"] = double(w) * h;
  // GL calls that wait for a driver thread: steady frames should make few.
  state.counters["reads/frame"] = counted > 0 ? double(reads) / double(counted) : -1.0;
  Teardown(s);
}

void Sizes(benchmark::internal::Benchmark* b) {
  for (int effect : {0, 1}) {
    b->Args({1280, 720, effect, -1});
    b->Args({1920, 1080, effect, -1});
  }
  // Growth with output size under the Auto render scale.
  b->Args({3840, 2160, 1, -1});
  b->Args({7680, 4320, 1, -1});
  // A big output at Full scale: the inertia low-pass runs once per frame at
  // field size instead of nine taps per output pixel.
  b->Args({2560, 1600, 0, 1});
  b->Args({2560, 1600, 1, 1});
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
  bool gbench = false;
  std::vector<int> heights = {720, 1080, 2160};
  int frames = 7;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a.rfind("--benchmark", 0) == 0) gbench = true;
    if (a.rfind("--plugin=", 0) == 0) gPluginPath = a.substr(9);
    if (a.rfind("--matte=", 0) == 0) gMattePath = a.substr(8);
    if (a.rfind("--skip=", 0) == 0) gSkip = a.substr(7);
    if (a.rfind("--frames=", 0) == 0) frames = std::max(1, std::atoi(a.c_str() + 9));
    if (a.rfind("--sizes=", 0) == 0) {
      heights.clear();
      for (const char* p = a.c_str() + 8; *p;) {
        heights.push_back(std::atoi(p));
        while (*p && *p != ',') ++p;
        if (*p == ',') ++p;
      }
    }
  }
  int rc = 0;
  if (gbench) {
    std::fprintf(stderr, "GL: %s\n", gContext->Describe().c_str());
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
  } else {
    rc = RunTable(heights, frames);
  }
  gContext.reset();
  return rc;
}
