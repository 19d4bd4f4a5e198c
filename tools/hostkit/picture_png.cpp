#include "picture_png.h"

#include <png.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "picture_io.h"

namespace hostkit::png {

bool Read(const std::string& path, Picture* out, std::string* error) {
  // The simplified libpng API converts any colour type and depth to RGBA8.
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  errno = 0;
  if (!png_image_begin_read_from_file(&image, path.c_str())) {
    // The system's reason where there is one ("Is a directory"), else libpng's.
    *error = "cannot read " + path + ": " + (errno ? std::strerror(errno) : image.message);
    return false;
  }
  image.format = PNG_FORMAT_RGBA;
  if (image.width == 0 || image.height == 0 || image.width > 32768 || image.height > 32768) {
    png_image_free(&image);
    *error = path + ": unsupported picture size";
    return false;
  }
  Picture p(static_cast<int>(image.width), static_cast<int>(image.height));
  if (!png_image_finish_read(&image, nullptr, p.rgba.data(), 0, nullptr)) {
    *error = "cannot decode " + path + ": " + image.message;
    png_image_free(&image);
    return false;
  }
  *out = std::move(p);
  return true;
}

namespace {

// The bytes are written as they are: no colour-space or alpha conversion.
bool WriteImage(const std::string& path, int width, int height, png_uint_32 format,
                const uint8_t* bytes, std::string* error) {
  return WriteWholeFile(
      path,
      [&](std::FILE* f, std::string* why) {
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        image.width = static_cast<png_uint_32>(width);
        image.height = static_cast<png_uint_32>(height);
        image.format = format;
        // Frames for tools and tests, not for distribution: speed over size
        // (noisy frames spent most of their writing time in deflate).
        image.flags = PNG_IMAGE_FLAG_FAST;
        if (png_image_write_to_stdio(&image, f, 0, bytes, 0, nullptr)) return true;
        *why = image.message;
        return false;
      },
      error);
}

}  // namespace

bool Write(const std::string& path, const Picture& picture, std::string* error) {
  return WriteImage(path, picture.width, picture.height, PNG_FORMAT_RGBA, picture.rgba.data(), error);
}

bool WriteGrey(const std::string& path, int width, int height, const uint8_t* grey, std::string* error) {
  return WriteImage(path, width, height, PNG_FORMAT_GRAY, grey, error);
}

}  // namespace hostkit::png
