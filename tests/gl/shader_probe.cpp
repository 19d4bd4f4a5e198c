/*
 * Runs shaders on a private headless GL context for tests: UseContext saves whatever EGL state is
 * current, creates the probe context on first use and makes it current, and LeaveContext restores
 * the saved state, so callers bracket their GL work with the two. Texture and Program own GL names
 * and delete them when destroyed or moved over. Draw renders one full-screen quad of a program
 * into a float target, binds every named sampler to a fixed unit (a blank texture where none is
 * given), sets uniforms by name and reads the pixels back. CachedEffectProgram composes the
 * effect's fragment text and builds each distinct text once per process.
 */
#include "gl/shader_probe.h"

#include <EGL/egl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include "embedded_text.h"
#include "host_text.h"
#include "tools/hostkit/gl_context.h"

#ifndef QEL_GLSLANG_VALIDATOR
#define QEL_GLSLANG_VALIDATOR "glslangValidator"
#endif

namespace shader_probe {
namespace {

// Created by the first UseContext and deleted only by ReleaseProbeContext.
hostkit::GlContext* g_context = nullptr;

// What was current before UseContext.
struct EglCurrent {
  EGLDisplay display = EGL_NO_DISPLAY;
  EGLSurface draw = EGL_NO_SURFACE;
  EGLSurface read = EGL_NO_SURFACE;
  EGLContext context = EGL_NO_CONTEXT;
};
// Only one saved state is held, so UseContext calls do not nest: a second call overwrites what the
// first saved.
EglCurrent g_previous;

// Scoped GL names for the objects a single draw makes.
struct ScopedFramebuffer {
  GLuint id = 0;
  ScopedFramebuffer() = default;
  ScopedFramebuffer(const ScopedFramebuffer&) = delete;
  ScopedFramebuffer& operator=(const ScopedFramebuffer&) = delete;
  ~ScopedFramebuffer() {
    if (id) {
      glBindFramebuffer(GL_FRAMEBUFFER, 0);
      glDeleteFramebuffers(1, &id);
    }
  }
};

struct ScopedVertexArray {
  GLuint vao = 0;
  GLuint vbo = 0;
  ScopedVertexArray() = default;
  ScopedVertexArray(const ScopedVertexArray&) = delete;
  ScopedVertexArray& operator=(const ScopedVertexArray&) = delete;
  ~ScopedVertexArray() {
    glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    if (vbo) glDeleteBuffers(1, &vbo);
    if (vao) glDeleteVertexArrays(1, &vao);
  }
};

// Records every unit Draw binds; on destruction it unbinds GL_TEXTURE_2D on each of them and
// leaves unit 0 active.
struct ScopedUnits {
  std::vector<GLuint> units;
  ScopedUnits() = default;
  ScopedUnits(const ScopedUnits&) = delete;
  ScopedUnits& operator=(const ScopedUnits&) = delete;
  ~ScopedUnits() {
    for (GLuint u : units) {
      glActiveTexture(GL_TEXTURE0 + u);
      glBindTexture(GL_TEXTURE_2D, 0);
    }
    glActiveTexture(GL_TEXTURE0);
  }
};

struct ScopedProgramUse {
  explicit ScopedProgramUse(GLuint id) { glUseProgram(id); }
  ScopedProgramUse(const ScopedProgramUse&) = delete;
  ScopedProgramUse& operator=(const ScopedProgramUse&) = delete;
  ~ScopedProgramUse() { glUseProgram(0); }
};

// Sampler uniform names and the fixed units Draw binds them to; the four echo samplers take
// consecutive units starting at kUnitEcho0.
constexpr std::pair<const char*, GLuint> kSamplerUnits[] = {
    {"inputTexture", kUnitInput},     {"maskField", kUnitMaskField},
    {"motionField", kUnitMotionField}, {"preTex", kUnitPreTex},
    {"physField", kUnitPhysField},     {"revealField", kUnitRevealField},
    {"stateTex", kUnitStateTex},       {"echoTex0", kUnitEcho0},
    {"echoTex1", kUnitEcho0 + 1},      {"echoTex2", kUnitEcho0 + 2},
    {"echoTex3", kUnitEcho0 + 3},      {"inertiaField", kUnitInertiaField},
};

GLuint CompileStage(GLenum type, std::string_view text, std::string* log) {
  GLuint s = glCreateShader(type);
  const char* src = text.data();
  const GLint len = static_cast<GLint>(text.size());
  glShaderSource(s, 1, &src, &len);
  glCompileShader(s);
  GLint ok = 0;
  glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    GLint n = 0;
    glGetShaderiv(s, GL_INFO_LOG_LENGTH, &n);
    // At least one byte, so data() is writable even when the driver reports no log.
    std::string msg(static_cast<size_t>(n > 0 ? n : 1), '\0');
    glGetShaderInfoLog(s, n, nullptr, msg.data());
    *log += (type == GL_VERTEX_SHADER ? "vertex: " : "fragment: ") + msg;
    glDeleteShader(s);
    return 0;
  }
  return s;
}

}  // namespace

std::string UseContext() {
  // The current state is saved first, even if context creation then fails, so LeaveContext can
  // still restore it.
  g_previous = {eglGetCurrentDisplay(), eglGetCurrentSurface(EGL_DRAW), eglGetCurrentSurface(EGL_READ),
                eglGetCurrentContext()};
  if (!g_context) {
    std::string err;
    // Kept for the life of the test process.
    g_context = hostkit::CreateHeadlessContext(&err).release();
    if (!g_context) return "no GL context: " + err;
  }
  if (!g_context->MakeCurrent()) return "cannot make the probe context current";
  return {};
}

void ReleaseProbeContext() {
  delete g_context;
  g_context = nullptr;
}

void LeaveContext() {
  // If no context was current before UseContext, nothing is restored and the probe context stays
  // current; resetting g_previous makes a second call do nothing.
  if (g_previous.context != EGL_NO_CONTEXT)
    eglMakeCurrent(g_previous.display, g_previous.draw, g_previous.read, g_previous.context);
  g_previous = {};
}

Texture& Texture::operator=(Texture&& o) noexcept {
  if (this != &o) {
    if (id_) glDeleteTextures(1, &id_);
    // Takes the name and leaves the source at 0, so the source's destructor deletes nothing.
    id_ = std::exchange(o.id_, 0);
  }
  return *this;
}

Texture::~Texture() {
  if (id_) glDeleteTextures(1, &id_);
}

Texture Texture::Make(int w, int h, const std::vector<float>& rgba, GLenum internalFormat, GLenum filter) {
  Texture t;
  glGenTextures(1, &t.id_);
  glBindTexture(GL_TEXTURE_2D, t.id_);
  // RGBA float rows are always a multiple of 4 bytes, so rows are read tightly packed; rgba must
  // hold w * h * 4 floats.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(internalFormat), w, h, 0, GL_RGBA, GL_FLOAT, rgba.data());
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, static_cast<GLint>(filter));
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, static_cast<GLint>(filter));
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glBindTexture(GL_TEXTURE_2D, 0);
  return t;
}

Texture Texture::Solid(int w, int h, Vec4 c, GLenum internalFormat) {
  // One RGBA quadruple per texel, e.g. 2 x 1 gives 8 floats, each group a copy of c.
  std::vector<float> px(static_cast<size_t>(w) * h * 4);
  for (size_t i = 0; i < px.size(); i += 4)
    for (int k = 0; k < 4; ++k) px[i + k] = c[k];
  return Make(w, h, px, internalFormat);
}

Program& Program::operator=(Program&& o) noexcept {
  if (this != &o) {
    if (id_) glDeleteProgram(id_);
    id_ = std::exchange(o.id_, 0);
  }
  return *this;
}

Program::~Program() {
  if (id_) glDeleteProgram(id_);
}

Program Program::Build(std::string_view vertexText, std::string_view fragmentText, std::string* log) {
  Program p;
  std::string scratch;
  // The log is optional; without one, messages go to a local string.
  if (!log) log = &scratch;
  GLuint vs = CompileStage(GL_VERTEX_SHADER, vertexText, log);
  GLuint fs = CompileStage(GL_FRAGMENT_SHADER, fragmentText, log);
  // Both stages are compiled before this check, so the log holds the errors of both when both
  // fail.
  if (!vs || !fs) {
    if (vs) glDeleteShader(vs);
    if (fs) glDeleteShader(fs);
    return p;
  }
  GLuint id = glCreateProgram();
  glAttachShader(id, vs);
  glAttachShader(id, fs);
  glLinkProgram(id);
  // The linked program no longer needs the shader objects, so they are detached and deleted
  // whether or not the link succeeded.
  glDetachShader(id, vs);
  glDetachShader(id, fs);
  glDeleteShader(vs);
  glDeleteShader(fs);
  GLint ok = 0;
  glGetProgramiv(id, GL_LINK_STATUS, &ok);
  if (!ok) {
    GLint n = 0;
    glGetProgramiv(id, GL_INFO_LOG_LENGTH, &n);
    std::string msg(static_cast<size_t>(n > 0 ? n : 1), '\0');
    glGetProgramInfoLog(id, n, nullptr, msg.data());
    *log += "link: " + msg;
    glDeleteProgram(id);
    return p;
  }
  // id_ is set only on success; every failure path returns a Program whose id is 0.
  p.id_ = id;
  return p;
}

Image Draw(const Program& program, int w, int h, const Uniforms& uniforms,
           const std::vector<std::pair<GLuint, GLuint>>& unitTextures) {
  // Created on the first Draw and kept for the rest of the process.
  static Texture* blank = nullptr;  // 1 x 1 transparent, for units nobody binds
  if (!blank) blank = new Texture(Texture::Solid(1, 1, {0.0f, 0.0f, 0.0f, 0.0f}));

  Image img;
  img.w = w;
  img.h = h;
  // Prefilled with -1, so an image returned before drawing is distinguishable from a rendered
  // transparent black.
  img.px.assign(static_cast<size_t>(w) * h * 4, -1.0f);

  // A 32-bit float target with nearest filtering reads back the shader's unclamped values texel
  // for texel.
  Texture target = Texture::Make(w, h, std::vector<float>(static_cast<size_t>(w) * h * 4, 0.0f), GL_RGBA32F,
                                 GL_NEAREST);
  ScopedFramebuffer fbo;
  glGenFramebuffers(1, &fbo.id);
  glBindFramebuffer(GL_FRAMEBUFFER, fbo.id);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target.id(), 0);
  // On an incomplete framebuffer, the scoped framebuffer and the target texture are deleted on the
  // way out.
  if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) return img;

  // The effect quad: (u, v) at attribute 1, (x, y, z) at attribute 0.
  static const float kQuad[] = {0, 1, -1, 1,  0, 1, 1, 1, 1, 0, 0, 0, -1, -1, 0,
                                0, 0, -1, -1, 0, 1, 1, 1, 1, 0, 1, 0, 1,  -1, 0};
  // Six vertices of five floats each form two triangles covering clip space from -1 to 1, with uv
  // running from 0 to 1 across it.
  ScopedVertexArray va;
  glGenVertexArrays(1, &va.vao);
  glBindVertexArray(va.vao);
  glGenBuffers(1, &va.vbo);
  glBindBuffer(GL_ARRAY_BUFFER, va.vbo);
  glBufferData(GL_ARRAY_BUFFER, sizeof(kQuad), kQuad, GL_STATIC_DRAW);
  glEnableVertexAttribArray(0);
  // The stride is 5 floats; the position starts after the two uv floats.
  glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 5 * sizeof(float), reinterpret_cast<void*>(2 * sizeof(float)));
  glEnableVertexAttribArray(1);
  glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 5 * sizeof(float), nullptr);

  ScopedProgramUse use(program.id());
  ScopedUnits units;
  // Every sampler in the table gets a unit even if the program does not use it; when unitTextures
  // names a unit twice, the later texture wins.
  for (const auto& [name, unit] : kSamplerUnits) {
    GLuint tex = blank->id();
    for (const auto& [u, t] : unitTextures)
      if (u == unit) tex = t;
    glActiveTexture(GL_TEXTURE0 + unit);
    glBindTexture(GL_TEXTURE_2D, tex);
    units.units.push_back(unit);
    const GLint loc = program.Location(name);
    if (loc >= 0) glUniform1i(loc, static_cast<GLint>(unit));
  }
  glActiveTexture(GL_TEXTURE0);

  auto set2 = [&](const char* name, float x, float y) {
    const GLint loc = program.Location(name);
    if (loc >= 0) glUniform2f(loc, x, y);
  };
  // Set before the caller's uniforms, so an entry with the same name in uniforms.vec2s overrides
  // these.
  set2("maxUV", 1.0f, 1.0f);
  set2("resolution", static_cast<float>(w), static_cast<float>(h));
  for (const auto& [name, v] : uniforms.floats) {
    const GLint loc = program.Location(name.c_str());
    if (loc >= 0) glUniform1f(loc, v);
  }
  for (const auto& [name, v] : uniforms.vec2s) set2(name.c_str(), v[0], v[1]);
  // Main programs read the input inside bounds the main pass sets per frame
  // from the input's size and maxUV; the same here.
  if (const GLint loc = program.Location("fxInputBounds"); loc >= 0) {
    // The size comes from whatever is bound at kUnitInput, which is the 1 x 1 blank when no input
    // was given.
    GLint tw = 1, th = 1;
    glActiveTexture(GL_TEXTURE0 + kUnitInput);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &tw);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &th);
    glActiveTexture(GL_TEXTURE0);
    const auto it = uniforms.vec2s.find("maxUV");
    const float mu[2] = {it != uniforms.vec2s.end() ? it->second[0] : 1.0f,
                         it != uniforms.vec2s.end() ? it->second[1] : 1.0f};
    // Half a texel inside each edge, e.g. a 4 x 2 input with maxUV (1, 1) gives (0.125, 0.25,
    // 0.875, 0.75); std::max keeps the upper bound from falling below the lower one when maxUV is
    // smaller than a texel.
    const float lo[2] = {0.5f / static_cast<float>(std::max(1, tw)),
                         0.5f / static_cast<float>(std::max(1, th))};
    glUniform4f(loc, lo[0], lo[1], std::max(mu[0] - lo[0], lo[0]), std::max(mu[1] - lo[1], lo[1]));
  }
  for (const auto& [name, v] : uniforms.ints) {
    const GLint loc = program.Location(name.c_str());
    if (loc >= 0) glUniform1i(loc, v);
  }
  for (const auto& [name, v] : uniforms.vec4Arrays) {
    // Arrays are uploaded from the location of element 0 with v.size() elements; each array must
    // be non-empty because v[0] is read.
    const GLint loc = program.Location((name + "[0]").c_str());
    if (loc >= 0) glUniform4fv(loc, static_cast<GLsizei>(v.size()), v[0].data());
  }

  glViewport(0, 0, w, h);
  // Blending off makes the target hold exactly what the shader writes.
  glDisable(GL_BLEND);
  glDrawArrays(GL_TRIANGLES, 0, 6);
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  // The image is w * h * 4 floats, rows from the bottom up.
  glReadPixels(0, 0, w, h, GL_RGBA, GL_FLOAT, img.px.data());
  return img;
}

std::string ComposeProgramText(std::string_view paramUniforms, std::string_view effectText,
                               qel::ComposeOptions options) {
  // Header, parameter uniforms, then the composed main source, in that order.
  std::string text(qel::embedded::shader_header);
  text += paramUniforms;
  text += qel::ComposeMainSource(effectText, options).mainSource;
  return text;
}

const Program* CachedEffectProgram(std::string_view paramUniforms, std::string_view effectText,
                                   qel::ComposeOptions options, std::string* log) {
  // Keyed by the full composed text and kept for the process; failed builds are not cached, so a
  // failing text is rebuilt and logged again on each call.
  static std::map<std::string, std::unique_ptr<Program>> cache;
  const std::string text = ComposeProgramText(paramUniforms, effectText, options);
  auto it = cache.find(text);
  if (it != cache.end()) return it->second.get();
  auto program = std::make_unique<Program>(Program::Build(EffectVertexText(), text, log));
  if (!program->ok()) return nullptr;
  return cache.emplace(text, std::move(program)).first->second.get();
}

std::string_view EffectVertexText() { return qel::embedded::effect_vertex; }

}  // namespace shader_probe
