/*
 * Wraps the GL objects a host needs around a plugin frame. InputTexture holds a picture in a
 * texture whose allocated size may exceed its content. HostTarget is a texture-backed framebuffer
 * that the plugin draws into and the host reads back. RunFrame binds the target, sets the viewport
 * and passes both to the plugin. The create, upload, clear and read helpers change bindings and
 * pixel-store state only through scoped savers whose destructors put the previous values back.
 * Pictures keep rows top first, so uploads and reads flip them against GL's bottom-first row
 * order.
 */
#include "host_gl.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "plugin.h"

namespace hostkit {
namespace {

// Saves and restores the texture bound to GL_TEXTURE_2D on the active unit.
class ScopedTexture2D {
 public:
  explicit ScopedTexture2D(GLuint texture) {
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous_);
    glBindTexture(GL_TEXTURE_2D, texture);
  }
  ~ScopedTexture2D() { glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous_)); }
  ScopedTexture2D(const ScopedTexture2D&) = delete;
  ScopedTexture2D& operator=(const ScopedTexture2D&) = delete;

 private:
  GLint previous_ = 0;
};

// Binds fbo to both draw and read through GL_FRAMEBUFFER, but saves and restores the two
// separately because the host may have different framebuffers on each.
class ScopedFramebuffers {
 public:
  explicit ScopedFramebuffers(GLuint fbo) {
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw_);
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read_);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  }
  ~ScopedFramebuffers() {
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(draw_));
    glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(read_));
  }
  ScopedFramebuffers(const ScopedFramebuffers&) = delete;
  ScopedFramebuffers& operator=(const ScopedFramebuffers&) = delete;

 private:
  GLint draw_ = 0, read_ = 0;
};

// For its lifetime, makes pixel transfers treat rows as tightly packed (alignment 1, no row
// length), then puts the caller's values back. The initial 4 and 0 are overwritten by the queries.
class ScopedPixelStore {
 public:
  ScopedPixelStore(GLenum alignmentName, GLenum rowLengthName)
      : alignmentName_(alignmentName), rowLengthName_(rowLengthName) {
    glGetIntegerv(alignmentName_, &alignment_);
    glGetIntegerv(rowLengthName_, &rowLength_);
    glPixelStorei(alignmentName_, 1);
    glPixelStorei(rowLengthName_, 0);
  }
  ~ScopedPixelStore() {
    glPixelStorei(alignmentName_, alignment_);
    glPixelStorei(rowLengthName_, rowLength_);
  }
  ScopedPixelStore(const ScopedPixelStore&) = delete;
  ScopedPixelStore& operator=(const ScopedPixelStore&) = delete;

 private:
  GLenum alignmentName_, rowLengthName_;
  GLint alignment_ = 4, rowLength_ = 0;
};

}  // namespace

// Returns the smallest power of two not below n: 640 gives 1024 and 512 stays 512. Any n of 1 or
// less gives 1. The cap at 1 << 30 keeps the shift from overflowing int, so larger n return 1 <<
// 30.
int NextPowerOfTwo(int n) {
  int p = 1;
  while (p < n && p < (1 << 30)) p <<= 1;
  return p;
}

// Any earlier texture is deleted first, so a call that fails the size checks leaves the object
// empty and returns false. The texture is allocated at the hardware size; the content occupies
// width × height at its origin.
bool InputTexture::Create(int width, int height, int hardwareWidth, int hardwareHeight) {
  Destroy();
  if (width <= 0 || height <= 0 || hardwareWidth < width || hardwareHeight < height) return false;
  width_ = width;
  height_ = height;
  hwWidth_ = hardwareWidth;
  hwHeight_ = hardwareHeight;
  glGenTextures(1, &texture_);
  // Opaque magenta in the unused part (valid premultiplied, impossible to miss).
  std::vector<uint8_t> fill(static_cast<size_t>(hwWidth_) * hwHeight_ * 4);
  for (size_t i = 0; i < fill.size(); i += 4) {
    fill[i] = 255;
    fill[i + 1] = 0;
    fill[i + 2] = 255;
    fill[i + 3] = 255;
  }
  ScopedTexture2D bind(texture_);
  ScopedPixelStore store(GL_UNPACK_ALIGNMENT, GL_UNPACK_ROW_LENGTH);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, hwWidth_, hwHeight_, 0, GL_RGBA, GL_UNSIGNED_BYTE,
               fill.data());
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  // A single level with linear filtering, so the texture can be sampled without mipmaps.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
  return glGetError() == GL_NO_ERROR;
}

// The picture must match the content size, not the hardware size. Rows are flipped so that picture
// row y lands in texture row height - 1 - y; with height 4, row 0 becomes row 3. Only that region
// is replaced, so the magenta fill around it stays.
bool InputTexture::Upload(const Picture& picture) {
  if (!texture_ || picture.width != width_ || picture.height != height_) return false;
  std::vector<uint8_t> rows(picture.rgba.size());
  const size_t stride = static_cast<size_t>(width_) * 4;
  for (int y = 0; y < height_; ++y)
    std::memcpy(&rows[static_cast<size_t>(height_ - 1 - y) * stride], &picture.rgba[y * stride],
                stride);
  ScopedTexture2D bind(texture_);
  ScopedPixelStore store(GL_UNPACK_ALIGNMENT, GL_UNPACK_ROW_LENGTH);
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width_, height_, GL_RGBA, GL_UNSIGNED_BYTE, rows.data());
  return glGetError() == GL_NO_ERROR;
}

void InputTexture::Destroy() {
  if (texture_) glDeleteTextures(1, &texture_);
  texture_ = 0;
  width_ = height_ = hwWidth_ = hwHeight_ = 0;
}

// Describes the texture in FFGL's terms: content size, allocated size and the GL texture name.
ffgl::TextureStruct InputTexture::Record() const {
  return ffgl::TextureStruct{static_cast<uint32_t>(width_), static_cast<uint32_t>(height_),
                             static_cast<uint32_t>(hwWidth_), static_cast<uint32_t>(hwHeight_),
                             texture_};
}

// GL_RGBA8 gets byte data and any other format gets float, with no initial pixels. If the
// framebuffer is not complete or a GL error is pending, both objects are deleted and the call
// returns false; on success the target starts cleared to transparent black.
bool HostTarget::Create(int width, int height, GLenum format) {
  Destroy();
  if (width <= 0 || height <= 0) return false;
  width_ = width;
  height_ = height;
  format_ = format;
  glGenTextures(1, &texture_);
  {
    ScopedTexture2D bind(texture_);
    const GLenum type = format == GL_RGBA8 ? GL_UNSIGNED_BYTE : GL_FLOAT;
    glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(format), width, height, 0, GL_RGBA, type,
                 nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
  }
  glGenFramebuffers(1, &fbo_);
  bool complete = false;
  {
    ScopedFramebuffers bind(fbo_);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture_, 0);
    complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
  }
  if (!complete || glGetError() != GL_NO_ERROR) {
    Destroy();
    return false;
  }
  Clear(0, 0, 0, 0);
  return true;
}

void HostTarget::Destroy() {
  if (fbo_) glDeleteFramebuffers(1, &fbo_);
  if (texture_) glDeleteTextures(1, &texture_);
  fbo_ = texture_ = 0;
  width_ = height_ = 0;
}

// Leaves the target bound for drawing and reading without restoring anything, unlike the helpers
// above; RunFrame relies on that to hand it to the plugin.
void HostTarget::Bind() const { glBindFramebuffer(GL_FRAMEBUFFER, fbo_); }

// glClear is limited by the scissor test, so scissor is switched off to fill the whole target. The
// clear colour, the scissor enable and the framebuffer bindings are put back afterwards.
void HostTarget::Clear(float r, float g, float b, float a) const {
  ScopedFramebuffers bind(fbo_);
  GLfloat previous[4];
  glGetFloatv(GL_COLOR_CLEAR_VALUE, previous);
  const GLboolean scissor = glIsEnabled(GL_SCISSOR_TEST);
  glDisable(GL_SCISSOR_TEST);
  glClearColor(r, g, b, a);
  glClear(GL_COLOR_BUFFER_BIT);
  glClearColor(previous[0], previous[1], previous[2], previous[3]);
  if (scissor) glEnable(GL_SCISSOR_TEST);
}

namespace {

// Reads a rectangle of a framebuffer into `out` (rows top first), with the
// bindings and pack state restored.
template <typename Pixels>
void ReadRows(GLuint fbo, int x, int y, GLenum type, Pixels* out) {
  using T = typename decltype(out->rgba)::value_type;
  // Leaves `out` as constructed when there is no framebuffer or the rectangle is empty. x and y
  // are GL window coordinates from the bottom-left corner, and glReadPixels returns the bottom row
  // first, so rows are flipped into `out`.
  const int w = out->width, h = out->height;
  if (!fbo || w <= 0 || h <= 0) return;
  std::vector<T> rows(out->rgba.size());
  {
    ScopedFramebuffers bind(fbo);
    ScopedPixelStore store(GL_PACK_ALIGNMENT, GL_PACK_ROW_LENGTH);
    glReadPixels(x, y, w, h, GL_RGBA, type, rows.data());
  }
  const size_t stride = static_cast<size_t>(w) * 4;
  for (int row = 0; row < h; ++row)
    std::memcpy(&out->rgba[row * stride], &rows[static_cast<size_t>(h - 1 - row) * stride],
                stride * sizeof(T));
}

}  // namespace

// Negative sizes become 0, giving an empty picture and no read.
Picture HostTarget::Read(int x, int y, int w, int h) const {
  Picture out(std::max(w, 0), std::max(h, 0));
  ReadRows(fbo_, x, y, GL_UNSIGNED_BYTE, &out);
  return out;
}

PictureF HostTarget::ReadFloat(int x, int y, int w, int h) const {
  PictureF out(std::max(w, 0), std::max(h, 0));
  ReadRows(fbo_, x, y, GL_FLOAT, &out);
  return out;
}

uint32_t RunFrame(const Plugin& plugin, void* instance, const InputTexture* input,
                  const HostTarget& target, const ffgl::ViewportStruct& viewport) {
  // The cast selects the TextureStruct overload; a bare nullptr would match both pointer
  // overloads.
  if (!input) return RunFrame(plugin, instance, static_cast<const ffgl::TextureStruct*>(nullptr), target, viewport);
  const ffgl::TextureStruct record = input->Record();
  return RunFrame(plugin, instance, &record, target, viewport);
}

// The input is copied into a local record so the one-entry pointer array stays valid through the
// call; without an input, the frame lists none. The target is bound and the viewport set before
// ProcessFrame, whose result is returned, and neither is restored here.
uint32_t RunFrame(const Plugin& plugin, void* instance, const ffgl::TextureStruct* input,
                  const HostTarget& target, const ffgl::ViewportStruct& viewport) {
  ffgl::TextureStruct record{};
  ffgl::TextureStruct* inputs[1] = {&record};
  ffgl::ProcessOpenGLStruct frame{0, nullptr, target.Framebuffer()};
  if (input) {
    record = *input;
    frame.numInputTextures = 1;
    frame.inputTextures = inputs;
  }
  target.Bind();
  glViewport(static_cast<GLint>(viewport.x), static_cast<GLint>(viewport.y),
             static_cast<GLsizei>(viewport.width), static_cast<GLsizei>(viewport.height));
  return plugin.ProcessFrame(instance, frame);
}

}  // namespace hostkit
