// libobs started headless in the test process, as OBS Studio starts it: X11
// EGL on a private Xvfb, the OpenGL renderer, Debian's image source and the
// built module opened from the build tree. Frames are read from OBS's main
// texture with gs_stage_texture, under OBS's graphics lock.
#pragma once
extern "C" {
#include <obs.h>
}

#include <cstdint>
#include <string>
#include <vector>

#include "hostkit/picture.h"

namespace qelobstest {

// Starts Xvfb and libobs once per process; false (and *error) when it cannot.
bool StartObs(std::string* error);
void StopObs();

// Base and output size and frame rate of OBS's video; false when OBS refuses.
bool ResetVideo(uint32_t width, uint32_t height, uint32_t fps);

// A scene shown on output channel 0 with one image source and filters on it.
class Scene {
 public:
  explicit Scene(const std::string& picture);
  ~Scene();
  // Adds a filter of `id` with settings given as JSON; the filter source.
  obs_source_t* AddFilter(const char* id, const std::string& json);
  obs_source_t* Image() const { return image_; }
  // Adds another image drawn over those before at (0, 0), with a filter of
  // `filterId` (none when null); the filter source.
  obs_source_t* AddOverlay(const std::string& picture, const char* filterId, const std::string& json);
  void Show();

 private:
  obs_scene_t* scene_ = nullptr;
  obs_source_t* image_ = nullptr;
  std::vector<obs_source_t*> overlays_;
  std::vector<obs_source_t*> filters_;
};

// One frame of the main texture (premultiplied RGBA, rows top first) with
// the clock of the frame the filter `clockOf` drew into it.
struct Frame {
  hostkit::Picture picture;
  double clock = -1;
};
// The next frame whose filter clock is new, waiting up to `seconds`.
bool NextFrame(obs_source_t* clockOf, double lastClock, double seconds, Frame* out);

// Every clock `filter` drew a frame at, from now on, in order: OBS drops
// frames when it falls behind, and the filter's clock jumps by whole ticks.
void WatchClocks(obs_source_t* filter);
std::vector<double> WatchedClocks();

// Lines naming a GL error left pending on OBS's context ("" when none).
std::string PendingGlErrors();

}  // namespace qelobstest
