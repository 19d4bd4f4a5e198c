// probe_child: loads the pass probe plugin, makes one instance on a headless
// context and runs the frames its arguments ask for, so that the diagnostics
// (which read the environment when the library loads) can be tested in a
// process of their own. The performance log's clock is a lead that every
// frame advances by the frame step, plus the real time spent inside the
// current frame: lines five seconds apart come without waiting five seconds,
// at the same frames on a fast or a slow machine, and the CPU frame times
// are real.
//
//   probe_child PLUGIN STEP ACTION...
//     frames=N   N frames (host time and clock lead advance by STEP each)
//     fail=N     N frames without an input texture (must fail)
//     marker=on  create $HOME/Documents/QelFX/perf_on   (marker=off: delete)
//     second     add a second instance on a second GL context; later
//                frames alternate between the two
//     drop       destroy the last instance added by "second" and its context;
//                the next context made gets the destroyed one's handle
//     count      print "count N": lines in $HOME/Documents/QelFX/perf.log
//     pace=MS    from here on, every frame is flushed (as a host's buffer swap
//                does) and MS milliseconds of real idle time follow, as in a
//                host that waits for its display clock; the child makes no GL
//                call in that time and never waits for the GPU
//
// Exit status 0 when every frame gave the expected result and left no GL
// error; messages go to standard output.
#include <GL/glew.h>
#include <dlfcn.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "hostkit/gl_context.h"
#include "hostkit/host_gl.h"
#include "hostkit/plugin.h"

namespace {

double gLead = 0.0;
double gFrameStart = 0.0;  // real time when the current frame began

double RealSeconds() {
  using namespace std::chrono;
  return duration_cast<duration<double>>(steady_clock::now().time_since_epoch()).count();
}

double ProbeClock() { return gLead + (RealSeconds() - gFrameStart); }

std::string LogFolder() {
  const char* home = std::getenv("HOME");
  return std::string(home ? home : ".") + "/Documents/QelFX/";
}

int CountLines(const std::string& path) {
  std::ifstream in(path);
  int n = 0;
  for (std::string line; std::getline(in, line);) ++n;
  return n;
}

// Context handles as a host's platform hands them out, which may give a new
// context the handle of one destroyed before (WGL does): the plugin asks for
// the current context's handle through eglGetCurrentContext, and this program
// exports its own, which gives the first context made after a "drop" the
// dropped context's handle.
std::map<void*, void*> gHandleOf;  // EGL's context -> the handle shown for it
void* gHandleToReuse = nullptr;

void* RealCurrentContext() {
  static const auto real =
      reinterpret_cast<void* (*)()>(dlsym(RTLD_NEXT, "eglGetCurrentContext"));
  return real ? real() : nullptr;
}

struct Instance {
  std::unique_ptr<hostkit::GlContext> context;  // null: the first context
  void* handle = nullptr;
  hostkit::HostTarget target;
  hostkit::InputTexture input;
};

}  // namespace

extern "C" __attribute__((visibility("default"))) void* eglGetCurrentContext() {
  void* context = RealCurrentContext();
  if (!context) return nullptr;
  const auto it = gHandleOf.find(context);
  if (it != gHandleOf.end()) return it->second;
  void* shown = gHandleToReuse ? gHandleToReuse : context;
  gHandleToReuse = nullptr;
  gHandleOf[context] = shown;
  return shown;
}

int main(int argc, char** argv) {
  if (argc < 3) {
    std::printf("usage: probe_child PLUGIN STEP ACTION...\n");
    return 2;
  }
  const double step = std::atof(argv[2]);
  std::string error;
  std::unique_ptr<hostkit::GlContext> context = hostkit::CreateHeadlessContext(&error);
  if (!context) {
    std::printf("probe_child: no GL context: %s\n", error.c_str());
    return 1;
  }
  std::unique_ptr<hostkit::Plugin> plugin = hostkit::Plugin::Load(argv[1], &error);
  if (!plugin) {
    std::printf("probe_child: %s\n", error.c_str());
    return 1;
  }
  // The clock hook is the probe module's own export.
  using SetClock = void (*)(double (*)());
  void* self = dlopen(argv[1], RTLD_NOW | RTLD_NOLOAD);
  auto setClock = self ? reinterpret_cast<SetClock>(dlsym(self, "QelProbeSetClock")) : nullptr;
  if (!setClock) {
    std::printf("probe_child: the plugin has no QelProbeSetClock\n");
    return 1;
  }
  setClock(&ProbeClock);

  // A wide output keeps the analysis field small (480 x 32): the physics
  // pass is costly on a software rasteriser.
  constexpr int kW = 480, kH = 32;
  const ffgl::ViewportStruct viewport{0, 0, kW, kH};
  std::vector<std::unique_ptr<Instance>> instances;
  auto add = [&](std::unique_ptr<hostkit::GlContext> own) -> bool {
    auto in = std::make_unique<Instance>();
    in->context = std::move(own);
    if (!in->target.Create(kW, kH) || !in->input.Create(kW, kH, 512, 64)) return false;
    hostkit::Picture picture(kW, kH);
    for (size_t i = 0; i < picture.rgba.size(); i += 4) {
      picture.rgba[i] = 120;
      picture.rgba[i + 3] = 255;
    }
    if (!in->input.Upload(picture)) return false;
    in->handle = plugin->Instantiate(viewport);
    if (!in->handle) return false;
    instances.push_back(std::move(in));
    return true;
  };
  if (!add(nullptr)) {
    std::printf("probe_child: cannot instantiate\n");
    return 1;
  }

  int failures = 0;
  int paceMs = 0;
  double hostTime = 0.0;
  size_t next = 0;
  auto frame = [&](bool withInput) {
    Instance& in = *instances[next % instances.size()];
    ++next;
    if (in.context) {
      in.context->MakeCurrent();
    } else {
      context->MakeCurrent();
    }
    plugin->SetTime(in.handle, hostTime);
    gFrameStart = RealSeconds();
    const uint32_t result =
        hostkit::RunFrame(*plugin, in.handle, withInput ? &in.input : nullptr, in.target, viewport);
    const uint32_t want = withInput ? ffgl::kSuccess : ffgl::kFail;
    const GLenum glError = glGetError();
    if (result != want || glError != GL_NO_ERROR) {
      ++failures;
      std::printf("probe_child: frame at %.3f gave %u (GL error 0x%x)\n", hostTime, result,
                  glError);
    }
    if (withInput) {
      hostTime += step;
      gLead += step;
    }
    if (paceMs > 0) {
      glFlush();
      std::this_thread::sleep_for(std::chrono::milliseconds(paceMs));
    }
  };

  for (int i = 3; i < argc; ++i) {
    const std::string a = argv[i];
    if (a.rfind("frames=", 0) == 0) {
      for (int k = std::atoi(a.c_str() + 7); k > 0; --k) frame(true);
    } else if (a.rfind("fail=", 0) == 0) {
      for (int k = std::atoi(a.c_str() + 5); k > 0; --k) frame(false);
    } else if (a.rfind("pace=", 0) == 0) {
      paceMs = std::atoi(a.c_str() + 5);
    } else if (a == "marker=on") {
      std::ofstream(LogFolder() + "perf_on").put('\n');
    } else if (a == "marker=off") {
      unlink((LogFolder() + "perf_on").c_str());
    } else if (a == "second") {
      std::unique_ptr<hostkit::GlContext> second = hostkit::CreateHeadlessContext(&error);
      if (!second || !add(std::move(second))) {
        std::printf("probe_child: no second instance: %s\n", error.c_str());
        return 1;
      }
    } else if (a == "drop") {
      if (instances.size() < 2) {
        std::printf("probe_child: no second instance to drop\n");
        return 2;
      }
      Instance& last = *instances.back();
      last.context->MakeCurrent();
      void* dropped = RealCurrentContext();
      plugin->Deinstantiate(last.handle);
      last.target.Destroy();
      last.input.Destroy();
      instances.pop_back();  // destroys the context
      gHandleToReuse = gHandleOf[dropped];
      gHandleOf.erase(dropped);
      context->MakeCurrent();
    } else if (a == "count") {
      std::printf("count %d\n", CountLines(LogFolder() + "perf.log"));
    } else {
      std::printf("probe_child: unknown action %s\n", a.c_str());
      return 2;
    }
  }
  for (auto& in : instances) {
    if (in->context) {
      in->context->MakeCurrent();
    } else {
      context->MakeCurrent();
    }
    plugin->Deinstantiate(in->handle);
    in->target.Destroy();
    in->input.Destroy();
  }
  // As a host quitting: the plugin unloaded, the contexts destroyed and the
  // display terminated before the process exits.
  plugin.reset();
  instances.clear();
  context.reset();
  hostkit::ReleaseHeadlessDisplay();
  std::fflush(stdout);
  return failures == 0 ? 0 : 1;
}
