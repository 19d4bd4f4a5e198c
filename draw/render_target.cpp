/*
 * Creates and deletes single-texture framebuffers while leaving the host's texture, unpack-buffer
 * and framebuffer bindings as found, switches off host GL state that would disturb the passes, and
 * keeps a process-wide list of reference-counted RGBA8 scratch targets shared when context and
 * size match.
 */
#include "draw/render_target.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "host/plugin.h"
#include "platform/platform.h"

namespace qel {

bool RenderTarget::Allocate(int w, int h, GLenum fmt) {
  // An existing target is left alone; callers change size through Reallocate, which releases
  // first.
  if (framebuffer != 0) return false;
  if (w <= 0 || h <= 0) return false;
  // Size and format are stored first; any later failure calls Release, which zeroes the size
  // again.
  width = w;
  height = h;
  format = fmt;
  glGenFramebuffers(1, &framebuffer);
  if (framebuffer == 0) {
    Release();
    return false;
  }
  glGenTextures(1, &texture);
  if (texture == 0) {
    Release();
    return false;
  }
  // A failed allocation (out of memory, size over the limit) shows as a GL
  // error; drop any error left from before so only ours is seen.
  for (int i = 0; i < 16 && glGetError() != GL_NO_ERROR; ++i) {
  }
  // Both bindings are read back so the host's texture and unpack buffer are restored after the
  // upload.
  GLint previousTexture = 0, unpackBuffer = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &previousTexture);
  glGetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &unpackBuffer);
  glBindTexture(GL_TEXTURE_2D, texture);
  // With a pixel-unpack buffer bound the null pointer would be an offset into
  // the host's buffer: storage without data needs none bound.
  if (unpackBuffer != 0) glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
  // RGBA8 gets byte data, other formats float; the null pointer only reserves storage.
  glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(fmt), w, h, 0, GL_RGBA,
               fmt == GL_RGBA8 ? GL_UNSIGNED_BYTE : GL_FLOAT, nullptr);
  if (unpackBuffer != 0) glBindBuffer(GL_PIXEL_UNPACK_BUFFER, static_cast<GLuint>(unpackBuffer));
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previousTexture));
  const bool storageOk = glGetError() == GL_NO_ERROR;

  GLint draw = 0, read = 0;
  glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw);
  glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read);
  // Binding GL_FRAMEBUFFER replaces both the draw and read bindings, so each is restored on its
  // own target afterwards.
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
  const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(draw));
  glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(read));
  // A failed upload or an incomplete framebuffer releases everything, so the target does not exist
  // afterwards.
  if (!storageOk || status != GL_FRAMEBUFFER_COMPLETE) {
    Release();
    return false;
  }
  return true;
}

void RenderTarget::Release() {
  width = height = 0;
  if (framebuffer != 0) glDeleteFramebuffers(1, &framebuffer);
  if (renderbuffer != 0) glDeleteRenderbuffers(1, &renderbuffer);
  if (texture != 0) glDeleteTextures(1, &texture);
  framebuffer = renderbuffer = texture = 0;
}

ScopedPassState::ScopedPassState(const HostOutput& out) {
  // Scissor, blend and cull are always checked; the last three only when the host output has
  // depth, stencil or sRGB.
  const bool matters[kCount] = {true, true, true, out.depthMatters, out.stencilMatters,
                                out.srgbMatters};
  for (int i = 0; i < kCount; ++i) {
    // Short-circuit: a switch that does not matter is never queried. Only switches turned off here
    // are recorded, so the destructor re-enables exactly those.
    wasOn_[i] = matters[i] && glIsEnabled(kCaps[i]) == GL_TRUE;
    if (wasOn_[i]) glDisable(kCaps[i]);
  }
}

ScopedPassState::~ScopedPassState() {
  for (int i = 0; i < kCount; ++i) {
    if (wasOn_[i]) glEnable(kCaps[i]);
  }
}

void ClearTarget(const RenderTarget& target) {
  if (!target.Exists()) return;
  // Made only with new targets, never in a steady frame: the reads are fine.
  GLint draw = 0, read = 0, viewport[4] = {0, 0, 0, 0};
  GLfloat clear[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw);
  glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read);
  glGetIntegerv(GL_VIEWPORT, viewport);
  // All four are restored: the framebuffers by ScopedFramebuffer's destructor at the end of the
  // block, viewport and clear colour after it.
  glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
  {
    ScopedFramebuffer fb(target.framebuffer, static_cast<GLuint>(draw), static_cast<GLuint>(read));
    glViewport(0, 0, target.width, target.height);
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT);
  }
  glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
  glClearColor(clear[0], clear[1], clear[2], clear[3]);
}

namespace {

// Process-wide; used from the host's rendering thread only. Records still
// held when the library is unloaded are freed then without GL calls (their
// GL objects belong to the host's context).
struct SharedTargetList {
  std::vector<SharedTarget*> records;
  ~SharedTargetList() {
    for (SharedTarget* t : records) delete t;
  }
};

std::vector<SharedTarget*>& SharedCache() {
  static SharedTargetList list;
  return list.records;
}

bool Fits(const SharedTarget* t, void* ctx, int w, int h) {
  return t->context == ctx && t->width == w && t->height == h && t->format == GL_RGBA8 &&
         t->target.Exists();
}

}  // namespace

bool AcquireShared(SharedTarget*& slot, int width, int height) {
  void* ctx = platform::CurrentContextKey();
  if (slot && Fits(slot, ctx, width, height)) return true;
  // The old reference goes first: resizing from 1920x1080 to 1280x720 leaves the old record to its
  // other holders, or deletes it if none remain.
  ReleaseShared(slot);
  auto& cache = SharedCache();
  for (SharedTarget* t : cache) {
    if (Fits(t, ctx, width, height)) {
      t->refCount += 1;
      slot = t;
      return true;
    }
  }
  auto* record = new SharedTarget{ctx, width, height, GL_RGBA8, 1, {}};
  if (!record->target.Allocate(width, height, GL_RGBA8)) {
    record->target.Release();
    delete record;
    return false;
  }
  cache.push_back(record);
  slot = record;
  return true;
}

void ReleaseShared(SharedTarget*& slot) {
  SharedTarget* record = slot;
  // The slot is emptied first, so a second call on it does nothing.
  slot = nullptr;
  if (!record) return;
  // Two instances sharing one record at refCount 2: the first release leaves 1 and returns; the
  // second removes, releases and deletes it.
  if (--record->refCount > 0) return;
  auto& cache = SharedCache();
  cache.erase(std::remove(cache.begin(), cache.end(), record), cache.end());
  record->target.Release();
  delete record;
}

int SharedTargetCount() { return static_cast<int>(SharedCache().size()); }

}  // namespace qel
