// Small harness for drawing composed effect programs on the headless context
// and reading the result back as floats. Used by the shader library and effect
// text tests.
#pragma once
#include <GL/glew.h>

#include <array>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/shader_assembly.h"
#include "gl/glsl_validator.h"

namespace shader_probe {

using Vec4 = std::array<float, 4>;

// Makes the probes' own context current, creating it on first use, and
// remembers the context that was current before. Returns an error text, empty
// on success. Other fixtures of the test process keep their own context, so
// every UseContext is paired with a LeaveContext.
std::string UseContext();
// Makes the context current again that was current before UseContext.
void LeaveContext();
// Destroys the probe's context (before the process exits).
void ReleaseProbeContext();

// Texture units the framework fixes for effect programs.
enum Unit : GLuint {
  kUnitInput = 0,
  kUnitMaskField = 1,
  kUnitMotionField = 3,
  kUnitPreTex = 4,
  kUnitPhysField = 5,
  kUnitRevealField = 6,
  kUnitStateTex = 8,
  kUnitEcho0 = 9,
  kUnitInertiaField = 15,
};

// One 2D texture, float texels uploaded as given (RGBA, rows bottom up).
class Texture {
 public:
  Texture() = default;
  Texture(const Texture&) = delete;
  Texture& operator=(const Texture&) = delete;
  Texture(Texture&& o) noexcept : id_(std::exchange(o.id_, 0)) {}
  Texture& operator=(Texture&& o) noexcept;
  ~Texture();

  static Texture Make(int w, int h, const std::vector<float>& rgba, GLenum internalFormat = GL_RGBA32F,
                      GLenum filter = GL_LINEAR);
  // Every texel the same.
  static Texture Solid(int w, int h, Vec4 c, GLenum internalFormat = GL_RGBA32F);
  GLuint id() const { return id_; }

 private:
  GLuint id_ = 0;
};

// A linked program (vertex stage: the effect vertex shader of the host layer).
class Program {
 public:
  Program() = default;
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;
  Program(Program&& o) noexcept : id_(std::exchange(o.id_, 0)) {}
  Program& operator=(Program&& o) noexcept;
  ~Program();

  // Compiles and links; on failure returns an empty program and fills *log.
  static Program Build(std::string_view vertexText, std::string_view fragmentText, std::string* log);
  bool ok() const { return id_ != 0; }
  GLuint id() const { return id_; }
  GLint Location(const char* name) const { return glGetUniformLocation(id_, name); }

 private:
  GLuint id_ = 0;
};

// Values to set before a draw, by uniform name. Names the program lacks are
// skipped (the compiler drops unused uniforms).
struct Uniforms {
  std::map<std::string, float> floats;
  std::map<std::string, std::array<float, 2>> vec2s;
  std::map<std::string, std::vector<Vec4>> vec4Arrays;
  std::map<std::string, int> ints;
};

// A read-back RGBA32F picture, rows bottom up like GL.
struct Image {
  int w = 0;
  int h = 0;
  std::vector<float> px;
  Vec4 At(int x, int y) const {
    const float* p = &px[(static_cast<size_t>(y) * w + x) * 4];
    return {p[0], p[1], p[2], p[3]};
  }
};

// Draws the effect program's full-screen quad into a w x h RGBA32F target.
// Textures are bound to the framework's units; units not listed get a 1 x 1
// transparent texture. Sampler uniforms are pointed at their units, "maxUV"
// defaults to (1, 1) and "resolution" to (w, h) unless given.
Image Draw(const Program& program, int w, int h, const Uniforms& uniforms,
           const std::vector<std::pair<GLuint, GLuint>>& unitTextures = {});

// ShaderHeader + parameter uniform lines + the framework's composed main text.
std::string ComposeProgramText(std::string_view paramUniforms, std::string_view effectText,
                               qel::ComposeOptions options);

// Compiles (once per distinct text, cached for the process) the composed
// program for an effect text. Returns null and fills *log on failure.
const Program* CachedEffectProgram(std::string_view paramUniforms, std::string_view effectText,
                                   qel::ComposeOptions options, std::string* log);

// The effect vertex shader of the host layer.
std::string_view EffectVertexText();

}  // namespace shader_probe
