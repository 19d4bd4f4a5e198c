// Shared set-up of the debris pass tests: a debris state with its programs
// and targets on the test context, float textures made from functions of uv,
// and seeding and reading the piece state.
#pragma once
#include <functional>

#include "debris/debris.h"
#include "debris_reference.h"
#include "pass_fixture.h"

namespace qel {

class DebrisTest : public PassTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // An RGBA32F texture of w x h whose texels hold fn(uv at the texel centre),
  // linear filtering, clamped; also kept for the CPU in `tex`.
  GLuint MakeField(int w, int h, const std::function<debris_ref::Rgba(float, float)>& fn,
                   debris_ref::Tex* tex);
  // Writes the pieces into the current state targets.
  void Seed(const std::vector<debris_ref::Piece>& pieces);
  // Reads the pieces from the current (`next` false) or next state targets.
  std::vector<debris_ref::Piece> ReadPieces(bool next);

  DebrisState state_;
  Quad quad_;
  FrameValues frame_;
  std::vector<GLuint> textures_;
};

}  // namespace qel
