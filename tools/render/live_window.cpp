/*
 * Shows the frames a render draws in a GLFW window whose context the plugins also draw on, and
 * turns key presses into pause, stop, matte learning and parameter steps. The GLFW callbacks only
 * queue keys and redraw requests on the LiveWindow found through the window's user pointer; Frame
 * and Hold act on them later through HandleKeys and Present. Present draws the target's texture
 * scaled to fit with one shader, and Frame then waits until the frame's host time is due against a
 * steady-clock anchor. LiveWindow objects come only from Open, and without QELRENDER_HAVE_WINDOW
 * only stubs that refuse are built.
 */
#include "live_window.h"

#if defined(QELRENDER_HAVE_WINDOW)
#include <GLFW/glfw3.h>
#endif

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

#include "window_text.h"

namespace qelrender {
namespace {

#if defined(QELRENDER_HAVE_WINDOW)
// Filled by OnGlfwError and read by Open to explain a failed glfwInit or glfwCreateWindow; only
// the latest message is kept.
std::string gGlfwError;  // the last thing GLFW complained about
// A null description is stored as "?", so the error texts Open builds have something after the
// colon.
void OnGlfwError(int, const char* description) { gGlfwError = description ? description : "?"; }

// Called by GLFW when the window is exposed or resized; it only marks the window, and Frame or
// Hold draw it again at their next check.
void OnRefresh(GLFWwindow* window) {
  auto* self = static_cast<LiveWindow*>(glfwGetWindowUserPointer(window));
  if (self) self->NeedsRedraw();
}

// Presses and repeats both count, so holding a parameter key keeps stepping it. The Shift state is
// folded into the code as the kShift bit, so one int per key reaches HandleKeys.
void OnKey(GLFWwindow* window, int key, int, int action, int mods) {
  if (action == GLFW_RELEASE) return;
  auto* self = static_cast<LiveWindow*>(glfwGetWindowUserPointer(window));
  if (self) self->PushKey(key | ((mods & GLFW_MOD_SHIFT) ? LiveWindow::kShift : 0));
}

// The one embedded source holds both stages, and the #define placed after the version line picks
// the part this compile sees. On failure the shader is deleted, 0 is returned and the log, cut to
// 1024 bytes, goes into error.
GLuint CompileStage(GLenum stage, const char* define, std::string* error) {
  const std::string text = std::string("#version 410 core\n#define ") + define + "\n" +
                           std::string(qel::embedded::window_present);
  const char* source = text.c_str();
  const GLuint s = glCreateShader(stage);
  glShaderSource(s, 1, &source, nullptr);
  glCompileShader(s);
  GLint ok = 0;
  glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    char log[1024] = {};
    glGetShaderInfoLog(s, sizeof log, nullptr, log);
    *error = std::string("the window's shader does not compile: ") + log;
    glDeleteShader(s);
    return 0;
  }
  return s;
}

// Minutes and seconds with two decimals: 75.5 s gives whole 75, 75 / 60 = 1 minute and 0.5 + 75 %
// 60 = 15.5 s, so "1:15.50".
std::string ClockText(double seconds) {
  char s[32];
  const int whole = static_cast<int>(seconds);
  std::snprintf(s, sizeof s, "%d:%05.2f", whole / 60, seconds - whole + whole % 60);
  return s;
}
#endif

}  // namespace

// The fixed key table, built once. HandleKeys matches each entry against the plugin's parameter
// names, so a key whose name the plugin lacks does nothing; a fraction of 1 or more is what
// WindowKeysHelp reads as an option list.
const std::vector<ParamKey>& ParamKeys() {
  static const std::vector<ParamKey> keys = {
      {'h', "Hue", 0.05f, true},      {'b', "Bg_Hue", 0.05f, true},     {'c', "Cycle", 0.1f, false},
      {'g', "Glitter", 0.1f, false},  {'d', "Debris", 0.1f, false},     {'m', "Material", 1, false},
      {'s', "Scope", 1, false},       {'r', "Render_Scale", 1, false},  {'x', "Mix", 0.1f, false},
  };
  return keys;
}

std::string WindowKeysHelp() {
  std::string keys =
      "  space  pause / go on\n"
      "  Esc, q stop; the output is closed complete (exit 0)\n"
      "  l      the matte learns the scene again (--mask auto)\n";
  // One line per ParamKey, with the Shift form printed as the key's upper-case letter.
  for (const ParamKey& k : ParamKeys()) {
    char line[96];
    std::snprintf(line, sizeof line, "  %c / %c  %s %s\n", k.key, static_cast<char>(std::toupper(k.key)),
                  k.param, k.fraction >= 1 ? "next / previous option" : "up / down");
    keys += line;
  }
  return keys + "  0      every parameter back to its value at the start";
}

float StepValue(const hostkit::ParamInfo& p, const ParamKey& key, float value, bool back) {
  if (p.type == ffgl::kTypeOption) {
    const int n = static_cast<int>(p.optionLabels.size());
    // An option parameter with no labels keeps its value.
    if (n == 0) return value;
    // Options are sent as their values; find the current one's place.
    int at = 0;
    // The last option whose value matches within 1e-3 wins; with none matching, the step starts
    // from option 0. Options without a value of their own stand for their index.
    for (int k = 0; k < n; ++k) {
      const float v = k < static_cast<int>(p.optionValues.size()) ? p.optionValues[k] : static_cast<float>(k);
      if (std::fabs(v - value) < 1e-3f) at = k;
    }
    // Adding n before the second modulo keeps a step back from the first option in range: at 0
    // going back gives (-1 % n + n) % n = n - 1, the last option.
    at = ((at + (back ? -1 : 1)) % n + n) % n;
    return at < static_cast<int>(p.optionValues.size()) ? p.optionValues[at] : static_cast<float>(at);
  }
  // Booleans toggle both ways, so Shift makes no difference to them.
  if (p.type == ffgl::kTypeBoolean) return value > 0.5f ? 0.0f : 1.0f;
  // Without a range, the parameter is taken as 0 to 1.
  const float lo = p.hasRange ? p.min : 0.0f, hi = p.hasRange ? p.max : 1.0f;
  const float span = hi - lo;
  float v = value + (back ? -1.0f : 1.0f) * key.fraction * span;
  // Hue with fraction 0.05 over 0 to 1: 0.98 up gives 1.03, wrapped to 0.03; 0.03 back gives
  // -0.02, whose fmod stays negative and so gets the span added, giving 0.98.
  if (key.wrap && span > 0) {
    v = lo + std::fmod(v - lo, span);
    if (v < lo) v += span;
    // 1.0 and 0.0 are the same hue: stay on the grid of steps.
    if (hi - v < 1e-4f * span) v = lo;
    return v;
  }
  // Steps that do not wrap stop at the ends: 0.95 up by 0.1 gives 1.0, not 1.05.
  return std::clamp(v, lo, hi);
}

// An option value with no matching label falls through to the number format below.
std::string ValueText(const hostkit::ParamInfo& p, float value) {
  if (p.type == ffgl::kTypeOption) {
    for (size_t k = 0; k < p.optionLabels.size(); ++k) {
      const float v = k < p.optionValues.size() ? p.optionValues[k] : static_cast<float>(k);
      if (std::fabs(v - value) < 1e-3f) return p.optionLabels[k];
    }
  }
  if (p.type == ffgl::kTypeBoolean) return value > 0.5f ? "on" : "off";
  char s[32];
  // Two decimals, so 0.349 reads "0.35".
  std::snprintf(s, sizeof s, "%.2f", static_cast<double>(value));
  return s;
}

#if !defined(QELRENDER_HAVE_WINDOW)
// A build without GLFW: --window says so; nothing else is reached.
std::unique_ptr<LiveWindow> LiveWindow::Open(int, int, std::string* error) {
  *error = "this build has no window (GLFW was not found when it was built)";
  return nullptr;
}
LiveWindow::~LiveWindow() = default;
bool LiveWindow::MakeCurrent() { return false; }
void LiveWindow::ReleaseCurrent() {}
std::string LiveWindow::Describe() const { return {}; }
bool LiveWindow::Frame(const hostkit::HostTarget&, hostkit::ViewBackground, double, int64_t, int64_t) { return false; }
void LiveWindow::Hold(const hostkit::HostTarget&, hostkit::ViewBackground, const std::string&,
                      const volatile std::sig_atomic_t*) {}
#else
std::unique_ptr<LiveWindow> LiveWindow::Open(int width, int height, std::string* error) {
  // The callback is set before glfwInit, so an init failure's reason is already in gGlfwError.
  glfwSetErrorCallback(OnGlfwError);
  if (!glfwInit()) {
    *error = "no window: " + gGlfwError;
    return nullptr;
  }
  // As large as the picture, smaller (same shape) when the screen is.
  int w = width, h = height;
  // A 3840x2160 picture on a 1920x1080 screen gives fit = min(1, 0.45, 0.45), so a 1728x972
  // window. The factor never exceeds 1, so small pictures open at their own size.
  if (const GLFWvidmode* mode = glfwGetVideoMode(glfwGetPrimaryMonitor())) {
    const double fit = std::min({1.0, 0.9 * mode->width / width, 0.9 * mode->height / height});
    w = std::max(1, static_cast<int>(width * fit));
    h = std::max(1, static_cast<int>(height * fit));
  }
  // These hints ask for the 4.1 core, forward-compatible context that the plugins and the window's
  // shader are written for.
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 4);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 1);
  glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
  glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
  glfwWindowHint(GLFW_DOUBLEBUFFER, GLFW_TRUE);
  // From here self owns the object, so each early return below destroys it, and its destructor
  // destroys any window and ends GLFW.
  std::unique_ptr<LiveWindow> self(new LiveWindow());
  self->window_ = glfwCreateWindow(w, h, "qelrender", nullptr, nullptr);
  if (!self->window_) {
    *error = "no window with an OpenGL 4.1 core context: " + gGlfwError;
    return nullptr;
  }
  // The user pointer is how OnKey and OnRefresh find this object, so it is set before those
  // callbacks are installed.
  glfwSetWindowUserPointer(self->window_, self.get());
  glfwSetKeyCallback(self->window_, OnKey);
  glfwSetWindowRefreshCallback(self->window_, OnRefresh);
  glfwMakeContextCurrent(self->window_);
  glfwSwapInterval(0);  // frames are paced by their own times, not the screen
  // On a core context GLEW needs glewExperimental to load entry points beyond those its extension
  // query reports.
  glewExperimental = GL_TRUE;
  const GLenum r = glewInit();
  if (r != GLEW_OK && !(r == 4 && GLEW_VERSION_4_1)) {
    *error = "glewInit failed on the window's context: " + std::to_string(r);
    return nullptr;
  }
  // Errors left by loading are drained, so the first glGetError a caller makes reflects its own
  // calls.
  while (glGetError() != GL_NO_ERROR) {
  }

  const GLuint vs = CompileStage(GL_VERTEX_SHADER, "WINDOW_VERTEX", error);
  // The fragment stage is compiled only after the vertex stage compiled, so error holds the first
  // failure.
  const GLuint fs = vs ? CompileStage(GL_FRAGMENT_SHADER, "WINDOW_FRAGMENT", error) : 0;
  if (!fs) {
    if (vs) glDeleteShader(vs);
    return nullptr;
  }
  GLuint& program = self->program_;
  program = glCreateProgram();
  glAttachShader(program, vs);
  glAttachShader(program, fs);
  glLinkProgram(program);
  // After linking, the program keeps what it needs of the stages, so the shader objects are
  // released here whether or not the link succeeded.
  glDeleteShader(vs);
  glDeleteShader(fs);
  GLint linked = 0;
  glGetProgramiv(program, GL_LINK_STATUS, &linked);
  if (!linked) {
    *error = "the window's shader does not link";
    return nullptr;
  }
  // Uniform locations are looked up once; Present sets their values on each draw.
  self->uFrame_ = glGetUniformLocation(program, "frameTexture");
  self->uFrameSize_ = glGetUniformLocation(program, "frameSize");
  self->uDest_ = glGetUniformLocation(program, "destination");
  self->uChecker_ = glGetUniformLocation(program, "checkerCell");
  // No buffers are attached to it; a core context needs a vertex array bound for Present's
  // four-vertex draw.
  glGenVertexArrays(1, &self->vao_);
  // A sampler object carries the filtering and clamping, so the texture parameters the plugin set
  // are left as they are.
  glGenSamplers(1, &self->sampler_);
  glSamplerParameteri(self->sampler_, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glSamplerParameteri(self->sampler_, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glSamplerParameteri(self->sampler_, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glSamplerParameteri(self->sampler_, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  // A black window until the first frame.
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  // After the black clear, the clear colour goes back to 0,0,0,0, GL's default.
  glClearColor(0, 0, 0, 0);
  glfwSwapBuffers(self->window_);
  // The fps figure in Frame is measured from here.
  self->started_ = Clock::now();
  return self;
}

LiveWindow::~LiveWindow() {
  // The window's GL objects go with its context.
  if (window_) glfwDestroyWindow(window_);
  // A LiveWindow exists only after glfwInit succeeded, so each destructor ends GLFW.
  glfwTerminate();
}

// Always true: the window's context is the one the plugins draw on.
bool LiveWindow::MakeCurrent() {
  glfwMakeContextCurrent(window_);
  return true;
}

void LiveWindow::ReleaseCurrent() { glfwMakeContextCurrent(nullptr); }

// Reads whichever context is current on this thread, so it describes the window's only while
// MakeCurrent holds.
std::string LiveWindow::Describe() const {
  const GLubyte* r = glGetString(GL_RENDERER);
  const GLubyte* v = glGetString(GL_VERSION);
  return std::string(r ? reinterpret_cast<const char*>(r) : "?") + " / " +
         (v ? reinterpret_cast<const char*>(v) : "?") + " in a window";
}

void LiveWindow::Present(const hostkit::HostTarget& target, hostkit::ViewBackground view) {
  int fw = 0, fh = 0;
  glfwGetFramebufferSize(window_, &fw, &fh);
  redraw_ = false;
  // redraw_ is already cleared, so a minimised window or an empty target ends the pending refresh
  // without drawing.
  if (fw <= 0 || fh <= 0 || target.Width() <= 0) return;  // minimised
  // The picture as large as fits, its shape kept, centred.
  const double fit = std::min(static_cast<double>(fw) / target.Width(), static_cast<double>(fh) / target.Height());
  const int dw = std::max(1, static_cast<int>(std::lround(target.Width() * fit)));
  const int dh = std::max(1, static_cast<int>(std::lround(target.Height() * fit)));
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glViewport(0, 0, fw, fh);
  glUseProgram(program_);
  glUniform1i(uFrame_, 0);
  glUniform2i(uFrameSize_, target.Width(), target.Height());
  glUniform4f(uDest_, static_cast<float>((fw - dw) / 2), static_cast<float>((fh - dh) / 2),
              static_cast<float>(dw), static_cast<float>(dh));
  glUniform1i(uChecker_, view == hostkit::ViewBackground::kChecker ? 16 : 0);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, target.Texture());
  glBindSampler(0, sampler_);
  glBindVertexArray(vao_);
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  // Back to the context's defaults, which the host keeps between plugin calls.
  glBindVertexArray(0);
  glBindSampler(0, 0);
  glBindTexture(GL_TEXTURE_2D, 0);
  glUseProgram(0);
  glfwSwapBuffers(window_);
}

void LiveWindow::Title(const std::string& state) {
  // Parts are joined by " - " only when not empty, e.g. "qelrender - frame 3/100 - 0:00.10 - 29.8
  // fps - Hue: 0.35".
  std::string title = "qelrender - " + progress_;
  if (!state.empty()) title += " - " + state;
  if (!lastChange_.empty()) title += " - " + lastChange_;
  glfwSetWindowTitle(window_, title.c_str());
}

void LiveWindow::HandleKeys() {
  std::vector<int> keys;
  // The queue is swapped out first, so keys pushed while these are handled wait for the next call.
  keys.swap(keys_);
  for (const int code : keys) {
    const int key = code & ~kShift;
    const bool shift = (code & kShift) != 0;
    if (key == GLFW_KEY_ESCAPE || key == GLFW_KEY_Q) {
      stop_ = true;
    } else if (key == GLFW_KEY_SPACE) {
      paused_ = !paused_;
      anchored_ = false;  // the clock starts again from the next frame
    } else if (key == GLFW_KEY_L) {
      // The message is set whether or not there is a learn callback, so l always answers in the
      // title.
      lastChange_ = controls_.learn ? "learning the scene" : "no matte to learn (--mask auto)";
      if (controls_.learn) controls_.learn();
    } else if (key == GLFW_KEY_0 && controls_.params) {
      for (const auto& p : *controls_.params) {
        // Parameters past the known values or start values are skipped, and unchanged ones too, so
        // 0 calls apply only for parameters that moved.
        if (p.index >= controls_.values.size() || p.index >= start_.size()) continue;
        if (controls_.values[p.index] == start_[p.index]) continue;
        controls_.values[p.index] = start_[p.index];
        if (controls_.apply) controls_.apply(p, start_[p.index]);
      }
      lastChange_ = "parameters as at the start";
    } else if (key >= GLFW_KEY_A && key <= GLFW_KEY_Z && controls_.params) {
      // GLFW's letter codes run from A to Z in order, so the offset gives the lower-case letter
      // the ParamKey table uses.
      const char c = static_cast<char>('a' + (key - GLFW_KEY_A));
      for (const ParamKey& k : ParamKeys()) {
        if (k.key != c) continue;
        for (const auto& p : *controls_.params) {
          // Matching is by the plugin's exact name. Every parameter with that name is stepped, and
          // the title shows the last one.
          if (p.name != k.param || p.index >= controls_.values.size()) continue;
          const float v = StepValue(p, k, controls_.values[p.index], shift);
          controls_.values[p.index] = v;
          if (controls_.apply) controls_.apply(p, v);
          lastChange_ = p.ShownName() + ": " + ValueText(p, v);
        }
      }
    }
  }
}

bool LiveWindow::Frame(const hostkit::HostTarget& target, hostkit::ViewBackground view, double seconds,
                       int64_t done, int64_t total) {
  // shown_ counts calls since Open, so the fps is an average over the whole run, not a recent
  // rate.
  ++shown_;
  const double elapsed = std::chrono::duration<double>(Clock::now() - started_).count();
  char fps[32];
  std::snprintf(fps, sizeof fps, "%.1f fps", elapsed > 0 ? shown_ / elapsed : 0.0);
  progress_ = (total > 0 ? "frame " + std::to_string(done) + "/" + std::to_string(total)
                         : "frame " + std::to_string(done)) +
              " - " + ClockText(seconds) + " - " + fps;
  Present(target, view);
  glfwPollEvents();
  HandleKeys();
  // Due at its own time since the first frame; a render that falls behind
  // does not hurry later frames along.
  const Clock::time_point now = Clock::now();
  // Re-anchored when there is no anchor or when more than 250 ms late. With the anchor at host
  // time 0, a frame at 1.0 s is due at anchor + 1 s; reached at anchor + 1.4 s, it is 0.4 s late,
  // so it becomes the new anchor and is shown at once.
  if (!anchored_ || now - anchor_ - std::chrono::duration<double>(seconds - anchorSeconds_) >
                        std::chrono::milliseconds(250)) {
    anchor_ = now;
    anchorSeconds_ = seconds;
    anchored_ = true;
  }
  // Each frame is due its host-time distance after the anchor: a frame 0.5 s of host time past
  // anchorSeconds_ is due 0.5 s after anchor_.
  const Clock::time_point due =
      anchor_ + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds - anchorSeconds_));
  Title(paused_ ? "paused (space goes on)" : "");
  // Waits in slices of at most 0.1 s, so keys, refreshes and the close button are answered while
  // paused or early.
  while (!stop_ && !glfwWindowShouldClose(window_)) {
    const double wait = std::chrono::duration<double>(due - Clock::now()).count();
    if (!paused_ && wait <= 0) break;
    glfwWaitEventsTimeout(paused_ ? 0.1 : std::min(wait, 0.1));
    const bool wasPaused = paused_;
    HandleKeys();
    // lastChange_ stays set once a change was made, so from then on the title is redone each
    // slice.
    if (paused_ != wasPaused || !lastChange_.empty()) Title(paused_ ? "paused (space goes on)" : "");
    if (redraw_) Present(target, view);  // an exposed or resized window is drawn again
    // Leaving pause drops the anchor, so this frame is re-anchored below and shown at once instead
    // of being measured against the time spent paused.
    if (!paused_ && wasPaused) anchored_ = false;
  }
  // Reached without an anchor only after unpausing; this frame becomes the reference for the ones
  // after it.
  if (!anchored_) {
    anchor_ = Clock::now();
    anchorSeconds_ = seconds;
    anchored_ = true;
  }
  // Closing the window counts as a stop, also when it was closed while the frame was being drawn.
  if (glfwWindowShouldClose(window_)) stop_ = true;
  return !stop_;
}

void LiveWindow::Hold(const hostkit::HostTarget& target, hostkit::ViewBackground view, const std::string& note,
                      const volatile std::sig_atomic_t* interrupted) {
  Title(note + " (Esc or q closes)");
  Present(target, view);
  // interrupted is a sig_atomic_t flag, so it is read once per 0.1 s slice.
  while (!stop_ && !glfwWindowShouldClose(window_) && !*interrupted) {
    glfwWaitEventsTimeout(0.1);
    HandleKeys();
    if (redraw_) Present(target, view);
  }
  // The window is hidden and events are polled once more, so it leaves the screen now rather than
  // at destruction.
  glfwHideWindow(window_);
  glfwPollEvents();
}

#endif  // QELRENDER_HAVE_WINDOW

}  // namespace qelrender
