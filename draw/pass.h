// Drawing one internal pass: the target's framebuffer and viewport, the
// program, its input textures on units 0, 1, ... and one full-target quad.
// Every binding is undone when the pass ends; the host's framebuffers are
// bound again.
#pragma once
#include <initializer_list>
#include <string>
#include <string_view>

#include "host/program.h"
#include "host/quad.h"
#include "draw/frame_values.h"
#include "draw/render_target.h"

namespace qel {

// The fragment text of a pass with the finite-history helpers (fxFinite,
// fxFiniteHalf, fxFiniteFloat of history_finite.glsl) put after its #version
// line. Every pass that keeps history writes its result through one of them.
std::string WithFiniteHistory(std::string_view fragment);
// The fragment text with `defines` (whole #define lines) put after its
// #version line.
std::string WithDefines(std::string_view fragment, std::string_view defines);

struct PassInput {
  const char* sampler;  // uniform name
  GLuint texture;
};

// Binds textures on units 0..n-1 and points the named samplers at them;
// unbinds them all when the scope ends.
class ScopedTextures {
 public:
  ScopedTextures(Program& program, std::initializer_list<PassInput> inputs);
  ~ScopedTextures();
  ScopedTextures(const ScopedTextures&) = delete;
  ScopedTextures& operator=(const ScopedTextures&) = delete;

 private:
  int count_ = 0;
};

// Draws `program` into `target` with `inputs`; `setUniforms` sets the rest of
// the pass's uniforms on the bound program.
template <typename SetUniforms>
void DrawPass(const FrameValues& f, const RenderTarget& target, Program& program, const Quad& quad,
              std::initializer_list<PassInput> inputs, SetUniforms&& setUniforms) {
  ScopedFramebuffer fb(target.framebuffer, f.hostDrawFbo, f.hostReadFbo);
  glViewport(0, 0, target.width, target.height);
  ScopedProgram bound(program.Handle());
  ScopedTextures textures(program, inputs);
  setUniforms();
  quad.Draw();
}

}  // namespace qel
