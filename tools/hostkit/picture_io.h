// Picture files. PNG through libpng where the build has it; the portable
// Netpbm PAM format (RGB_ALPHA) everywhere, so a build without libpng (e.g.
// the Windows cross-build) can still write frames. The format follows the
// file name's extension: ".png" or ".pam".
//
// Nothing is un-premultiplied on the way out: a file holds what the
// framebuffer held. For looking at the result, CompositeForViewing puts the
// premultiplied picture over black or a checkerboard and makes it opaque.
#pragma once
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "picture.h"

namespace hostkit {

// Reads an 8-bit RGBA picture (PNG of any colour type is expanded to RGBA8,
// 16-bit samples are reduced to 8). Colour is returned as stored in the file.
bool ReadPicture(const std::string& path, Picture* out, std::string* error);

// Writes the picture as RGBA8 with alpha, format chosen by the extension.
bool WritePicture(const std::string& path, const Picture& picture, std::string* error);

// Writes one 8-bit grey channel (a mask: width * height bytes, rows top to
// bottom) as a grey PNG or a GRAYSCALE PAM, format chosen by the extension.
bool WriteGreyPicture(const std::string& path, int width, int height,
                      const std::vector<uint8_t>& grey, std::string* error);

// Creates `path`, lets `body` write into it, then flushes and closes it with
// every step checked. A failure says the system's reason ("cannot write
// f.png: No space left on device"; `body` may give its own for failures that
// are not the file's) and removes the part-written file.
bool WriteWholeFile(const std::string& path, const std::function<bool(std::FILE*, std::string*)>& body,
                    std::string* error);

// Whether this build can read and write files with this name's extension.
bool PictureFormatSupported(const std::string& path);

// "png" when the build has libpng, else "pam".
const char* DefaultPictureExtension();

enum class ViewBackground { kNone, kBlack, kChecker };

// A premultiplied picture composited over the background: rgb + (1 - a) * bg,
// alpha 255. kNone returns the picture unchanged.
Picture CompositeForViewing(const Picture& premultiplied, ViewBackground background,
                            int checkerSize = 16);

}  // namespace hostkit
