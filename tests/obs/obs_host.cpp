/*
 * Runs libobs headless for tests. StartObs forks an Xvfb, hands its X display to libobs over EGL,
 * starts OBS, sets video, loads two modules and registers OnDraw; StopObs undoes this and reaps
 * the Xvfb. Scene owns every source it creates until its destructor. NextFrame polls a filter's
 * drawn clock under the graphics lock and copies the main texture once that clock passes the
 * caller's last one. WatchClocks, OnDraw and WatchedClocks share g_watched and g_clocks under that
 * same lock.
 */
#include "obs_host.h"

#include <GL/glew.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

extern "C" {
#include <obs-nix-platform.h>
}

#include "obs_filter.h"

namespace qelobstest {
namespace {

// -1 while no Xvfb child runs; StopObs signals and reaps only a positive pid.
pid_t g_xvfb = -1;
Display* g_display = nullptr;
// Set right after obs_startup succeeds; StopObs shuts OBS down only when it is set.
bool g_started = false;
// Written and read under OBS's graphics lock.
qelobs::Filter* g_watched = nullptr;
// Clocks in drawn order; a value equal to the last one is not appended again, so reads 0.1, 0.1,
// 0.2 store 0.1, 0.2.
std::vector<double> g_clocks;

// Before each main-view render: the clock the watched filter drew the
// previous frame at (each tick renders it once).
void OnDraw(void*, uint32_t, uint32_t) {
  if (!g_watched) return;
  const double c = g_watched->DrawnClock();
  // A negative clock means the filter has drawn nothing yet.
  if (c >= 0 && (g_clocks.empty() || c != g_clocks.back())) g_clocks.push_back(c);
}

// Xvfb on a display number it picks itself; "" when it does not start in 30 s.
std::string StartXvfb() {
  // Xvfb writes the display number it chose, then a newline, to the write end passed as
  // -displayfd.
  int fds[2];
  if (pipe(fds) != 0) return "";
  g_xvfb = fork();
  if (g_xvfb == 0) {
    close(fds[0]);
    const int null = open("/dev/null", O_WRONLY);
    // The child's stdout and stderr go to /dev/null.
    if (null >= 0) dup2(null, 1), dup2(null, 2);
    const std::string fd = std::to_string(fds[1]);
    execl(QEL_XVFB, QEL_XVFB, "-displayfd", fd.c_str(), "-screen", "0", "640x480x24", "-nolisten",
          "tcp", "-noreset", static_cast<char*>(nullptr));
    // Reached only when execl fails.
    _exit(127);
  }
  // Closing the parent's write end lets read see end of file if Xvfb exits without writing.
  close(fds[1]);
  std::string number;
  char c = 0;
  pollfd ready{fds[0], POLLIN, 0};
  while (poll(&ready, 1, 30000) == 1 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  close(fds[0]);
  return number.empty() ? "" : ":" + number;
}

bool OpenModule(const std::string& path, const std::string& data, std::string* error) {
  obs_module_t* module = nullptr;
  const int r = obs_open_module(&module, path.c_str(), data.c_str());
  // The comma operator stores the message and returns false.
  if (r != MODULE_SUCCESS) return *error = "obs_open_module " + path + ": " + std::to_string(r), false;
  if (!obs_init_module(module)) return *error = "obs_init_module " + path, false;
  return true;
}

}  // namespace

bool StartObs(std::string* error) {
  if (g_started) return true;
  const std::string display = StartXvfb();
  if (display.empty()) return *error = "Xvfb did not start", false;
  // Code in this process that opens the default display reaches the same Xvfb.
  setenv("DISPLAY", display.c_str(), 1);
  g_display = XOpenDisplay(display.c_str());
  if (!g_display) return *error = "no X display " + display, false;
  // The platform and display must be set before obs_startup.
  obs_set_nix_platform(OBS_NIX_PLATFORM_X11_EGL);
  obs_set_nix_platform_display(g_display);
  if (!obs_startup("en-US", nullptr, nullptr)) return *error = "obs_startup failed", false;
  g_started = true;
  // Needs OBS started; tests reset the size and rate again later.
  if (!ResetVideo(128, 96, 10)) return *error = "obs_reset_video with libobs-opengl failed", false;
  if (!OpenModule(QEL_OBS_IMAGE_SOURCE, QEL_OBS_IMAGE_SOURCE_DATA, error) ||
      !OpenModule(QEL_OBS_MODULE, QEL_OBS_MODULE_DATA, error))
    return false;
  obs_add_main_render_callback(OnDraw, nullptr);
  // The test's own GL calls (errors) on OBS's context.
  obs_enter_graphics();
  // glewExperimental makes GLEW load core-profile entry points. The loop then drains errors
  // glewInit leaves, so PendingGlErrors reports only later ones.
  glewExperimental = GL_TRUE;
  glewInit();
  while (glGetError() != GL_NO_ERROR) {
  }
  obs_leave_graphics();
  return true;
}

void StopObs() {
  if (g_started) {
    // The callback is removed before shutdown so OnDraw stops running during teardown.
    obs_remove_main_render_callback(OnDraw, nullptr);
    obs_set_output_source(0, nullptr);
    obs_shutdown();
    g_started = false;
  }
  if (g_display) XCloseDisplay(g_display);
  g_display = nullptr;
  if (g_xvfb > 0) {
    kill(g_xvfb, SIGTERM);
    // Reaping the child keeps no zombie behind.
    waitpid(g_xvfb, nullptr, 0);
    g_xvfb = -1;
  }
}

bool ResetVideo(uint32_t width, uint32_t height, uint32_t fps) {
  obs_video_info ovi = {};
  ovi.graphics_module = "libobs-opengl";
  ovi.fps_num = fps;
  ovi.fps_den = 1;
  // Base and output share one size, so OBS does not rescale.
  ovi.base_width = ovi.output_width = width;
  ovi.base_height = ovi.output_height = height;
  ovi.output_format = VIDEO_FORMAT_RGBA;
  ovi.gpu_conversion = true;
  ovi.colorspace = VIDEO_CS_709;
  ovi.range = VIDEO_RANGE_FULL;
  ovi.scale_type = OBS_SCALE_BILINEAR;
  return obs_reset_video(&ovi) == OBS_VIDEO_SUCCESS;
}

Scene::Scene(const std::string& picture) {
  scene_ = obs_scene_create_private("qel test scene");
  obs_data_t* settings = obs_data_create();
  obs_data_set_string(settings, "file", picture.c_str());
  image_ = obs_source_create_private("image_source", "picture", settings);
  obs_data_release(settings);
  obs_scene_add(scene_, image_);
}

obs_source_t* Scene::AddFilter(const char* id, const std::string& json) {
  obs_data_t* settings = obs_data_create_from_json(json.c_str());
  obs_source_t* filter = obs_source_create_private(id, id, settings);
  obs_data_release(settings);
  // An unknown id yields null, which is returned and not stored.
  if (filter) {
    obs_source_filter_add(image_, filter);
    filters_.push_back(filter);
  }
  return filter;
}

obs_source_t* Scene::AddOverlay(const std::string& picture, const char* filterId, const std::string& json) {
  obs_data_t* settings = obs_data_create();
  obs_data_set_string(settings, "file", picture.c_str());
  obs_source_t* overlay = obs_source_create_private("image_source", "overlay", settings);
  obs_data_release(settings);
  // Kept even without a filter, and released in the destructor; each added item draws over earlier
  // ones.
  overlays_.push_back(overlay);
  obs_scene_add(scene_, overlay);
  // Null comes back both when filterId is null and when the filter cannot be made.
  if (!filterId) return nullptr;
  obs_data_t* filterSettings = obs_data_create_from_json(json.c_str());
  obs_source_t* filter = obs_source_create_private(filterId, filterId, filterSettings);
  obs_data_release(filterSettings);
  if (filter) {
    obs_source_filter_add(overlay, filter);
    filters_.push_back(filter);
  }
  return filter;
}

void Scene::Show() { obs_set_output_source(0, obs_scene_get_source(scene_)); }

Scene::~Scene() {
  // The output is cleared first, so the scene is no longer shown before its sources are released.
  obs_set_output_source(0, nullptr);
  for (obs_source_t* f : filters_) obs_source_release(f);
  for (obs_source_t* o : overlays_) obs_source_release(o);
  obs_source_release(image_);
  obs_scene_release(scene_);
}

bool NextFrame(obs_source_t* clockOf, double lastClock, double seconds, Frame* out) {
  using Clock = std::chrono::steady_clock;
  const auto end = Clock::now() + std::chrono::milliseconds(int(seconds * 1000));
  // Null private data leaves the clock at -1, so the loop waits until the deadline.
  auto* filter = static_cast<qelobs::Filter*>(obs_obj_get_data(clockOf));
  while (Clock::now() < end) {
    obs_enter_graphics();
    const double clock = filter ? filter->DrawnClock() : -1;
    bool got = false;
    // lastClock -1 accepts a first clock of 0.
    if (clock > lastClock) {
      gs_texture_t* main = obs_get_main_texture();
      const uint32_t w = main ? gs_texture_get_width(main) : 0, h = main ? gs_texture_get_height(main) : 0;
      // A zero width skips staging.
      gs_stagesurf_t* stage = w ? gs_stagesurface_create(w, h, gs_texture_get_color_format(main)) : nullptr;
      if (stage) {
        gs_stage_texture(stage, main);
        uint8_t* data = nullptr;
        uint32_t linesize = 0;
        if (gs_stagesurface_map(stage, &data, &linesize)) {
          out->picture = hostkit::Picture(int(w), int(h));
          const gs_color_format format = gs_texture_get_color_format(main);
          // Four bytes per pixel; BGR formats swap bytes 0 and 2, so BGRA (10, 20, 30, 255)
          // becomes (30, 20, 10, 255).
          const bool bgra = format == GS_BGRA || format == GS_BGRX || format == GS_BGRA_UNORM;
          for (uint32_t y = 0; y < h; ++y) {
            uint8_t* row = out->picture.At(0, int(y));
            // Rows are read at linesize steps, since linesize can exceed w * 4.
            std::memcpy(row, data + size_t(y) * linesize, size_t(w) * 4);
            if (bgra)
              for (uint32_t x = 0; x < w; ++x) std::swap(row[4 * x], row[4 * x + 2]);
          }
          gs_stagesurface_unmap(stage);
          out->clock = clock;
          got = true;
        }
        gs_stagesurface_destroy(stage);
      }
    }
    // The lock is released before sleeping so the render thread can draw the next frame.
    obs_leave_graphics();
    if (got) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

void WatchClocks(obs_source_t* filter) {
  obs_enter_graphics();
  // Taken under the lock OnDraw runs in; null stops the watch.
  g_watched = filter ? static_cast<qelobs::Filter*>(obs_obj_get_data(filter)) : nullptr;
  g_clocks.clear();
  obs_leave_graphics();
}

std::vector<double> WatchedClocks() {
  obs_enter_graphics();
  // The copy is made under the lock, so later OnDraw calls leave the returned vector unchanged.
  std::vector<double> c = g_clocks;
  obs_leave_graphics();
  return c;
}

std::string PendingGlErrors() {
  std::string s;
  obs_enter_graphics();
  // At most 8 errors, one "GL error <number>" line each.
  for (int i = 0; i < 8; ++i) {
    const GLenum e = glGetError();
    if (e == GL_NO_ERROR) break;
    s += "GL error " + std::to_string(e) + "\n";
  }
  obs_leave_graphics();
  return s;
}

}  // namespace qelobstest
