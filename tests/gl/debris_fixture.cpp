/*
 * Sets up and tears down the debris pass fixture and moves piece state between the CPU and GL.
 * SetUp builds the debris state's programs and targets and a quad after the base pass setup;
 * TearDown releases them before the base teardown. MakeField uploads float fields computed on the
 * CPU and records each name in textures_ so that TearDown deletes it. Seed and ReadPieces map each
 * piece's four RGBA groups onto the four state targets, one row of kDebrisSlots texels per group.
 */
#include "debris_fixture.h"

namespace qel {

void DebrisTest::SetUp() {
  PassTest::SetUp();
  ASSERT_TRUE(state_.EnsurePrograms());
  ASSERT_TRUE(state_.EnsureTargets());
  ASSERT_TRUE(quad_.Create());
}

void DebrisTest::TearDown() {
  state_.Release();
  quad_.Release();
  if (!textures_.empty())
    glDeleteTextures(static_cast<GLsizei>(textures_.size()), textures_.data());
  textures_.clear();
  PassTest::TearDown();
}

GLuint DebrisTest::MakeField(int w, int h, const std::function<debris_ref::Rgba(float, float)>& fn,
                             debris_ref::Tex* tex) {
  debris_ref::Tex t{w, h, {}};
  t.texels.resize(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      t.texels[static_cast<size_t>(y) * w + x] = fn((x + 0.5f) / w, (y + 0.5f) / h);
  GLuint id = 0;
  glGenTextures(1, &id);
  glBindTexture(GL_TEXTURE_2D, id);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, w, h, 0, GL_RGBA, GL_FLOAT, t.texels.data());
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glBindTexture(GL_TEXTURE_2D, 0);
  textures_.push_back(id);
  // The move happens only after the upload has read t's texels; a null tex skips it.
  if (tex) *tex = std::move(t);
  return id;
}

void DebrisTest::Seed(const std::vector<debris_ref::Piece>& pieces) {
  for (int k = 0; k < 4; ++k) {
    // Group k of every piece goes to state target k; slots past pieces.size() are written as zero,
    // and pieces past kDebrisSlots are dropped.
    std::vector<debris_ref::Rgba> row(kDebrisSlots, debris_ref::Rgba{});
    for (size_t i = 0; i < pieces.size() && i < row.size(); ++i) row[i] = pieces[i].s[k];
    glBindTexture(GL_TEXTURE_2D, state_.state[k].Current().texture);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kDebrisSlots, 1, GL_RGBA, GL_FLOAT, row.data());
  }
  glBindTexture(GL_TEXTURE_2D, 0);
}

std::vector<debris_ref::Piece> DebrisTest::ReadPieces(bool next) {
  std::vector<debris_ref::Piece> out(kDebrisSlots);
  for (int k = 0; k < 4; ++k) {
    TargetPair& p = state_.state[k];
    // Each target is read back as a kDebrisSlots x 1 row, and texel i becomes group k of piece i.
    const auto row = ReadTexture((next ? p.Next() : p.Current()).texture, kDebrisSlots, 1);
    for (int i = 0; i < kDebrisSlots; ++i) out[i].s[k] = row[i];
  }
  return out;
}

}  // namespace qel
