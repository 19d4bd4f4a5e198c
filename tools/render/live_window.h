// qelrender --window: the frames shown live as they are drawn, in an X11
// window (GLFW) whose OpenGL 4.1 core context is the one the plugins draw on.
// Keys pause, stop, ask the matte to learn, and step the effect's main
// parameters; the title carries the progress.
#pragma once
#include <GL/glew.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "hostkit/gl_context.h"
#include "hostkit/host_gl.h"
#include "hostkit/picture_io.h"
#include "hostkit/plugin.h"

struct GLFWwindow;

namespace qelrender {

// A key that steps one of the effect's parameters: the lower-case key goes up
// (the next option), with Shift down (the previous one). `fraction` is the
// step as a part of the parameter's range; `wrap` makes it go round (hues).
struct ParamKey {
  char key;
  const char* param;
  float fraction;
  bool wrap;
};
const std::vector<ParamKey>& ParamKeys();

// The window's keys, one a line, for the --help text of --window.
std::string WindowKeysHelp();

// The value a parameter steps to from `value` (up, or down with `back`):
// ranges by a part of their range, clamped or wrapped; options to the next or
// previous label, going round; on/off toggled.
float StepValue(const hostkit::ParamInfo& p, const ParamKey& key, float value, bool back);

// The value as a user reads it: "0.35", an option's label, on/off.
std::string ValueText(const hostkit::ParamInfo& p, float value);

class LiveWindow final : public hostkit::GlContext {
 public:
  // Opens a window of the picture's size (smaller when the screen is) with a
  // 4.1 core context, makes the context current and loads GL entry points.
  // Null and a one-line reason when there is no display or no such context.
  static std::unique_ptr<LiveWindow> Open(int width, int height, std::string* error);
  ~LiveWindow() override;

  bool MakeCurrent() override;
  void ReleaseCurrent() override;
  std::string Describe() const override;

  // What the render loop does about a frame it has drawn.
  using ApplyParam = std::function<void(const hostkit::ParamInfo&, float)>;
  using Learn = std::function<void()>;
  struct Controls {
    const std::vector<hostkit::ParamInfo>* params = nullptr;
    std::vector<float> values;  // the parameters' current values, by index
    ApplyParam apply;           // sends a stepped value to the plugin
    Learn learn;                // null without --mask auto
  };
  void SetControls(Controls controls) {
    controls_ = std::move(controls);
    start_ = controls_.values;
  }

  // Shows the frame in `target` (premultiplied, over `view`), handles the keys,
  // holds while paused and waits until the frame's host time is due (clips
  // play at their own speed). `done` and `total` (0 unknown) are for the
  // title. False when the user asked to stop (Esc, q, the window closed).
  bool Frame(const hostkit::HostTarget& target, hostkit::ViewBackground view, double seconds,
             int64_t done, int64_t total);

  // After the last frame: keeps it shown, the title saying `note`, until the
  // user closes the window (Esc, q) or `interrupted` turns true.
  void Hold(const hostkit::HostTarget& target, hostkit::ViewBackground view, const std::string& note,
            const volatile std::sig_atomic_t* interrupted);

  bool Stopped() const { return stop_; }

 private:
  LiveWindow() = default;
  void Present(const hostkit::HostTarget& target, hostkit::ViewBackground view);
  // Handles the keys pressed since the last call.
  void HandleKeys();
  void Title(const std::string& state);

  GLFWwindow* window_ = nullptr;
  GLuint program_ = 0, vao_ = 0, sampler_ = 0;
  GLint uFrame_ = -1, uFrameSize_ = -1, uDest_ = -1, uChecker_ = -1;
  Controls controls_;
  std::vector<float> start_;  // the values at the start, for the 0 key
  bool redraw_ = false;
  std::vector<int> keys_;  // key codes with the Shift bit (kShift), from the key callback
  bool paused_ = false, stop_ = false;
  std::string lastChange_;  // "Material: Sparks", shown in the title
  std::string progress_;
  // The clock that paces frames: the frame at host time `anchorSeconds_` was due at `anchor_`.
  using Clock = std::chrono::steady_clock;
  Clock::time_point anchor_, started_;
  double anchorSeconds_ = 0;
  bool anchored_ = false;
  int64_t shown_ = 0;

 public:
  static constexpr int kShift = 1 << 20;
  void PushKey(int code) { keys_.push_back(code); }
  void NeedsRedraw() { redraw_ = true; }
};

}  // namespace qelrender
