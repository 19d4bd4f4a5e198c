/*
 * Binds a pass's input textures to consecutive texture units, one per input in list order, and
 * points each named sampler at its unit; the destructor unbinds them all.
 */
#include "pipeline/pass.h"

namespace qel {

ScopedTextures::ScopedTextures(Program& program, std::initializer_list<PassInput> inputs) {
  for (const PassInput& in : inputs) {
    glActiveTexture(GL_TEXTURE0 + count_);
    glBindTexture(GL_TEXTURE_2D, in.texture);
    program.SetInt(in.sampler, count_);
    ++count_;
  }
  // Restores unit 0 as active so later binds elsewhere don't disturb the last input's unit.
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
