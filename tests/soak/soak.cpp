// Soak: many create/render/destroy cycles on one loaded plugin, and many
// load/unload cycles of the library, with the GL objects of the context
// counted and the process's heap measured before and after. Everything a
// cycle makes must be gone after it: the same GL objects as before, and heap
// growth within a small bound (allocator and driver noise, not per cycle).
// Both plugins are soaked: the effect and the person matte.
//
// Cycle counts come from QEL_SOAK_CYCLES and QEL_SOAK_LOADS (defaults small
// enough for every test run; scripts/soak.sh runs the long version). Each test
// prints its figures on one line starting with "soak:".
#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "host/ffgl.h"
#include "hostkit/gl_context.h"
#include "hostkit/host_gl.h"
#include "hostkit/plugin.h"
#include "hostkit/synthetic_input.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QEL_SOAK_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define QEL_SOAK_ASAN 1
#endif
#ifdef QEL_SOAK_ASAN
#include <sanitizer/allocator_interface.h>
#endif

namespace {

int EnvCount(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v && std::atoi(v) > 0 ? std::atoi(v) : fallback;
}

// Bytes of heap in use (the sanitizer's count under ASan, whose allocator
// malloc statistics do not see).
long long HeapInUse() {
#ifdef QEL_SOAK_ASAN
  return static_cast<long long>(__sanitizer_get_current_allocated_bytes());
#else
  return static_cast<long long>(mallinfo2().uordblks);
#endif
}

long long ResidentBytes() {
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return static_cast<long long>(resident) * 4096;
}

// Live GL objects of the current context, by kind. Names are handed out
// from 1 upwards and reused, so a scan of the low names sees them all.
struct GlObjects {
  int textures = 0, framebuffers = 0, renderbuffers = 0, buffers = 0, vertexArrays = 0,
      programs = 0, shaders = 0, queries = 0;
  int Total() const {
    return textures + framebuffers + renderbuffers + buffers + vertexArrays + programs + shaders +
           queries;
  }
  std::string Text() const {
    return std::to_string(Total()) + " (textures " + std::to_string(textures) + ", framebuffers " +
           std::to_string(framebuffers) + ", buffers " + std::to_string(buffers) +
           ", vertex arrays " + std::to_string(vertexArrays) + ", programs " +
           std::to_string(programs) + ", shaders " + std::to_string(shaders) + ", queries " +
           std::to_string(queries) + ", renderbuffers " + std::to_string(renderbuffers) + ")";
  }
};

GlObjects CountGlObjects() {
  GlObjects n;
  for (GLuint name = 1; name <= 4096; ++name) {
    n.textures += glIsTexture(name) == GL_TRUE;
    n.framebuffers += glIsFramebuffer(name) == GL_TRUE;
    n.renderbuffers += glIsRenderbuffer(name) == GL_TRUE;
    n.buffers += glIsBuffer(name) == GL_TRUE;
    n.vertexArrays += glIsVertexArray(name) == GL_TRUE;
    n.programs += glIsProgram(name) == GL_TRUE;
    n.shaders += glIsShader(name) == GL_TRUE;
    n.queries += glIsQuery(name) == GL_TRUE;
  }
  return n;
}

// A plugin under soak: where it is, how many parameters it lists, and the
// settings one cycle gives an instance (varied by the cycle's number).
struct SoakPlugin {
  const char* name;
  const char* path;
  uint32_t parameterCount;
  void (*settings)(const hostkit::Plugin& plugin, void* instance, int k);
};

const SoakPlugin kPlugins[] = {
    {"Effect", QEL_PLUGIN_PATH, 24,
     [](const hostkit::Plugin& plugin, void* instance, int k) {
       // Every other cycle renders at half scale (shared scratch target) with
       // the stabilised input, the others at full size over the whole frame.
       plugin.SetParameter(instance, 20, k % 2 ? 1.0f : 0.0f);  // Scope
       plugin.SetParameter(instance, 23, k % 2 ? 3.0f : 1.0f);  // Render Scale
       plugin.SetParameter(instance, 13, 0.6f);                 // Studio 3D
     }},
    {"Matte", QEL_MATTE_PLUGIN_PATH, 7,
     [](const hostkit::Plugin& plugin, void* instance, int k) {
       // Each view and each method in turn; every other cycle asks to learn
       // the scene anew.
       plugin.SetParameter(instance, 5, static_cast<float>(k % 3));        // View
       plugin.SetParameter(instance, 6, static_cast<float>((k / 3) % 3));  // Method
       plugin.SetParameter(instance, 1, k % 2 ? 0.8f : 0.3f);        // Sensitivity
       if (k % 2) plugin.SetParameter(instance, 0, 1.0f);            // Learn
     }},
};

class Soak : public ::testing::TestWithParam<SoakPlugin> {
 protected:
  static void SetUpTestSuite() {
    std::string error;
    context_ = hostkit::CreateHeadlessContext(&error).release();
    if (!context_) std::fprintf(stderr, "no GL context: %s\n", error.c_str());
  }
  // As a host quitting: the context destroyed and the display terminated
  // before the process exits, so that no driver thread runs into the driver's
  // exit handlers.
  static void TearDownTestSuite() {
    delete context_;
    context_ = nullptr;
    hostkit::ReleaseHeadlessDisplay();
  }

  void SetUp() override {
    ASSERT_NE(context_, nullptr);
    ASSERT_TRUE(context_->MakeCurrent());
    ASSERT_TRUE(target_.Create(160, 90));
    ASSERT_TRUE(input_.Create(160, 90, 256, 128));
    ASSERT_TRUE(input_.Upload(hostkit::SyntheticFrame(3, 160, 90)));
  }
  void TearDown() override {
    input_.Destroy();
    target_.Destroy();
  }

  std::unique_ptr<hostkit::Plugin> Load() {
    std::string error;
    auto plugin = hostkit::Plugin::Load(GetParam().path, &error);
    EXPECT_NE(plugin, nullptr) << error;
    return plugin;
  }

  // One instance's life: created, a few settings, frames, destroyed.
  void Cycle(const hostkit::Plugin& plugin, int k) {
    void* instance = plugin.Instantiate({0, 0, 160, 90});
    ASSERT_NE(instance, nullptr) << "cycle " << k;
    GetParam().settings(plugin, instance, k);
    for (int f = 0; f < 3; ++f) {
      plugin.SetTime(instance, 1.0 + (k * 3 + f) / 60.0);
      EXPECT_EQ(hostkit::RunFrame(plugin, instance, &input_, target_, {0, 0, 160, 90}),
                ffgl::kSuccess)
          << "cycle " << k;
    }
    EXPECT_EQ(plugin.Deinstantiate(instance), ffgl::kSuccess);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
  }

  static hostkit::GlContext* context_;
  hostkit::HostTarget target_;
  hostkit::InputTexture input_;
};

hostkit::GlContext* Soak::context_ = nullptr;

// Heap growth allowed over a soak run after its warm-up. llvmpipe keeps
// compiled shader variants and grows its caches in steps of a few megabytes
// even late in a run (seen: +4 MB between cycles 12 and 24 of a short run), so
// the short run allows that; the long run (scripts/soak.sh) shows whether
// growth goes on.
constexpr long long kHeapSlack = 16 * 1024 * 1024;
constexpr int kWarmUp = 16;

// Why the heap of cycles that render cannot be bounded on the current driver
// ("" where it can). Mesa's zink (22.3, over lavapipe) keeps about 40 KB of
// heap for every texture that was drawn into and then deleted, for as long as
// the context lives: a plain GL loop that makes a 160 x 90 texture, draws into
// it, samples it and deletes it grows the heap by ~48 MB over 1000 rounds
// there, and stays flat on llvmpipe. Each cycle makes and frees a plugin's
// targets, so the heap grows with the cycle count on zink whatever the plugin
// does; the GL objects are still counted there, and the plugin's own heap is
// bounded on llvmpipe and under LeakSanitizer (scripts/sanitize.sh).
std::string HeapUnboundedBecause() {
  const GLubyte* renderer = glGetString(GL_RENDERER);
  if (renderer && std::strstr(reinterpret_cast<const char*>(renderer), "zink"))
    return "zink keeps ~40 KB of heap per drawn-into texture deleted";
  return "";
}

// Runs `cycle` kWarmUp times, then `count` times between two measurements,
// prints the figures and checks them. With `renders`, the cycles draw into
// targets they then free (see HeapUnboundedBecause).
template <typename Cycle>
void Measure(const char* what, int count, bool renders, Cycle&& cycle) {
  for (int k = 0; k < kWarmUp; ++k) cycle(k);
  const GlObjects objectsBefore = CountGlObjects();
  const long long heapBefore = HeapInUse(), rssBefore = ResidentBytes();
  long long heapMiddle = heapBefore;
  for (int k = 0; k < count; ++k) {
    if (k == count / 2) heapMiddle = HeapInUse();
    cycle(k);
  }
  const GlObjects objectsAfter = CountGlObjects();
  const long long heapAfter = HeapInUse(), rssAfter = ResidentBytes();
  std::printf(
      "soak: %d %s; GL objects %s -> %s; heap %lld -> %lld bytes (half-way %lld); "
      "resident %lld -> %lld KiB\n",
      count, what, objectsBefore.Text().c_str(), objectsAfter.Text().c_str(), heapBefore, heapAfter,
      heapMiddle, rssBefore / 1024, rssAfter / 1024);
  EXPECT_EQ(objectsAfter.Text(), objectsBefore.Text());
  const std::string unbounded = renders ? HeapUnboundedBecause() : "";
  if (!unbounded.empty()) {
    std::printf("soak: heap growth not checked on this driver: %s\n", unbounded.c_str());
    return;
  }
  // Bounded: the second half adds at most the slack (llvmpipe's caches may
  // still be settling during the first half of a long run).
  EXPECT_LT(heapAfter - heapMiddle, kHeapSlack);
}

TEST_P(Soak, CreateRenderDestroyCyclesLeaveNothingBehind) {
  auto plugin = Load();
  ASSERT_NE(plugin, nullptr);
  Measure("create/render/destroy cycles", EnvCount("QEL_SOAK_CYCLES", 24), true,
          [&](int k) { Cycle(*plugin, k); });
}

TEST_P(Soak, LoadUnloadCyclesFreeEverything) {
  // A load asks what a host asks first and is unloaded, mostly without the
  // deinitialise call (as some hosts do); every fourth one also creates and
  // destroys an instance and deinitialises. (Frames are the other test's:
  // llvmpipe keeps some texture storage per fresh library that draws, which
  // would hide a leak of the plugin's own here.)
  Measure("load/unload cycles", EnvCount("QEL_SOAK_LOADS", 64), false, [&](int k) {
    auto plugin = Load();
    ASSERT_NE(plugin, nullptr);
    ASSERT_TRUE(plugin->Identity().has_value());
    EXPECT_EQ(plugin->ParameterCount(), GetParam().parameterCount);
    if (k % 4 == 0) {
      void* instance = plugin->Instantiate({0, 0, 160, 90});
      EXPECT_NE(instance, nullptr);
      EXPECT_EQ(plugin->Deinstantiate(instance), ffgl::kSuccess);
      EXPECT_EQ(plugin->Deinitialise(), ffgl::kSuccess);
    }
  });
}

INSTANTIATE_TEST_SUITE_P(Plugins, Soak, ::testing::ValuesIn(kPlugins),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
