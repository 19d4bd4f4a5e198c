// One OBS video filter hosting an FFGL plugin on OBS's own GL context.
//
// A frame: the filter's input (the source below it, premultiplied, OBS's top
// row first) is drawn upside down into an sRGB texture render, its bytes are
// copied on the GPU into a plain RGBA8 texture (sampled as they are, whatever
// the driver does with sRGB reads), the plugin draws into a framebuffer of the
// filter's with the GL state handed over as FFGL hosts hand it, and the result
// is drawn back turned over and with straight alpha, as OBS expects a filter's
// output. The plugin draws once per video tick; further renders in the same
// tick (projectors, studio mode, nested scenes) draw the same result.
//
// Settings change on OBS's UI thread; they are kept under a lock and sent to
// the plugin on the render thread before its next frame.
#pragma once
extern "C" {
#include <obs-module.h>
}
#include <GL/glew.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "hostkit/host_gl.h"
#include "hostkit/plugin.h"

namespace qelobs {

constexpr double kDefaultBpm = 120.0;

// One filter type: a plugin and its description, read once.
struct FilterKind {
  const char* id = nullptr;                // OBS's source id
  const hostkit::Plugin* plugin = nullptr;
  std::vector<hostkit::ParamInfo> params;
  std::string name;                        // the plugin's own name
  const FilterKind* matte = nullptr;       // the kind run inside on "Mask" Auto, if any
};

// What the UI thread leaves for the render thread.
struct PendingSettings {
  std::vector<float> values;     // per parameter
  std::vector<uint32_t> events;  // buttons pressed since the last frame
  double bpm = kDefaultBpm;
  bool mask = false;
};

class Filter {
 public:
  Filter(const FilterKind& kind, obs_source_t* source);
  // Releases the GL objects and plugin instances (takes OBS's graphics lock).
  void Destroy();

  void Update(obs_data_t* settings);  // any thread
  void Press(uint32_t param);         // any thread
  void Tick(float seconds);           // render thread
  void Render();                      // render thread, in video_render

  // The clock of the frame the plugin last drew (seconds since the first):
  // what the frame on screen shows, read under OBS's graphics lock.
  double DrawnClock() const { return drawnClock_; }

 private:
  bool Prepare(uint32_t width, uint32_t height);
  bool RenderInput();
  bool DrawPlugin(const PendingSettings& settings);
  GLuint RunMatte(double seconds, double bpm);
  void DrawResult() const;
  void ReleaseGl();

  const FilterKind& kind_;
  obs_source_t* source_;

  std::mutex mutex_;
  PendingSettings pending_;

  // Render thread only.
  std::vector<float> sent_;  // what the plugin was last sent, per parameter
  std::vector<uint32_t> releasing_;  // events sent as pressed last frame, released on this one
  uint64_t clockNs_ = 0;     // since the first frame drawn
  double clock_ = 0;         // the same in seconds
  double drawnClock_ = -1;   // none drawn yet
  bool started_ = false;
  uint64_t tick_ = 0, drawnTick_ = UINT64_MAX;
  bool drawn_ = false;       // the plugin drew the last frame (else the input is shown)
  bool failed_ = false;      // GL objects or the instance could not be made: input passes
  uint32_t width_ = 0, height_ = 0;
  gs_texrender_t* texrender_ = nullptr;
  GLuint input_ = 0;                // RGBA8, the plugin's input
  gs_texture_t* output_ = nullptr;  // RGBA8, the plugin's host framebuffer
  GLuint outputFbo_ = 0;
  void* instance_ = nullptr;
  void* matte_ = nullptr;
  bool matteFailed_ = false;
  hostkit::HostTarget matteTarget_;
};

}  // namespace qelobs
