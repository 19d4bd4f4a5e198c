/*
 * Writes a shader text to a uniquely named temporary file whose suffix is the stage extension,
 * runs glslangValidator on it with stderr merged into stdout, collects all of its output and
 * deletes the file. It reports success only when the tool exits normally with status zero.
 */
#include "glsl_validator.h"

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#ifndef QEL_GLSLANG_VALIDATOR
#define QEL_GLSLANG_VALIDATOR "glslangValidator"
#endif

namespace shader_probe {

bool ValidateFragment(const std::string& text, std::string* out) {
  return ValidateShader(text, ".frag", out);
}

bool ValidateShader(const std::string& text, const std::string& stageExtension, std::string* out) {
  std::string path =
      (std::filesystem::temp_directory_path() / ("qel_probe_XXXXXX" + stageExtension)).string();
  // mkstemps keeps the last stageExtension.size() characters as a fixed suffix, so the tool still
  // sees ".frag" or ".vert" and picks the stage from it.
  const int fd = mkstemps(path.data(), static_cast<int>(stageExtension.size()));
  if (fd < 0) {
    *out = "cannot create a temporary file";
    return false;
  }
  close(fd);
  {
    std::ofstream f(path, std::ios::binary);
    f << text;
  }
  const std::string cmd = std::string("\"") + QEL_GLSLANG_VALIDATOR + "\" \"" + path + "\" 2>&1";
  out->clear();
  FILE* p = popen(cmd.c_str(), "r");
  int status = -1;
  if (p) {
    char buf[512];
    while (fgets(buf, sizeof(buf), p)) *out += buf;
    status = pclose(p);
  }
  std::filesystem::remove(path);
  return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace shader_probe
