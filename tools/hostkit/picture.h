// An RGBA8 picture in memory, rows from top to bottom, four bytes per pixel.
// Whether the colour is premultiplied is the caller's business: pictures that
// cross the host boundary (input textures, framebuffer read-backs) are.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace hostkit {

struct Picture {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgba;

  Picture() = default;
  Picture(int w, int h) : width(w), height(h), rgba(static_cast<size_t>(w) * h * 4, 0) {}
  bool Empty() const { return width <= 0 || height <= 0; }
  uint8_t* At(int x, int y) { return &rgba[(static_cast<size_t>(y) * width + x) * 4]; }
  const uint8_t* At(int x, int y) const {
    return &rgba[(static_cast<size_t>(y) * width + x) * 4];
  }
};

// The same with float channels (for float host framebuffers, where NaN and
// values above 1 stay visible).
struct PictureF {
  int width = 0;
  int height = 0;
  std::vector<float> rgba;

  PictureF() = default;
  PictureF(int w, int h) : width(w), height(h), rgba(static_cast<size_t>(w) * h * 4, 0.0f) {}
  float* At(int x, int y) { return &rgba[(static_cast<size_t>(y) * width + x) * 4]; }
  const float* At(int x, int y) const { return &rgba[(static_cast<size_t>(y) * width + x) * 4]; }
};

// Straight alpha (as PNG files hold it) to premultiplied, rounding to nearest.
void Premultiply(Picture* picture);

}  // namespace hostkit
