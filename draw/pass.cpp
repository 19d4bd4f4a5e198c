/*
 * Splices text after a fragment shader's first line, and binds a pass's inputs to consecutive
 * texture units for one scope, pointing each named sampler at its unit.
 */
#include "draw/pass.h"

#include "draw_text.h"

namespace qel {

namespace {

// The text with `insert` put after its first line (the #version line).
std::string AfterVersion(std::string_view fragment, std::string_view insert) {
  // With no newline the insert goes after the whole text.
  const size_t lineEnd = fragment.find('\n');
  const size_t split = lineEnd == std::string_view::npos ? fragment.size() : lineEnd + 1;
  std::string out(fragment.substr(0, split));
  out += insert;
  out += fragment.substr(split);
  return out;
}

}  // namespace

std::string WithFiniteHistory(std::string_view fragment) {
  return AfterVersion(fragment, embedded::history_finite);
}

std::string WithDefines(std::string_view fragment, std::string_view defines) {
  return AfterVersion(fragment, defines);
}

ScopedTextures::ScopedTextures(Program& program, std::initializer_list<PassInput> inputs) {
  for (const PassInput& in : inputs) {
    // Units follow list order from 0; SetInt needs the program in use, which DrawPass binds first.
    glActiveTexture(GL_TEXTURE0 + count_);
    glBindTexture(GL_TEXTURE_2D, in.texture);
    program.SetInt(in.sampler, count_);
    ++count_;
  }
  glActiveTexture(GL_TEXTURE0);
}

ScopedTextures::~ScopedTextures() {
  for (int unit = count_ - 1; unit >= 0; --unit) {
    glActiveTexture(GL_TEXTURE0 + unit);
    glBindTexture(GL_TEXTURE_2D, 0);
  }
  glActiveTexture(GL_TEXTURE0);
}

}  // namespace qel
