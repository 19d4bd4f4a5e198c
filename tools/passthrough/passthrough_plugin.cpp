// PassThroughFx: an FFGL 2 effect that draws its input once, scaled by one
// float parameter ("Opacity"). Small on purpose: it shows what every call of
// the host contract needs at the least, and it is the cost floor the real
// effect is benchmarked against. Leaves the host's GL state as it found it.
#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <unordered_set>

#include "embedded_text.h"
#include "host/ffgl.h"

namespace {

using ffgl::FFMixed;

// GL objects and uniform locations are made by Setup for one instance; opacity is the plugin's
// single parameter.
struct Instance {
  GLuint program = 0;
  GLuint vao = 0;
  GLuint vbo = 0;
  GLint maxUVLocation = -1;
  GLint inputLocation = -1;
  GLint opacityLocation = -1;
  float opacity = 1.0f;
  ffgl::ViewportStruct viewport{};
  double hostTime = 0.0;
  float bpm = 120.0f;
  float barPhase = 0.0f;
};

constexpr const char* kParamName = "Opacity";
constexpr float kParamDefault = 1.0f;

// The name is copied without its terminator into a zero-initialised field, so the rest of the
// field stays zero.
ffgl::PluginInfo MakeInfo() {
  ffgl::PluginInfo info{};
  info.apiMajor = 2;
  info.apiMinor = 1;
  std::memcpy(info.uniqueId, "QPTF", 4);
  const char name[] = "PassThrough";
  std::memcpy(info.name, name, sizeof(name) - 1);
  info.type = ffgl::kPluginTypeEffect;
  return info;
}

const ffgl::PluginInfo kInfo = MakeInfo();
const ffgl::PluginExtendedInfo kExtendedInfo{1, 0, "Draws its input once.", "", 0, nullptr};

// Every handle returned by Instantiate is in gInstances. Live checks against the set, so an
// unknown or already freed pointer fails instead of being used.
std::mutex gMutex;  // guards the instance set (tempo may arrive on another thread)
std::unordered_set<Instance*> gInstances;
std::once_flag gGlewOnce;
bool gGlewOk = false;
// One buffer is shared by all instances; a pointer returned for display text holds only until the
// next display call.
char gDisplayText[32];

FFMixed Word(uint32_t v) { return ffgl::Mixed(v); }
FFMixed Fail() { return ffgl::Mixed(ffgl::kFail); }
FFMixed Ok() { return ffgl::Mixed(ffgl::kSuccess); }

// Any pointer value below 65536 is treated as null.
template <typename T>
T* Record(FFMixed input) {
  // Some hosts send a bare index where a record pointer belongs.
  return reinterpret_cast<uintptr_t>(input.PointerValue) < 65536
             ? nullptr
             : static_cast<T*>(input.PointerValue);
}

// The lock is held only for the lookup, not while the caller uses the instance.
Instance* Live(void* p) {
  std::lock_guard<std::mutex> lock(gMutex);
  auto it = gInstances.find(static_cast<Instance*>(p));
  return it == gInstances.end() ? nullptr : *it;
}

// GLEW is set up once per process, on the first instantiation, using the GL context current at
// that time.
bool InitGlew() {
  std::call_once(gGlewOnce, [] {
    glewExperimental = GL_TRUE;
    const GLenum r = glewInit();
    // Debian's GLEW is built for GLX; under EGL it loads the core entry points
    // and then reports that no GLX display exists.
    gGlewOk = r == GLEW_OK || (r == GLEW_ERROR_NO_GLX_DISPLAY && GLEW_VERSION_4_1);
    // Up to 16 errors left over from glewInit are drained, so that Setup's final glGetError
    // reports only its own calls.
    for (int i = 0; gGlewOk && i < 16 && glGetError() != GL_NO_ERROR; ++i) {
    }
  });
  return gGlewOk;
}

// An explicit length means the source needs no terminator. On failure the log is printed, the
// shader deleted and 0 returned.
GLuint CompileStage(GLenum stage, std::string_view source) {
  GLuint s = glCreateShader(stage);
  const char* text = source.data();
  const GLint length = static_cast<GLint>(source.size());
  glShaderSource(s, 1, &text, &length);
  glCompileShader(s);
  GLint ok = GL_FALSE;
  glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    char log[1024] = {0};
    glGetShaderInfoLog(s, sizeof(log) - 1, nullptr, log);
    std::printf("PassThrough shader error: %s\n", log);
    std::fflush(stdout);
    glDeleteShader(s);
    return 0;
  }
  return s;
}

// Zero handles are skipped and everything is zeroed, so it runs safely on a half-built instance
// and twice in a row.
void Release(Instance* in) {
  if (in->program) glDeleteProgram(in->program);
  if (in->vbo) glDeleteBuffers(1, &in->vbo);
  if (in->vao) glDeleteVertexArrays(1, &in->vao);
  in->program = in->vbo = in->vao = 0;
}

bool Setup(Instance* in) {
  const GLuint vs = CompileStage(GL_VERTEX_SHADER, qel::embedded::passthrough_vs);
  // If the vertex stage fails, the fragment stage is not compiled.
  const GLuint fs = vs ? CompileStage(GL_FRAGMENT_SHADER, qel::embedded::passthrough_fs) : 0;
  if (!vs || !fs) {
    if (vs) glDeleteShader(vs);
    return false;
  }
  in->program = glCreateProgram();
  glAttachShader(in->program, vs);
  glAttachShader(in->program, fs);
  glLinkProgram(in->program);
  // The program keeps its linked code, so the shader objects can go at once.
  glDetachShader(in->program, vs);
  glDetachShader(in->program, fs);
  glDeleteShader(vs);
  glDeleteShader(fs);
  GLint linked = GL_FALSE;
  glGetProgramiv(in->program, GL_LINK_STATUS, &linked);
  // A program that fails to link is left in `in` for Instantiate's Release to delete.
  if (!linked) return false;
  in->maxUVLocation = glGetUniformLocation(in->program, "maxUV");
  in->inputLocation = glGetUniformLocation(in->program, "inputTexture");
  in->opacityLocation = glGetUniformLocation(in->program, "opacity");

  // A full-viewport quad in clip space, drawn as a triangle strip from attribute 0.
  const float corners[8] = {-1, -1, 1, -1, -1, 1, 1, 1};
  glGenVertexArrays(1, &in->vao);
  glGenBuffers(1, &in->vbo);
  glBindVertexArray(in->vao);
  glBindBuffer(GL_ARRAY_BUFFER, in->vbo);
  glBufferData(GL_ARRAY_BUFFER, sizeof(corners), corners, GL_STATIC_DRAW);
  glEnableVertexAttribArray(0);
  glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
  // Unbinds what Setup bound, leaving the host's vertex array and buffer bindings as they were.
  glBindVertexArray(0);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  return glGetError() == GL_NO_ERROR;
}

FFMixed Instantiate(FFMixed input) {
  const auto* vp = Record<const ffgl::ViewportStruct>(input);
  // A zero-sized viewport, or GLEW failing to set up, refuses the instance.
  if (!vp || vp->width == 0 || vp->height == 0 || !InitGlew()) return Fail();
  auto* in = new (std::nothrow) Instance();
  if (!in) return Fail();
  in->viewport = *vp;
  if (!Setup(in)) {
    Release(in);
    delete in;
    return Fail();
  }
  std::lock_guard<std::mutex> lock(gMutex);
  // The instance is registered only after Setup succeeds, so Live never finds a half-made one.
  gInstances.insert(in);
  return ffgl::MixedPtr(in);
}

FFMixed Deinstantiate(void* instance) {
  Instance* in = Live(instance);
  if (!in) return Fail();
  {
    std::lock_guard<std::mutex> lock(gMutex);
    gInstances.erase(in);
  }
  // GL objects are deleted with whatever context is current at the call, which must be the one
  // they were made on.
  Release(in);
  delete in;
  return Ok();
}

FFMixed ProcessFrame(Instance* in, FFMixed input) {
  const auto* frame = Record<const ffgl::ProcessOpenGLStruct>(input);
  if (!frame || frame->numInputTextures < 1 || !frame->inputTextures ||
      !frame->inputTextures[0])
    return Fail();
  const ffgl::TextureStruct& tex = *frame->inputTextures[0];
  if (tex.handle == 0 || tex.hardwareWidth == 0 || tex.hardwareHeight == 0) return Fail();
  // Draws into the framebuffer the host has bound, over the host's viewport.
  glUseProgram(in->program);
  // Scales texture coordinates to the used part of a padded texture: a 1280-wide image in a
  // 2048-wide texture gives 0.625.
  glUniform2f(in->maxUVLocation, static_cast<float>(tex.width) / static_cast<float>(tex.hardwareWidth),
              static_cast<float>(tex.height) / static_cast<float>(tex.hardwareHeight));
  glUniform1i(in->inputLocation, 0);
  glUniform1f(in->opacityLocation, in->opacity);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, tex.handle);
  glBindVertexArray(in->vao);
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  glBindVertexArray(0);
  // Bindings go back to 0 so the host's state is left unchanged.
  glBindTexture(GL_TEXTURE_2D, 0);
  glUseProgram(0);
  return Ok();
}

// Only parameter 0 is answered. At most maxToWrite bytes are copied, with no terminator; empty
// text copies nothing.
FFMixed CopyText(FFMixed input, const char* text) {
  auto* s = Record<ffgl::ParamStringStruct>(input);
  if (!s || s->param != 0 || !s->target.address) return Fail();
  const size_t n = std::min<size_t>(std::strlen(text), s->target.maxToWrite);
  std::memcpy(s->target.address, text, n);
  return Ok();
}

FFMixed InstanceCall(uint32_t code, FFMixed input, Instance* in) {
  switch (code) {
    case ffgl::kProcessOpenGL:
      return ProcessFrame(in, input);
    case ffgl::kSetParameter: {
      const auto* s = Record<const ffgl::SetParameterStruct>(input);
      if (!s || s->index != 0) return Fail();
      // The value's bits are read as a float. NaN or infinity is refused, and anything else is
      // clamped to 0 to 1, so 1.5 becomes 1.
      const float v = ffgl::BitsFloat(s->value.UIntValue);
      if (!std::isfinite(v)) return Fail();
      in->opacity = std::fmin(std::fmax(v, 0.0f), 1.0f);
      return Ok();
    }
    case ffgl::kGetParameter:
      // Any other index reads 0 instead of failing.
      return Word(ffgl::FloatBits(input.UIntValue == 0 ? in->opacity : 0.0f));
    case ffgl::kGetParameterDisplay:
      if (input.UIntValue != 0) return Fail();
      std::snprintf(gDisplayText, sizeof gDisplayText, "%f", static_cast<double>(in->opacity));
      // Cuts the text to 16 characters whatever snprintf wrote, for example "0.500000" stays
      // whole.
      gDisplayText[16] = '\0';
      return ffgl::MixedPtr(gDisplayText);
    case ffgl::kGetInputStatus:
      // Input 0 is reported as in use, and any other input index fails.
      return input.UIntValue == 0 ? Word(1) : Fail();
    case ffgl::kSetTime: {
      const auto* t = Record<const double>(input);
      if (!t) return Fail();
      in->hostTime = *t;
      return Ok();
    }
    case ffgl::kSetBeatInfo: {
      const auto* b = Record<const ffgl::BeatInfoStruct>(input);
      if (!b) return Fail();
      in->bpm = b->bpm;
      in->barPhase = b->barPhase;
      return Ok();
    }
    case ffgl::kResize: {
      const auto* vp = Record<const ffgl::ViewportStruct>(input);
      if (!vp) return Fail();
      in->viewport = *vp;
      return Ok();
    }
    // These are accepted and have no effect.
    case ffgl::kConnect:
    case ffgl::kDisconnect:
    case ffgl::kSetHostInfo:
    case ffgl::kSetSampleRate:
      return Ok();
    case ffgl::kGetParameterEvents: {
      auto* e = Record<ffgl::ParamEventsStruct>(input);
      if (!e) return Fail();
      // This plugin never has events to report.
      e->numEvents = 0;
      return Ok();
    }
    default:
      return Fail();
  }
}

}  // namespace

// Codes that need no instance are answered here; anything else must name a live instance.
QEL_FFGL_EXPORT FFMixed QEL_FFGL_CALL plugMain(uint32_t code, FFMixed input, void* instance) {
  switch (code) {
    case ffgl::kGetInfo:
      return ffgl::MixedPtr(&kInfo);
    case ffgl::kGetExtendedInfo:
      return ffgl::MixedPtr(&kExtendedInfo);
    case ffgl::kInitialise:
    case ffgl::kDeinitialise:
      return Ok();
    case ffgl::kGetNumParameters:
      return Word(1);
    case ffgl::kGetParameterName:
      return input.UIntValue == 0 ? ffgl::MixedPtr(kParamName) : Fail();
    case ffgl::kGetParameterDefault:
      return input.UIntValue == 0 ? Word(ffgl::FloatBits(kParamDefault)) : Fail();
    case ffgl::kGetParameterType:
      return input.UIntValue == 0 ? Word(ffgl::kTypeStandard) : Fail();
    case ffgl::kGetParameterUsage:
      return input.UIntValue == 0 ? Word(0) : Fail();
    case ffgl::kGetParameterVisibility:
      return input.UIntValue == 0 ? Word(1) : Fail();
    case ffgl::kGetNumElements:
      return input.UIntValue == 0 ? Word(0) : Fail();
    case ffgl::kGetRange: {
      auto* r = Record<ffgl::RangeStruct>(input);
      if (!r || r->param != 0) return Fail();
      r->min = 0.0f;
      r->max = 1.0f;
      return Ok();
    }
    case ffgl::kGetParameterGroup:
      return CopyText(input, "");
    case ffgl::kGetParameterDisplayName:
      return CopyText(input, kParamName);
    case ffgl::kGetPluginCaps:
      // Only setting time, the minimum inputs and the maximum inputs answer 1; every other
      // capability answers 0.
      switch (input.UIntValue) {
        case ffgl::kCapSetTime:
        case ffgl::kCapMinInputs:
        case ffgl::kCapMaxInputs:
          return Word(1);
        default:
          return Word(0);
      }
    case ffgl::kInstantiateGL:
      return Instantiate(input);
    case ffgl::kDeinstantiateGL:
      return Deinstantiate(instance);
    default:
      break;
  }
  Instance* in = Live(instance);
  return in ? InstanceCall(code, input, in) : Fail();
}

// Log messages are dropped: the callback is ignored.
QEL_FFGL_EXPORT void QEL_FFGL_CALL SetLogCallback(ffgl::LogFn) {}
