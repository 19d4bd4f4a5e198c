// The GL objects a host owns around a plugin call: the input texture it hands
// in and the framebuffer it hands the plugin to draw into. Plain handles with
// explicit Create/Destroy (no GL work in constructors or destructors); every
// call leaves the bindings it touched as it found them.
#pragma once
#include <GL/glew.h>

#include "host/ffgl.h"
#include "picture.h"

namespace hostkit {

// The smallest power of two at least n (n >= 1).
int NextPowerOfTwo(int n);

// An RGBA8 input texture whose allocated (hardware) size may exceed the
// picture, as many hosts allocate power-of-two textures. The part outside the
// picture is filled with opaque magenta: a plugin that shows any of it is
// reading past maxUV.
class InputTexture {
 public:
  bool Create(int width, int height, int hardwareWidth, int hardwareHeight);
  // Uploads a premultiplied picture of exactly width x height (rows top first;
  // stored bottom-up as GL expects).
  bool Upload(const Picture& picture);
  void Destroy();

  GLuint Handle() const { return texture_; }
  int Width() const { return width_; }
  int Height() const { return height_; }
  // The record a host hands to the plugin.
  ffgl::TextureStruct Record() const;

 private:
  GLuint texture_ = 0;
  int width_ = 0, height_ = 0, hwWidth_ = 0, hwHeight_ = 0;
};

// The host's output: a framebuffer with one colour texture (GL_RGBA8 by
// default; GL_RGBA16F or GL_RGBA32F to see NaN and out-of-range values).
class HostTarget {
 public:
  bool Create(int width, int height, GLenum format = GL_RGBA8);
  void Destroy();

  GLuint Framebuffer() const { return fbo_; }
  GLuint Texture() const { return texture_; }
  int Width() const { return width_; }
  int Height() const { return height_; }
  GLenum Format() const { return format_; }

  // Binds the framebuffer for drawing and reading (what a host does before a call).
  void Bind() const;
  // Fills the whole target with one colour; bindings and scissor are restored.
  void Clear(float r, float g, float b, float a) const;
  // The pixels of a rectangle (GL coordinates, origin bottom-left), returned
  // with rows top first. Bindings and pack state are restored.
  Picture Read(int x, int y, int w, int h) const;
  Picture Read() const { return Read(0, 0, width_, height_); }
  PictureF ReadFloat(int x, int y, int w, int h) const;
  PictureF ReadFloat() const { return ReadFloat(0, 0, width_, height_); }

 private:
  GLuint fbo_ = 0, texture_ = 0;
  int width_ = 0, height_ = 0;
  GLenum format_ = GL_RGBA8;
};

class Plugin;

// One host frame the usual way: binds `target`, sets the viewport, hands the
// plugin `input` (none when null) and the target's framebuffer name, and
// returns the result word of code 17.
uint32_t RunFrame(const Plugin& plugin, void* instance, const InputTexture* input,
                  const HostTarget& target, const ffgl::ViewportStruct& viewport);
// The same with any texture of the host's as the input (e.g. the target an
// earlier plugin of a chain drew into); none when null.
uint32_t RunFrame(const Plugin& plugin, void* instance, const ffgl::TextureStruct* input,
                  const HostTarget& target, const ffgl::ViewportStruct& viewport);

}  // namespace hostkit
