// libpng half of picture_io (compiled only when the build has libpng).
#pragma once
#include <cstdint>
#include <string>

#include "picture.h"

namespace hostkit::png {

bool Read(const std::string& path, Picture* out, std::string* error);
bool Write(const std::string& path, const Picture& picture, std::string* error);
bool WriteGrey(const std::string& path, int width, int height, const uint8_t* grey, std::string* error);

}  // namespace hostkit::png
