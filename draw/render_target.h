// Off-screen render targets (one colour texture attached to one framebuffer),
// ping-pong pairs, scoped GL bindings for passes, and the per-context cache of
// shared scratch targets.
#pragma once
#include <GL/glew.h>

namespace qel {

struct RenderTarget {
  int width = 0;
  int height = 0;
  GLenum format = GL_RGBA8;
  GLuint framebuffer = 0;
  GLuint renderbuffer = 0;  // never created; deleted when set
  GLuint texture = 0;

  // Creates texture and framebuffer. False without touching anything when
  // the target already exists; a failed allocation leaves it released.
  bool Allocate(int w, int h, GLenum fmt);
  // Deletes the GL objects and zeroes the size; safe on a released target.
  void Release();
  bool Exists() const { return framebuffer != 0; }
  // Release, allocate at the new size and format.
  bool Reallocate(int w, int h, GLenum fmt) {
    Release();
    return Allocate(w, h, fmt);
  }
};

// Two targets used in turn: `index` names the current (latest) one; a pass
// writes Next() and then flips.
struct TargetPair {
  RenderTarget targets[2];
  int index = 0;

  RenderTarget& Current() { return targets[index]; }
  RenderTarget& Next() { return targets[1 - index]; }
  void Flip() { index = 1 - index; }
  bool BothExist() const { return targets[0].Exists() && targets[1].Exists(); }
  void Release() {
    targets[0].Release();
    targets[1].Release();
  }
};

// --- Scoped bindings -------------------------------------------------------------

// Binds a framebuffer to GL_FRAMEBUFFER and rebinds the given draw and read
// framebuffers when the scope ends (the ones the host had bound).
class ScopedFramebuffer {
 public:
  ScopedFramebuffer(GLuint framebuffer, GLuint restoreDraw, GLuint restoreRead)
      : draw_(restoreDraw), read_(restoreRead) {
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  }
  ~ScopedFramebuffer() {
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, draw_);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, read_);
  }
  ScopedFramebuffer(const ScopedFramebuffer&) = delete;
  ScopedFramebuffer& operator=(const ScopedFramebuffer&) = delete;

 private:
  GLuint draw_, read_;
};

class ScopedProgram {
 public:
  explicit ScopedProgram(GLuint program) { glUseProgram(program); }
  ~ScopedProgram() { glUseProgram(0); }
  ScopedProgram(const ScopedProgram&) = delete;
  ScopedProgram& operator=(const ScopedProgram&) = delete;
};

// Binds a 2D texture on a unit; unbinds it there and returns to unit 0.
class ScopedTexture {
 public:
  ScopedTexture(int unit, GLuint texture) : unit_(unit) {
    glActiveTexture(GL_TEXTURE0 + unit);
    glBindTexture(GL_TEXTURE_2D, texture);
    glActiveTexture(GL_TEXTURE0);
  }
  ~ScopedTexture() {
    glActiveTexture(GL_TEXTURE0 + unit_);
    glBindTexture(GL_TEXTURE_2D, 0);
    glActiveTexture(GL_TEXTURE0);
  }
  ScopedTexture(const ScopedTexture&) = delete;
  ScopedTexture& operator=(const ScopedTexture&) = delete;

 private:
  int unit_;
};

struct HostOutput;  // host/plugin.h

// Fixed-function switches a host may leave on that would clip or alter a
// plugin's own passes (scissor, blending, culling: the quad is drawn
// clockwise). They are off for the frame and put back after it. The depth
// and stencil tests and sRGB writes change nothing in the plugin's own
// targets (no depth or stencil buffer, linear colour): they are asked about
// only when the host's framebuffer, which the last passes draw into, has
// what they act on. Each question waits for a driver that runs on a thread
// of its own. Made before the frame's first GL work (targets made on the
// first frame are cleared under it).
class ScopedPassState {
 public:
  explicit ScopedPassState(const HostOutput& out);
  ~ScopedPassState();
  ScopedPassState(const ScopedPassState&) = delete;
  ScopedPassState& operator=(const ScopedPassState&) = delete;

 private:
  static constexpr int kCount = 6;
  static constexpr GLenum kCaps[kCount] = {GL_SCISSOR_TEST, GL_BLEND,        GL_CULL_FACE,
                                           GL_DEPTH_TEST,   GL_STENCIL_TEST, GL_FRAMEBUFFER_SRGB};
  bool wasOn_[kCount] = {};
};

// Saves the framebuffer bindings and clear colour, clears a target to
// transparent black at its own size and restores bindings, viewport and
// clear colour.
void ClearTarget(const RenderTarget& target);

// --- Shared scratch targets ---------------------------------------------------------

struct SharedTarget {
  void* context = nullptr;
  int width = 0;
  int height = 0;
  GLenum format = GL_RGBA8;
  int refCount = 1;
  RenderTarget target;
};

// Makes `slot` hold a valid RGBA8 shared target of that size on the current
// context, creating one when no record fits. False leaves the slot empty.
bool AcquireShared(SharedTarget*& slot, int width, int height);
// Drops the slot's reference; the last holder deletes the record.
void ReleaseShared(SharedTarget*& slot);
// Number of records in the process-wide cache (for tests and diagnostics).
int SharedTargetCount();

}  // namespace qel
