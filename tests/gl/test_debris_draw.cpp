// The debris atlas capture and drawing pass on llvmpipe against the same
// computation on the CPU, at chosen pixels, over seeded state, atlas and
// picture.
#include <chrono>
#include <cmath>
#include <thread>

#include "debris_fixture.h"

namespace qel {
namespace {

using debris_ref::Piece;
using debris_ref::Rgba;
using debris_ref::Tex;
using debris_ref::V2;

constexpr int kW = 160, kH = 90;
constexpr float kAspect = 16.0f / 9.0f;

Piece MakePiece(float x, float y, float z, float life, float size, float vx = 0.0f,
                float vy = 0.0f) {
  Piece p;
  p.s[0] = {x, y, vx, vy};
  p.s[1] = {life, 4.9f, 0.6f, 0.0f};
  p.s[2] = {size, 23.7f + x * 10.0f, 0.0f, 1.0f};
  p.s[3] = {z, 0.0f, 0.4f, 0.0f};
  return p;
}

// A picture opaque on the left half (a colour ramp), clear on the right.
Rgba HalfOpaque(float u, float v) {
  if (u >= 0.5f) return {0, 0, 0, 0};
  return {0.8f * u + 0.1f, 0.3f, 0.6f * v, 1.0f};
}

class DebrisDrawTest : public DebrisTest {
 protected:
  void SetUp() override {
    DebrisTest::SetUp();
    ASSERT_TRUE(out_.Allocate(kW, kH, GL_RGBA32F));
    // Atlas cells: a colour of each cell's piece and place in the cell.
    atlas_.w = kDebrisAtlasW;
    atlas_.h = kDebrisAtlasH;
    std::vector<std::array<uint8_t, 4>> bytes(static_cast<size_t>(atlas_.w) * atlas_.h);
    atlas_.texels.resize(bytes.size());
    for (int y = 0; y < atlas_.h; ++y)
      for (int x = 0; x < atlas_.w; ++x) {
        const size_t k = static_cast<size_t>(y) * atlas_.w + x;
        const int a = (x / 32 + y / 32) % 3 == 0 ? 160 : 255;
        bytes[k] = {static_cast<uint8_t>((x * 7) % 256 * a / 255),
                    static_cast<uint8_t>(y % 32 * 8 * a / 255), static_cast<uint8_t>(90 * a / 255),
                    static_cast<uint8_t>(a)};
        for (int c = 0; c < 4; ++c) atlas_.texels[k][c] = bytes[k][c] / 255.0f;
      }
    glBindTexture(GL_TEXTURE_2D, state_.atlas.Current().texture);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, atlas_.w, atlas_.h, GL_RGBA, GL_UNSIGNED_BYTE,
                    bytes.data());
    glBindTexture(GL_TEXTURE_2D, 0);
  }
  void TearDown() override {
    out_.Release();
    DebrisTest::TearDown();
  }

  // Draws the seeded pieces over `fx` with material row `row` (visiting the
  // pieces of each tile, or every piece); returns the output texels.
  // With `useKindProgram` the program of the material's kind draws (waited
  // for), else the one of every shape. The output starts as a colour no
  // drawing gives, so that a pixel the drawing skips shows.
  std::vector<Rgba> Draw(const std::vector<Piece>& pieces, GLuint fx, int row, float ptime,
                         bool useTiles = true, bool useKindProgram = true) {
    Seed(pieces);
    const MaterialPreset& m = kMaterialPresets[row];
    if (useKindProgram) {
      const int kind = DebrisDrawKind(m);
      for (int k = 0; k < 5000 && !state_.kindPrograms[kind].Ready(); ++k) {
        state_.DrawProgramFor(m, true);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      EXPECT_TRUE(state_.kindPrograms[kind].Ready());
    }
    DebrisDrawInputs in{fx, 1.0f / 60.0f, kAspect, ptime};
    in.view[2] = kW;
    in.view[3] = kH;
    state_.Orient(frame_, quad_, m);
    state_.BuildTiles(frame_, quad_, m, in, kW, kH);
    {
      ScopedFramebuffer fb(out_.framebuffer, 0, 0);
      glViewport(0, 0, kW, kH);
      glClearColor(0.25f, 0.5f, 0.75f, 2.0f);
      glClear(GL_COLOR_BUFFER_BIT);
      glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
      state_.Draw(m, in, useTiles, useKindProgram);
    }
    return ReadTexture(out_.texture, kW, kH);
  }

  Rgba Cpu(int x, int y, const Tex& fx, const std::vector<Piece>& pieces, int row, float ptime) {
    std::vector<Piece> all = pieces;
    all.resize(kDebrisSlots);
    debris_ref::DrawInputs in{&fx, &atlas_, &all, 1.0f / 60.0f, kAspect, ptime};
    return debris_ref::DrawPixel({(x + 0.5f) / kW, (y + 0.5f) / kH}, kMaterialPresets[row], in);
  }

  // Output pixel nearest to the centre of a piece at rest at z 0.
  static std::pair<int, int> PixelAt(float u, float v) {
    return {static_cast<int>(u * kW), static_cast<int>(v * kH)};
  }

  RenderTarget out_;
  Tex atlas_;
};

// Pieces that show every step: front and back, near the floor, fading, fast.
std::vector<Piece> Spread() {
  return {
      MakePiece(0.25f, 0.6f, 0.0f, 0.9f, 0.06f),               // over the picture
      MakePiece(0.7f, 0.6f, 0.3f, 0.8f, 0.07f, 0.2f, -0.1f),   // behind, clear ground
      MakePiece(0.3f, 0.3f, -0.4f, 0.7f, 0.05f, -0.3f, 0.6f),  // in front, moving
      MakePiece(0.75f, 0.05f, 0.0f, 0.3f, 0.06f),              // near the floor, fading
      MakePiece(0.6f, 0.35f, 0.0f, 0.6f, 0.05f, 1.5f, 0.0f),   // fast across the edge
  };
}

TEST_F(DebrisDrawTest, EveryShapeMatchesTheCpu) {
  Tex fx;
  const GLuint fxTex = MakeField(kW, kH, HalfOpaque, &fx);
  const std::vector<Piece> pieces = Spread();
  for (int row = 0; row < kMaterialCount; ++row) {
    SCOPED_TRACE(row);
    const float ptime = 0.37f;
    const auto gpu = Draw(pieces, fxTex, row, ptime);
    int compared = 0, off = 0, drawn = 0;
    double worst = 0;
    for (int y = 0; y < kH; y += 2)
      for (int x = 0; x < kW; x += 2) {
        const Rgba want = Cpu(x, y, fx, pieces, row, ptime);
        const Rgba& got = gpu[static_cast<size_t>(y) * kW + x];
        const Rgba plain = fx.At(x, y);
        float d = 0, fromPicture = 0;
        for (int c = 0; c < 4; ++c) {
          d = std::max(d, std::fabs(got[c] - want[c]));
          fromPicture = std::max(fromPicture, std::fabs(want[c] - plain[c]));
        }
        ++compared;
        drawn += fromPicture > 0.02f;
        off += d > 0.02f;
        worst = std::max(worst, double(d));
      }
    // A few pixels on hard edges may fall either way.
    EXPECT_LE(off, compared / 200) << "worst " << worst;
    EXPECT_GT(drawn, 20);  // the pieces changed the picture
  }
}

// Visiting only the pieces each tile lists (the rest a copy of the picture)
// draws the picture of visiting every piece at every pixel, and so does the
// program of the material's shape alone. Neither is held to equal bits: the
// kind program lacks the other shapes' code, and the tile path takes other
// branches through the same loop, so a compiler may fuse or order a
// multiply-add differently in each (llvmpipe happens to give equal bits for
// the tiles; zink differs there in a few values by 3e-8). Both are held to a
// rounding step of a float on a few values, far below one step of the RGBA8
// output.
TEST_F(DebrisDrawTest, TilesAndKindProgramsDrawTheSamePicture) {
  Tex fx;
  const GLuint fxTex = MakeField(kW, kH, HalfOpaque, &fx);
  std::vector<Piece> pieces;
  for (int i = 0; i < kDebrisSlots; ++i) {
    const float u = debris_ref::H(float(i), 1.5f), v = debris_ref::H(2.5f, float(i));
    const float z = (debris_ref::H(float(i), 7.0f) - 0.5f) * 1.2f;
    Piece p =
        MakePiece(u * 1.2f - 0.1f, v * 1.1f - 0.05f, z, 0.05f + 0.95f * (i % 7) / 6.0f,
                  0.005f + 0.04f * debris_ref::H(3.0f, float(i)), (u - 0.5f) * 2.0f, v - 0.5f);
    if (i % 11 == 5) p.s[1][0] = 0.0f;  // a few free slots
    pieces.push_back(p);
  }
  for (int row = 0; row < kMaterialCount; ++row) {
    SCOPED_TRACE(row);
    const auto every = Draw(pieces, fxTex, row, 0.45f, false, false);
    int drawn = 0;
    for (size_t k = 0; k < every.size(); ++k) drawn += every[k] != fx.texels[k];
    EXPECT_GT(drawn, 200);
    for (const auto& [useTiles, useKind] : {std::pair{true, false}, {false, true}, {true, true}}) {
      SCOPED_TRACE(testing::Message() << "tiles " << useTiles << ", kind program " << useKind);
      const auto got = Draw(pieces, fxTex, row, 0.45f, useTiles, useKind);
      int differ = 0;
      float worst = 0.0f;
      for (size_t k = 0; k < got.size(); ++k) {
        differ += got[k] != every[k];
        for (int c = 0; c < 4; ++c) worst = std::max(worst, std::fabs(got[k][c] - every[k][c]));
      }
      EXPECT_LE(worst, 1e-6f);
      EXPECT_LE(differ, 30);
    }
  }
}

TEST_F(DebrisDrawTest, FrontAndBackAgainstAnOpaquePicture) {
  Tex fx;
  const GLuint fxTex = MakeField(
      kW, kH,
      [](float u, float) {
        return Rgba{0.2f, 0.4f * u, 0.1f, 1};
      },
      &fx);
  for (int row : {0, 1, 6, 7}) {
    SCOPED_TRACE(row);
    const std::vector<Piece> pieces = {MakePiece(0.3f, 0.5f, 0.3f, 0.9f, 0.08f),
                                       MakePiece(0.7f, 0.5f, -0.3f, 0.9f, 0.08f)};
    const auto gpu = Draw(pieces, fxTex, row, 0.0f);
    // Behind the opaque picture: hidden. In front: shown.
    auto [bx, by] = PixelAt(0.3f, 0.5f);
    auto [fx0, fy0] = PixelAt(0.735f, 0.5f);
    const Rgba& hidden = gpu[static_cast<size_t>(by) * kW + bx];
    const Rgba& shown = gpu[static_cast<size_t>(fy0) * kW + fx0];
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(hidden[c], fx.At(bx, by)[c], 1e-5f);
    float d = 0;
    for (int c = 0; c < 3; ++c) d = std::max(d, std::fabs(shown[c] - fx.At(fx0, fy0)[c]));
    EXPECT_GT(d, 0.05f);
    const Rgba want = Cpu(fx0, fy0, fx, pieces, row, 0.0f);
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(shown[c], want[c], 0.02f);
  }
}

TEST_F(DebrisDrawTest, GlowOfLightsAndSparksOverAClearGround) {
  Tex fx;
  const GLuint fxTex = MakeField(
      kW, kH,
      [](float, float) {
        return Rgba{0, 0, 0, 0};
      },
      &fx);
  for (int row : {6, 7}) {  // Light, Sparks: emissive only
    SCOPED_TRACE(row);
    const std::vector<Piece> pieces = {MakePiece(0.5f, 0.5f, 0.0f, 0.9f, 0.05f, 0.0f, -0.3f)};
    const auto gpu = Draw(pieces, fxTex, row, 0.2f);
    int lit = 0;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        const Rgba& p = gpu[static_cast<size_t>(y) * kW + x];
        if (p[3] < 0.01f) continue;
        ++lit;
        // A glow layer's alpha is its largest colour component.
        EXPECT_NEAR(p[3], std::min(1.0f, std::max({p[0], p[1], p[2]})), 1e-4f) << x << "," << y;
        const Rgba want = Cpu(x, y, fx, pieces, row, 0.2f);
        for (int c = 0; c < 4; ++c) EXPECT_NEAR(p[c], want[c], 0.02f) << x << "," << y;
      }
    EXPECT_GT(lit, 8);
  }
}

TEST_F(DebrisDrawTest, UnreachedPixelsKeepThePictureWithColourClampedToAlpha) {
  // A picture with colour above its alpha in places; no live piece anywhere
  // near (a dead one sits in the middle).
  Tex fx;
  const GLuint fxTex = MakeField(
      kW, kH,
      [](float u, float v) {
        return Rgba{0.9f * u, 0.5f, 0.2f * v, 0.4f + 0.2f * v};
      },
      &fx);
  const std::vector<Piece> pieces = {MakePiece(0.5f, 0.5f, 0.0f, 0.0f, 0.2f),
                                     MakePiece(0.1f, 0.9f, 0.0f, 0.9f, 0.02f)};
  const auto gpu = Draw(pieces, fxTex, 1, 0.0f);
  for (int y = 10; y < kH; y += 3)  // above the bottom 8%
    for (int x = 30; x < kW; x += 3) {
      const Rgba& in = fx.At(x, y);
      const Rgba& got = gpu[static_cast<size_t>(y) * kW + x];
      for (int c = 0; c < 3; ++c) EXPECT_NEAR(got[c], std::min(in[c], in[3]), 1e-5f);
      EXPECT_NEAR(got[3], in[3], 1e-5f);
    }
}

TEST_F(DebrisDrawTest, PixelSquaresBlinkAboutOneFrameInSix) {
  Tex fx;
  const GLuint fxTex = MakeField(
      kW, kH,
      [](float, float) {
        return Rgba{0, 0, 0, 0};
      },
      &fx);
  std::vector<Piece> pieces;
  for (int i = 0; i < kDebrisSlots; ++i)  // a 12 x 8 grid, one piece per cell
    pieces.push_back(
        MakePiece((i % 12 + 0.5f) / 12, (i / 12 + 0.5f) / 8 * 0.8f + 0.15f, 0.0f, 0.9f, 0.012f));
  int hidden = 0, shown = 0;
  for (int step = 0; step < 12; ++step) {
    const float ptime = step / 15.0f + 0.01f;
    const auto gpu = Draw(pieces, fxTex, 9, ptime);
    const auto later = Draw(pieces, fxTex, 9, ptime + 0.05f);  // within the same 1/15 s
    for (int i = 0; i < kDebrisSlots; ++i) {
      const Rgba& p = pieces[i].s[0];
      const auto [x, y] = PixelAt(p[0], p[1]);
      const bool on = gpu[static_cast<size_t>(y) * kW + x][3] > 0.1f;
      EXPECT_EQ(on, later[static_cast<size_t>(y) * kW + x][3] > 0.1f) << i;
      EXPECT_EQ(on, debris_ref::H(float(i), float(step)) >= 0.18f) << i << " at " << step;
      (on ? shown : hidden) += 1;
    }
  }
  const double share = double(hidden) / (hidden + shown);
  EXPECT_GT(share, 0.13);
  EXPECT_LT(share, 0.23);
}

TEST_F(DebrisDrawTest, AtlasTakesTheNewbornPiecesSquares) {
  Tex fx;
  const GLuint fxTex = MakeField(
      kW, kH,
      [](float u, float v) {
        return Rgba{u, v, 0.5f, 1};
      },
      &fx);
  // The next state holds one newborn piece (slot 13) and an old one (slot 2).
  std::vector<Piece> pieces(3);
  pieces.resize(14);
  pieces[13] = MakePiece(0.4f, 0.6f, 0.0f, 1.0f, 0.05f);
  pieces[13].s[2][2] = 1.0f;
  pieces[2] = MakePiece(0.7f, 0.2f, 0.0f, 0.5f, 0.05f);
  Seed(pieces);
  state_.Flip();        // the seeded state becomes the next one, as after an update
  state_.atlas.Flip();  // the atlas keeps its seeded content as the current one
  state_.CaptureAtlas(frame_, quad_, fxTex, kAspect);
  const auto got = ReadTexture(state_.atlas.Next().texture, kDebrisAtlasW, kDebrisAtlasH);
  auto at = [&](int x, int y) { return got[static_cast<size_t>(y) * kDebrisAtlasW + x]; };
  // Slot 13: column 1, row 1. Its texels hold the picture around (0.4, 0.6).
  for (int ty : {0, 9, 31})
    for (int tx : {0, 16, 30}) {
      const int x = 32 + tx, y = 32 + ty;
      const float lu = ((tx + 0.5f) / 32) * 2 - 1, lv = ((ty + 0.5f) / 32) * 2 - 1;
      const Rgba want = fx.Sample({0.4f + lu * 0.05f / kAspect, 0.6f + lv * 0.05f});
      for (int c = 0; c < 4; ++c) EXPECT_NEAR(at(x, y)[c], want[c], 1.5f / 255) << x << "," << y;
    }
  // Slot 2 and every other cell keep what they held.
  for (int y : {1, 40, 200})
    for (int x : {70, 100, 300}) {
      if (x >= 32 && x < 64 && y >= 32 && y < 64) continue;
      for (int c = 0; c < 4; ++c) EXPECT_NEAR(at(x, y)[c], atlas_.At(x, y)[c], 0.5f / 255);
    }
}

}  // namespace
}  // namespace qel
