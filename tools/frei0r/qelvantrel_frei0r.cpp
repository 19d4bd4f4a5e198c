// The effect as a frei0r filter module, for ffmpeg (-vf frei0r=qelvantrel),
// MLT (melt, Shotcut, Kdenlive: frei0r.qelvantrel) and GStreamer.
//
// The module is its own FFGL host: the plugin's sources are linked in and
// driven through plugMain exactly as a video host drives the library. Each
// frei0r instance owns a headless OpenGL 4.1 core context (EGL, surfaceless)
// and one plugin instance on it. A call makes that context current on the
// calling thread and releases it before returning, so an instance may move
// between threads and no two threads ever share a context; whatever context
// the thread had current is put back.
//
// One frame: the host's frame (straight RGBA, top row first) goes through a
// pixel-unpack buffer into a staging texture; a pass premultiplies it and turns
// it right way up into the plugin's input texture; the plugin draws into the
// host framebuffer; a pass turns the result back into straight colour, top row
// first; it is read through a pixel-pack buffer into the host's frame.
//
// A seek starts the history afresh: a frame whose time does not follow the
// last one (FrameSequence) is drawn by new plugin instances, so an editor's
// paused frame is the frame a render started there gives, whatever was shown
// before it.
//
// Options are frei0r strings: a label ("Sparks", "50%") or an index ("9"); a
// number that is not whole is rounded, as when options were doubles.
//
// "Mask" (auto) chains the matte plugin, also linked in, before the effect as
// a host chain does: the matte draws the input with the person in its alpha
// into a target of the module's, which becomes the effect's input texture.
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/glew.h>
#include <dlfcn.h>
#include <sys/uio.h>
#include <unistd.h>
extern "C" {
#include <frei0r.h>
}

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "frei0r_rules.h"
#include "frei0r_text.h"
#include "hostkit/plugin.h"
#include "qel_version.h"

extern "C" ffgl::FFMixed plugMain(uint32_t code, ffgl::FFMixed input, void* instance);
extern "C" void SetLogCallback(ffgl::LogFn log);
// The matte plugin's entry points, kept inside the module.
extern "C" ffgl::FFMixed QelMattePlugMain(uint32_t code, ffgl::FFMixed input, void* instance);
extern "C" void QelMatteSetLogCallback(ffgl::LogFn log);

static_assert(qelfrei0r::kF0rBool == F0R_PARAM_BOOL && qelfrei0r::kF0rDouble == F0R_PARAM_DOUBLE &&
              qelfrei0r::kF0rString == F0R_PARAM_STRING);

namespace {

constexpr int kMaxSize = 8192;
constexpr double kDefaultBpm = 120.0;

// What every instance shares: the plugin's description, read once.
struct Module {
  std::unique_ptr<hostkit::Plugin> plugin;
  std::unique_ptr<hostkit::Plugin> matte;
  std::vector<hostkit::ParamInfo> params;
  hostkit::ParamInfo mask;  // the module's "Mask", as an option
  std::vector<std::string> explanations;
  std::string name = "Qel Vantrel";
  std::string explanation;
  std::mutex construct;  // instances are made one at a time (GL entry points, plugin set-up)
  EGLDisplay display = EGL_NO_DISPLAY;
};

Module& M() {
  static Module* m = [] {
    auto* m = new Module();
    // Offline renders must not depend on how fast they run: the plugin animates
    // on the host's clock (the frame times), unless the user chose otherwise.
    setenv("FX_DEMO_CLOCK", "1", 0);
    m->plugin = hostkit::Plugin::FromEntryPoints(plugMain, SetLogCallback, "built-in");
    m->plugin->Initialise();
    if (auto id = m->plugin->Identity()) m->name = id->name;
    m->params = m->plugin->DescribeParameters();
    for (const auto& p : m->params) m->explanations.push_back(qelfrei0r::Explanation(p));
    m->explanations.push_back("tempo for the bar clock: 0..1 maps to 0..1000 BPM (0.12 = 120)");
    m->matte =
        hostkit::Plugin::FromEntryPoints(QelMattePlugMain, QelMatteSetLogCallback, "built-in");
    m->matte->Initialise();
    m->mask = qelfrei0r::MaskParam(uint32_t(m->params.size()) + 1);
    m->explanations.push_back(
        qelfrei0r::Explanation(m->mask) +
        " (Auto: the person from the matte plugin, as the input's alpha: its person network "
        "joined with the empty scene of a static camera, learnt over the first 1-2 s)");
    m->explanation = m->name + ": the FFGL effect on a headless OpenGL 4.1 context";
    return m;
  }();
  return *m;
}

// The plugin's parameters, then the module's own: BPM, Mask (new ones go last,
// so positional parameter lists keep their meaning).
int ParamCount() { return static_cast<int>(M().params.size()) + 2; }
bool IsBpm(int i) { return i == static_cast<int>(M().params.size()); }
bool IsMask(int i) { return i == static_cast<int>(M().params.size()) + 1; }
// What parameter i is, for the ones that follow the plugin's rules (not BPM).
const hostkit::ParamInfo& Info(int i) { return IsMask(i) ? M().mask : M().params[size_t(i)]; }

// Reads `size` bytes of this process at `address`; false, and no fault, where
// they are not readable. -1 from a kernel that refuses the call.
int ReadOwnMemory(const void* address, void* out, size_t size) {
  iovec local{out, size};
  iovec remote{const_cast<void*>(address), size};
  const ssize_t n = process_vm_readv(getpid(), &local, 1, &remote, 1, 0);
  if (n < 0 && errno != EFAULT) return -1;
  return n == ssize_t(size) ? 1 : 0;
}

// The text a host passed for a string parameter. frei0r passes a pointer to
// the char* (ffmpeg, MLT, and GStreamer when it makes an instance), but
// GStreamer 1.22 passes the char* itself when a property changes on a running
// element. Both are read without a fault: the bytes at `param` as text end
// within 7 bytes when they hold a user-space pointer (its top two bytes are
// zero), so longer text is the string itself; otherwise they are taken as a
// pointer when it leads to readable, printable text.
std::string StringArgument(const void* param) {
  const char* direct = static_cast<const char*>(param);
  size_t n = 0;
  while (n < 8 && direct[n] != '\0') ++n;
  if (n >= 7) return std::string(direct);
  uintptr_t pointer = 0;
  const int read = ReadOwnMemory(param, &pointer, sizeof pointer);
  if (read < 0) {
    // No way to look: the standard's form.
    const char* text = *static_cast<const char* const*>(param);
    return text ? text : "";
  }
  if (read == 1 && pointer == 0) return "";
  if (read == 1 && pointer >= 4096 && pointer < (uintptr_t(1) << 47)) {
    char text[257] = {};
    size_t length = 0;
    // Page by page up to 256 bytes: a short string may end near a page's end.
    while (length < 256) {
      const uintptr_t at = pointer + length;
      const size_t chunk = std::min<size_t>(256 - length, 4096 - at % 4096);
      if (ReadOwnMemory(reinterpret_cast<const void*>(at), text + length, chunk) != 1) break;
      const size_t end = strnlen(text + length, chunk);
      length += end;
      if (end < chunk) {
        bool printable = true;
        for (size_t k = 0; k < length; ++k)
          printable = printable && (static_cast<unsigned char>(text[k]) >= 0x20 && text[k] != 0x7f);
        if (printable) return std::string(text, length);
        break;
      }
    }
  }
  return std::string(direct, n);
}

// Makes one context current on the calling thread for a scope; puts back
// whatever the thread had (API, display, surfaces, context) afterwards.
class CurrentContext {
 public:
  CurrentContext(EGLDisplay display, EGLContext context) {
    api_ = eglQueryAPI();
    eglBindAPI(EGL_OPENGL_API);
    prevDisplay_ = eglGetCurrentDisplay();
    prevContext_ = eglGetCurrentContext();
    prevDraw_ = eglGetCurrentSurface(EGL_DRAW);
    prevRead_ = eglGetCurrentSurface(EGL_READ);
    display_ = display;
    ok_ = eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context) == EGL_TRUE;
  }
  ~CurrentContext() {
    if (prevContext_ != EGL_NO_CONTEXT)
      eglMakeCurrent(prevDisplay_, prevDraw_, prevRead_, prevContext_);
    else
      eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglBindAPI(api_);
  }
  CurrentContext(const CurrentContext&) = delete;
  CurrentContext& operator=(const CurrentContext&) = delete;
  bool Ok() const { return ok_; }

 private:
  EGLenum api_;
  EGLDisplay display_, prevDisplay_;
  EGLContext prevContext_;
  EGLSurface prevDraw_, prevRead_;
  bool ok_ = false;
};

EGLDisplay Display() {
  Module& m = M();
  if (m.display != EGL_NO_DISPLAY) return m.display;
  auto getPlatformDisplay = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
      eglGetProcAddress("eglGetPlatformDisplayEXT"));
  if (!getPlatformDisplay) return EGL_NO_DISPLAY;
  EGLDisplay d = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
  EGLint major = 0, minor = 0;
  if (d == EGL_NO_DISPLAY || !eglInitialize(d, &major, &minor)) return EGL_NO_DISPLAY;
  m.display = d;
  return d;
}

GLuint CompileProgram(std::string_view vs, std::string_view fs) {
  auto stage = [](GLenum type, std::string_view text) {
    GLuint s = glCreateShader(type);
    const char* src = text.data();
    const GLint len = static_cast<GLint>(text.size());
    glShaderSource(s, 1, &src, &len);
    glCompileShader(s);
    GLint ok = 0;
    glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
    if (!ok) {
      glDeleteShader(s);
      return 0u;
    }
    return s;
  };
  const GLuint v = stage(GL_VERTEX_SHADER, vs), f = stage(GL_FRAGMENT_SHADER, fs);
  GLuint program = 0;
  if (v && f) {
    program = glCreateProgram();
    glAttachShader(program, v);
    glAttachShader(program, f);
    glLinkProgram(program);
    GLint ok = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (!ok) {
      glDeleteProgram(program);
      program = 0;
    }
  }
  if (v) glDeleteShader(v);
  if (f) glDeleteShader(f);
  return program;
}

// An RGBA8 texture with a framebuffer around it.
struct Target {
  GLuint texture = 0, fbo = 0;
  bool Create(int w, int h) {
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    glBindTexture(GL_TEXTURE_2D, 0);
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    const bool ok = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    return ok;
  }
  void Destroy() {
    if (fbo) glDeleteFramebuffers(1, &fbo);
    if (texture) glDeleteTextures(1, &texture);
    fbo = texture = 0;
  }
};

class Instance {
 public:
  Instance(int w, int h) : width_(w), height_(h), bytes_(size_t(w) * h * 4) {}

  // On the calling thread, with the construct lock held.
  bool Create() {
    Module& m = M();
    EGLDisplay display = Display();
    if (display == EGL_NO_DISPLAY) return false;
    eglBindAPI(EGL_OPENGL_API);
    const EGLint attribs[] = {EGL_CONTEXT_MAJOR_VERSION,
                              4,
                              EGL_CONTEXT_MINOR_VERSION,
                              1,
                              EGL_CONTEXT_OPENGL_PROFILE_MASK,
                              EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                              EGL_NONE};
    context_ = eglCreateContext(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attribs);
    if (context_ == EGL_NO_CONTEXT) return false;
    CurrentContext current(display, context_);
    if (!current.Ok()) return false;
    static bool glew = [] {
      glewExperimental = GL_TRUE;
      const GLenum r = glewInit();
      // Debian's GLEW is built for GLX: under EGL it loads the entry points and
      // then reports that it found no GLX display.
      return r == GLEW_OK || (r == 4 && GLEW_VERSION_4_1);
    }();
    while (glGetError() != GL_NO_ERROR) {
    }
    if (!glew) return false;

    program_ = CompileProgram(qel::embedded::frei0r_quad_vs, qel::embedded::frei0r_convert_fs);
    if (program_) {
      glUseProgram(program_);
      glUniform1i(glGetUniformLocation(program_, "source"), 0);
      premultiplyLocation_ = glGetUniformLocation(program_, "premultiply");
      glUseProgram(0);
    }
    glGenVertexArrays(1, &vao_);
    glGenTextures(1, &staging_);
    glBindTexture(GL_TEXTURE_2D, staging_);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width_, height_, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                 nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    glBindTexture(GL_TEXTURE_2D, 0);
    GLuint buffers[2];
    glGenBuffers(2, buffers);
    unpack_ = buffers[0];
    pack_ = buffers[1];
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, unpack_);
    glBufferData(GL_PIXEL_UNPACK_BUFFER, GLsizeiptr(bytes_), nullptr, GL_STREAM_DRAW);
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, pack_);
    glBufferData(GL_PIXEL_PACK_BUFFER, GLsizeiptr(bytes_), nullptr, GL_STREAM_READ);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    if (!program_ || !input_.Create(width_, height_) || !host_.Create(width_, height_) ||
        !output_.Create(width_, height_) || glGetError() != GL_NO_ERROR)
      return false;

    // What a host does: instantiate on its context with the host framebuffer bound.
    glBindFramebuffer(GL_FRAMEBUFFER, host_.fbo);
    glViewport(0, 0, width_, height_);
    const ffgl::ViewportStruct vp{0, 0, uint32_t(width_), uint32_t(height_)};
    plugin_ = m.plugin->Instantiate(vp);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (!plugin_) return false;
    m.plugin->SetHostInfo(plugin_, "frei0r", "1.2");
    values_.resize(m.params.size());
    for (size_t i = 0; i < m.params.size(); ++i)
      values_[i] = m.plugin->GetParameter(plugin_, uint32_t(i));
    return true;
  }

  // With the context current or not: releases everything the instance holds.
  void Destroy() {
    if (context_ == EGL_NO_CONTEXT) return;
    {
      CurrentContext current(Display(), context_);
      if (current.Ok()) {
        if (plugin_) M().plugin->Deinstantiate(plugin_);
        if (matte_) M().matte->Deinstantiate(matte_);
        matteOut_.Destroy();
        input_.Destroy();
        host_.Destroy();
        output_.Destroy();
        if (staging_) glDeleteTextures(1, &staging_);
        const GLuint buffers[2] = {unpack_, pack_};
        glDeleteBuffers(2, buffers);
        if (vao_) glDeleteVertexArrays(1, &vao_);
        if (program_) glDeleteProgram(program_);
      }
    }
    eglDestroyContext(Display(), context_);
    context_ = EGL_NO_CONTEXT;
    plugin_ = nullptr;
    matte_ = nullptr;
  }

  void SetParam(int i, const void* value) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (IsBpm(i)) {
      const double x = *static_cast<const double*>(value);
      if (std::isfinite(x)) bpm_ = std::clamp(x * 1000.0, 1.0, 1000.0);
      return;
    }
    const hostkit::ParamInfo& p = Info(i);
    float v = 0;
    if (p.type == ffgl::kTypeOption) {
      const std::string text = StringArgument(value);
      if (!qelfrei0r::OptionFromText(p, text, &v)) {
        // Kept as it was; said once per text, as hosts send it on every frame.
        if (rejected_.size() <= size_t(i)) rejected_.resize(size_t(i) + 1);
        if (rejected_[size_t(i)] != text)
          std::fprintf(stderr, "%s: \"%s\" is not an option of %s (%s); it stays %s\n",
                       M().name.c_str(), text.c_str(), p.ShownName().c_str(),
                       qelfrei0r::Explanation(p).c_str(),
                       qelfrei0r::OptionText(p, IsMask(i) ? float(mask_) : values_[size_t(i)]).c_str());
        rejected_[size_t(i)] = text;
        return;
      }
    } else if (!qelfrei0r::ToPluginValue(p, *static_cast<const double*>(value), &v)) {
      return;
    }
    if (IsMask(i)) {
      mask_ = v != 0.0f;
      return;
    }
    if (v == values_[size_t(i)]) return;
    values_[size_t(i)] = v;  // sent before the next frame, on this instance's context
    dirty_ = true;
  }

  // A string parameter's text stays valid until the next call for it.
  void GetParam(int i, void* value) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (IsBpm(i)) {
      *static_cast<double*>(value) = bpm_ / 1000.0;
      return;
    }
    const hostkit::ParamInfo& p = Info(i);
    const float v = IsMask(i) ? float(mask_) : values_[size_t(i)];
    if (p.type == ffgl::kTypeOption) {
      if (texts_.size() <= size_t(i)) texts_.resize(size_t(i) + 1);
      texts_[size_t(i)] = qelfrei0r::OptionText(p, v);
      *static_cast<const char**>(value) = texts_[size_t(i)].c_str();
      return;
    }
    *static_cast<double*>(value) = qelfrei0r::FromPluginValue(p, v);
  }

  // `caller` is the code address f0r_update returns to: which library calls
  // tells the unit of `time` for the hosts known to send milliseconds.
  void Update(double time, const uint32_t* in, uint32_t* out, void* caller) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!clockSet_) {
      Dl_info info{};
      clock_ = qelfrei0r::HostClock(dladdr(caller, &info) &&
                                    qelfrei0r::CallerSendsMilliseconds(info.dli_fname));
      clockSet_ = true;
    }
    const double seconds = clock_.Seconds(time);
    CurrentContext current(Display(), context_);
    if (!current.Ok() || !in || !out) {
      if (in && out && in != out) std::memcpy(out, in, bytes_);
      return;
    }
    const hostkit::Plugin& plugin = *M().plugin;
    if (sequence_.StartsAfresh(seconds)) StartAfresh();
    if (dirty_) {
      for (size_t i = 0; i < values_.size(); ++i)
        plugin.SetParameter(plugin_, uint32_t(i), values_[i]);
      dirty_ = false;
    }

    // In: host memory -> unpack buffer -> staging texture -> premultiplied, upright input.
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, unpack_);
    void* dst = glMapBufferRange(GL_PIXEL_UNPACK_BUFFER, 0, GLsizeiptr(bytes_),
                                 GL_MAP_WRITE_BIT | GL_MAP_INVALIDATE_BUFFER_BIT);
    if (dst) {
      std::memcpy(dst, in, bytes_);
      glUnmapBuffer(GL_PIXEL_UNPACK_BUFFER);
      glBindTexture(GL_TEXTURE_2D, staging_);
      glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width_, height_, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    }
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    Convert(true, staging_, input_.fbo);
    const GLuint effectInput = mask_ && Matte(seconds) ? matteOut_.texture : input_.texture;

    // The frame, as a host sends it.
    plugin.SetTime(plugin_, seconds);
    plugin.SetTempo(plugin_, float(bpm_), hostkit::BarPhase(seconds, bpm_));
    glBindFramebuffer(GL_FRAMEBUFFER, host_.fbo);
    glViewport(0, 0, width_, height_);
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    ffgl::TextureStruct record{uint32_t(width_), uint32_t(height_), uint32_t(width_),
                               uint32_t(height_), effectInput};
    ffgl::TextureStruct* inputs[1] = {&record};
    const ffgl::ProcessOpenGLStruct frame{1, inputs, host_.fbo};
    const bool drawn = plugin.ProcessFrame(plugin_, frame) == ffgl::kSuccess;

    // Out: straight colour, top row first -> pack buffer -> host memory.
    Convert(false, drawn ? host_.texture : input_.texture, output_.fbo);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, output_.fbo);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, pack_);
    glReadPixels(0, 0, width_, height_, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    const void* src =
        glMapBufferRange(GL_PIXEL_PACK_BUFFER, 0, GLsizeiptr(bytes_), GL_MAP_READ_BIT);
    if (src) {
      std::memcpy(out, src, bytes_);
      glUnmapBuffer(GL_PIXEL_PACK_BUFFER);
    } else if (in != out) {
      std::memcpy(out, in, bytes_);
    }
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
  }

 private:
  // A seek: the effect's instance, and the matte's when there is one, are made
  // anew on this context, as for a render that starts at this frame; the new
  // instance takes every parameter before its first frame. Each is made before
  // the old one goes, so its programs come from the process's program cache
  // rather than being compiled again. Where a new one cannot be made the old
  // one carries on with its history.
  void StartAfresh() {
    Module& m = M();
    const ffgl::ViewportStruct vp{0, 0, uint32_t(width_), uint32_t(height_)};
    auto renew = [&](const hostkit::Plugin& plugin, void*& instance, GLuint fbo) {
      glBindFramebuffer(GL_FRAMEBUFFER, fbo);
      glViewport(0, 0, width_, height_);
      void* fresh = plugin.Instantiate(vp);
      glBindFramebuffer(GL_FRAMEBUFFER, 0);
      if (!fresh) return false;
      plugin.Deinstantiate(instance);
      instance = fresh;
      plugin.SetHostInfo(instance, "frei0r", "1.2");
      return true;
    };
    if (renew(*m.plugin, plugin_, host_.fbo)) dirty_ = true;
    if (matte_) renew(*m.matte, matte_, matteOut_.fbo);
  }

  // The matte plugin's frame on the input texture into matteOut_; its
  // instance is made at first need. False when it could not be made or did
  // not draw (the effect then takes the input as it is).
  bool Matte(double seconds) {
    const hostkit::Plugin* matte = M().matte.get();
    if (matteFailed_) return false;
    const ffgl::ViewportStruct vp{0, 0, uint32_t(width_), uint32_t(height_)};
    if (!matte_) {
      if (!matteOut_.Create(width_, height_)) {
        matteOut_.Destroy();
        matteFailed_ = true;
        return false;
      }
      glBindFramebuffer(GL_FRAMEBUFFER, matteOut_.fbo);
      glViewport(0, 0, width_, height_);
      matte_ = matte->Instantiate(vp);
      glBindFramebuffer(GL_FRAMEBUFFER, 0);
      if (!matte_) {
        matteFailed_ = true;
        return false;
      }
      matte->SetHostInfo(matte_, "frei0r", "1.2");
    }
    matte->SetTime(matte_, seconds);
    matte->SetTempo(matte_, float(bpm_), hostkit::BarPhase(seconds, bpm_));
    glBindFramebuffer(GL_FRAMEBUFFER, matteOut_.fbo);
    glViewport(0, 0, width_, height_);
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    ffgl::TextureStruct record{uint32_t(width_), uint32_t(height_), uint32_t(width_),
                               uint32_t(height_), input_.texture};
    ffgl::TextureStruct* inputs[1] = {&record};
    const ffgl::ProcessOpenGLStruct frame{1, inputs, matteOut_.fbo};
    const bool drawn = matte->ProcessFrame(matte_, frame) == ffgl::kSuccess;
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    return drawn;
  }

  // One full-target pass reading `source` on unit 0 into `fbo`, turning the
  // rows over and premultiplying or not; leaves the bindings at their defaults.
  void Convert(bool premultiply, GLuint source, GLuint fbo) {
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glViewport(0, 0, width_, height_);
    glUseProgram(program_);
    glUniform1i(premultiplyLocation_, premultiply ? 1 : 0);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, source);
    glBindVertexArray(vao_);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    glBindVertexArray(0);
    glBindTexture(GL_TEXTURE_2D, 0);
    glUseProgram(0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
  }

  std::mutex mutex_;  // frei0r hosts call one instance from one thread at a time; not all do
  int width_, height_;
  size_t bytes_;
  EGLContext context_ = EGL_NO_CONTEXT;
  void* plugin_ = nullptr;
  GLuint program_ = 0, vao_ = 0, staging_ = 0, unpack_ = 0, pack_ = 0;
  GLint premultiplyLocation_ = -1;
  Target input_, host_, output_;
  bool mask_ = false;         // "Mask": 0 none, 1 auto
  void* matte_ = nullptr;     // the matte plugin's instance, made at first need
  bool matteFailed_ = false;  // it could not be made: not tried again
  Target matteOut_;
  std::vector<float> values_;
  std::vector<std::string> texts_;     // what f0r_get_param_value gave for string parameters
  std::vector<std::string> rejected_;  // the last text refused per parameter
  bool dirty_ = false;
  double bpm_ = kDefaultBpm;
  qelfrei0r::HostClock clock_;
  bool clockSet_ = false;
  qelfrei0r::FrameSequence sequence_;  // when a frame starts the history afresh
};

}  // namespace

#define QEL_F0R_EXPORT extern "C" __attribute__((visibility("default")))

QEL_F0R_EXPORT int f0r_init() {
  M();
  return 1;
}

// Hosts (MLT) call f0r_init and f0r_deinit once per filter they make, nested;
// the description lives as long as the module.
QEL_F0R_EXPORT void f0r_deinit() {}

QEL_F0R_EXPORT void f0r_get_plugin_info(f0r_plugin_info_t* info) {
  if (!info) return;
  Module& m = M();
  info->name = m.name.c_str();
  info->author = "Qel Vantrel developers";
  info->plugin_type = F0R_PLUGIN_TYPE_FILTER;
  info->color_model = F0R_COLOR_MODEL_RGBA8888;
  info->frei0r_version = FREI0R_MAJOR_VERSION;
  info->major_version = QEL_VERSION_MAJOR;
  info->minor_version = QEL_VERSION_MINOR;
  info->num_params = ParamCount();
  info->explanation = m.explanation.c_str();
}

QEL_F0R_EXPORT void f0r_get_param_info(f0r_param_info_t* info, int i) {
  if (!info || i < 0 || i >= ParamCount()) return;
  Module& m = M();
  info->explanation = m.explanations[size_t(i)].c_str();
  if (IsBpm(i)) {
    info->name = "BPM";
    info->type = F0R_PARAM_DOUBLE;
    return;
  }
  const hostkit::ParamInfo& p = Info(i);
  info->name = p.ShownName().c_str();
  info->type = qelfrei0r::Frei0rType(p);
}

QEL_F0R_EXPORT f0r_instance_t f0r_construct(unsigned int width, unsigned int height) {
  if (width == 0 || height == 0 || width > kMaxSize || height > kMaxSize) return nullptr;
  Module& m = M();
  std::lock_guard<std::mutex> lock(m.construct);
  auto instance = std::make_unique<Instance>(int(width), int(height));
  if (!instance->Create()) {
    instance->Destroy();
    return nullptr;
  }
  return instance.release();
}

QEL_F0R_EXPORT void f0r_destruct(f0r_instance_t instance) {
  if (!instance) return;
  auto* i = static_cast<Instance*>(instance);
  i->Destroy();
  delete i;
}

QEL_F0R_EXPORT void f0r_set_param_value(f0r_instance_t instance, f0r_param_t param, int i) {
  if (!instance || !param || i < 0 || i >= ParamCount()) return;
  static_cast<Instance*>(instance)->SetParam(i, param);
}

QEL_F0R_EXPORT void f0r_get_param_value(f0r_instance_t instance, f0r_param_t param, int i) {
  if (!instance || !param || i < 0 || i >= ParamCount()) return;
  static_cast<Instance*>(instance)->GetParam(i, param);
}

QEL_F0R_EXPORT void f0r_update(f0r_instance_t instance, double time, const uint32_t* inframe,
                               uint32_t* outframe) {
  if (!instance) return;
  static_cast<Instance*>(instance)->Update(time, inframe, outframe, __builtin_return_address(0));
}

QEL_F0R_EXPORT void f0r_update2(f0r_instance_t instance, double time, const uint32_t* inframe1,
                                const uint32_t*, const uint32_t*, uint32_t* outframe) {
  if (!instance) return;
  static_cast<Instance*>(instance)->Update(time, inframe1, outframe, __builtin_return_address(0));
}
