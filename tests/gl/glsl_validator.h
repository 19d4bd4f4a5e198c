// glslangValidator, the reference front end, on a shader text: what other
// vendors' compilers will make of it (test programs built with
// QEL_GLSLANG_VALIDATOR, the tool's path).
#pragma once
#include <string>

namespace shader_probe {

// Runs glslangValidator on a fragment text. Returns true when it passes; *out
// receives the tool's output.
bool ValidateFragment(const std::string& text, std::string* out);
// The same for any stage, named by its file extension (".vert", ".frag").
bool ValidateShader(const std::string& text, const std::string& stageExtension, std::string* out);

}  // namespace shader_probe
