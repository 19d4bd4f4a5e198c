// The debris simulation step on llvmpipe against the same step computed on
// the CPU: the state and the fields are seeded by the test, one step runs,
// and every field of every slot is compared.
#include <cmath>
#include <set>
#include <utility>
#include <vector>

#include "debris_fixture.h"

namespace qel {
namespace {

using debris_ref::Piece;
using debris_ref::Rgba;
using debris_ref::Tex;

constexpr float kAspect = 16.0f / 9.0f;
enum Row { kFragment = 0, kSolid = 1, kWater = 3, kGasFire = 5, kLight = 6 };

// A live piece at pos with velocity vel, otherwise quiet.
Piece Live(float x, float y, float vx, float vy, float life = 0.8f, float grav = 4.9f,
           float size = 0.02f) {
  Piece p;
  p.s[0] = {x, y, vx, vy};
  p.s[1] = {life, grav, 0.3f, 1.0f};
  p.s[2] = {size, 12.0f, 0.0f, 1.0f};
  p.s[3] = {0.0f, 0.1f, 0.2f, 0.5f};
  return p;
}

struct Fields {
  std::function<Rgba(float, float)> fx, phys, field, motion;
};

// The body fills the top half of the frame and moves right at 0.3 uv/s: its
// wide blur rises from 0 at the bottom to 1 at the top, one half on the
// outline in the middle, so its outward normal points down. The picture is
// opaque left of x = 0.8 and motion is set right of x = 0.3.
Fields MovingOutline() {
  return {[](float u, float) {
            return Rgba{0.5f, 0.5f, 0.5f, u < 0.8f ? 1.0f : 0.3f};
          },
          [](float, float) {
            return Rgba{0.3f, 0.1f, 0, 0};
          },
          [](float, float v) {
            return Rgba{v > 0.5f ? 1.0f : 0.0f, v, v, v};
          },
          [](float u, float) {
            return Rgba{u, u, 0.5f, 1};
          }};
}

class DebrisUpdateTest : public DebrisTest {
 protected:
  struct Result {
    std::vector<Piece> gpu, cpu;
  };

  // One step from `pieces` with the fields, on the GPU and the CPU.
  Result Step(const std::vector<Piece>& pieces, const Fields& fields, int row,
              debris_ref::StepInputs in) {
    Tex fx, phys, field, motion;
    DebrisStepInputs g;
    g.fxTex = MakeField(32, 18, fields.fx, &fx);
    g.physTex = MakeField(48, 27, fields.phys, &phys);
    g.fieldTex = MakeField(48, 27, fields.field, &field);
    g.motionTex = MakeField(48, 27, fields.motion, &motion);
    in.fx = &fx;
    in.phys = &phys;
    in.field = &field;
    in.motion = &motion;
    g.useMotion = in.useMotion;
    g.dt = in.dt;
    g.amount = in.amount;
    g.inertia = in.inertia;
    g.seed = in.seed;
    g.aspect = in.aspect;
    g.collide = in.collide;
    g.ground = in.ground;
    Seed(pieces);
    state_.Update(frame_, quad_, kMaterialPresets[row], g);
    Result r;
    r.gpu = ReadPieces(true);
    r.cpu.resize(kDebrisSlots);
    for (int i = 0; i < kDebrisSlots; ++i) {
      const Piece p = i < static_cast<int>(pieces.size()) ? pieces[i] : Piece{};
      r.cpu[i] = debris_ref::UpdateSlot(i, p, kMaterialPresets[row], in);
    }
    return r;
  }

  static void ExpectSame(const Result& r) {
    static const char* kNames[4][4] = {{"pos.x", "pos.y", "vel.x", "vel.y"},
                                       {"life", "grav", "angle", "spin"},
                                       {"size", "seed", "spawned", "lifeS"},
                                       {"z", "vz", "tilt", "tiltSpeed"}};
    for (int i = 0; i < kDebrisSlots; ++i)
      for (int k = 0; k < 4; ++k)
        for (int c = 0; c < 4; ++c) {
          const float want = r.cpu[i].s[k][c], got = r.gpu[i].s[k][c];
          EXPECT_NEAR(got, want, 2e-4f + 2e-4f * std::fabs(want))
              << "slot " << i << " " << kNames[k][c];
        }
  }

  static debris_ref::StepInputs Inputs(float amount, float seed, float dt = 1.0f / 60.0f) {
    debris_ref::StepInputs in{};
    in.amount = amount;
    in.seed = seed;
    in.dt = dt;
    in.aspect = kAspect;
    return in;
  }
};

int CountSpawned(const std::vector<Piece>& pieces) {
  int n = 0;
  for (const Piece& p : pieces) n += p.s[2][2] > 0.5f;
  return n;
}

TEST_F(DebrisUpdateTest, BirthOnTheMovingOutline) {
  for (float seed : {1.61803f, 7.18f, 310.9f}) {
    SCOPED_TRACE(seed);
    const Result r = Step({}, MovingOutline(), kFragment, Inputs(1.0f, seed));
    ExpectSame(r);
    const int born = CountSpawned(r.gpu);
    EXPECT_GT(born, 20);  // about 0.6 of the free slots try, most find a point
    EXPECT_LT(born, 80);
    for (const Piece& p : r.gpu) {
      if (p.s[2][2] < 0.5f) continue;
      // Only where the outline is (edge >= 0.35), the picture visible and moving.
      EXPECT_GE(p.s[0][1], 0.17f);
      EXPECT_LE(p.s[0][1], 0.83f);
      EXPECT_GE(p.s[0][0], 0.299f);
      EXPECT_LE(p.s[0][0], 0.82f);
      EXPECT_EQ(p.s[1][0], 1.0f);
      EXPECT_GE(p.s[2][3], 0.6f);
      EXPECT_LE(p.s[2][3], 1.4f);
    }
  }
}

TEST_F(DebrisUpdateTest, SpawnProbabilityIsCapped) {
  // Water at Debris 1: 1 x 0.6 x 2.2 = 1.32, capped at 0.95; every point qualifies.
  Fields open = MovingOutline();
  open.fx = [](float, float) { return Rgba{0.5f, 0.5f, 0.5f, 1}; };
  open.motion = [](float, float) { return Rgba{1, 1, 0.5f, 1}; };
  open.field = [](float, float v) { return Rgba{0, 0.5f, 0.45f + 0.1f * v, 0.5f}; };
  const Result r = Step({}, open, kWater, Inputs(1.0f, 3.1f));
  ExpectSame(r);
  int tried = 0;
  for (int i = 0; i < kDebrisSlots; ++i) tried += debris_ref::H(float(i), 3.1f) < 0.95f;
  EXPECT_EQ(CountSpawned(r.gpu), tried);
  EXPECT_LT(tried, kDebrisSlots);
  EXPECT_GT(tried, 80);
}

TEST_F(DebrisUpdateTest, StillBodyOnlyDripsFromItsUnderside) {
  Fields still = MovingOutline();
  still.phys = [](float, float) { return Rgba{0, 0, 0, 0}; };
  // Underside: the wide blur grows upwards, the outward normal points down.
  int drips = 0, frames = 0;
  for (int s = 1; s <= 12; ++s) {
    const float seed = s * 0.61803f + 1;
    const Result r = Step({}, still, kWater, Inputs(1.0f, seed));
    ExpectSame(r);
    for (const Piece& p : r.gpu) {
      if (p.s[2][2] < 0.5f) continue;
      ++drips;
      EXPECT_EQ(p.s[0][2], 0.0f);  // drips fall straight, slowly
      EXPECT_FLOAT_EQ(p.s[0][3], -0.05f);
      EXPECT_EQ(p.s[3][1], 0.0f);
    }
    ++frames;
  }
  // About one frame in four for each trying slot (0.95 try).
  const float perSlotFrame = static_cast<float>(drips) / (frames * kDebrisSlots);
  EXPECT_GT(perSlotFrame, 0.12f);
  EXPECT_LT(perSlotFrame, 0.36f);

  // No drips for a material without them, nor from a top side.
  EXPECT_EQ(CountSpawned(Step({}, still, kSolid, Inputs(1.0f, 2.2f)).gpu), 0);
  Fields top = still;
  top.field = [](float, float v) { return Rgba{v < 0.5f ? 1.0f : 0.0f, 1 - v, 1 - v, v}; };
  const Result r = Step({}, top, kWater, Inputs(1.0f, 2.2f));
  ExpectSame(r);
  EXPECT_EQ(CountSpawned(r.gpu), 0);
}

TEST(DebrisFrameSeed, SpawnDrawsStayVariedLateInTheRun) {
  // The spawn draw of a slot is h(slot, seed) in single precision. A seed
  // that grows leaves the hash's product with the seed almost no fraction
  // bits, and the draws come from a handful of values. Counted per slot over
  // windows of 1000 frames: early, late in what was once a 9973-frame cycle,
  // and far on in a long show (about 4.6 days and a year at 60 fps).
  // The hash's own last product keeps about 11 fraction bits, so 1000 draws
  // of a well-spread seed give some 800 distinct values; the seed must not
  // lose more than that. (A seed that grew gave 242 early and 4 late.)
  const std::vector<std::pair<const char*, int>> kWindows = {
      {"frames 1..1000", 1},
      {"frames 8973..9972", 8973},
      {"frames 24000000..", 24000000},
      {"frames 1893000000..", 1893000000}};
  int early = 0;
  for (const auto& [name, first] : kWindows) {
    SCOPED_TRACE(name);
    int fewest = 1000;
    for (int slot = 0; slot < kDebrisSlots; ++slot) {
      std::set<float> draws;
      for (int n = first; n < first + 1000; ++n)
        draws.insert(debris_ref::H(static_cast<float>(slot), DebrisFrameSeed(n)));
      fewest = std::min(fewest, static_cast<int>(draws.size()));
    }
    EXPECT_GE(fewest, 750) << "distinct spawn draws of the poorest slot";
    if (early == 0) early = fewest;
    EXPECT_GE(fewest, early * 9 / 10) << "against " << early << " early in the run";
  }
}

TEST_F(DebrisUpdateTest, DragIsIntegratedExactly) {
  // No collisions: two steps of 1/60 s give the same motion as one of 1/30 s.
  Fields none = MovingOutline();
  std::vector<Piece> pieces = {Live(0.3f, 0.6f, 0.4f, 0.9f),
                               Live(0.5f, 0.8f, -0.2f, 0.0f, 0.9f, 4.9f, 0.03f)};
  for (int row : {kSolid, kWater, kFragment}) {
    SCOPED_TRACE(row);
    auto in = Inputs(0.0f, 2.0f, 1.0f / 60.0f);
    in.collide = 0;
    const Result a = Step(pieces, none, row, in);
    ExpectSame(a);
    const Result b = Step(a.gpu, none, row, in);
    ExpectSame(b);
    in.dt = 1.0f / 30.0f;
    const Result c = Step(pieces, none, row, in);
    for (int i = 0; i < 2; ++i)
      for (int ch = 0; ch < 4; ++ch)
        EXPECT_NEAR(b.gpu[i].s[0][ch], c.gpu[i].s[0][ch], 2e-5f) << "slot " << i << " ch " << ch;
  }
}

TEST_F(DebrisUpdateTest, FloorWallsBodyAndDeath) {
  const Fields f = MovingOutline();  // body above y = 0.5, outward normal down
  const float fy = 0.03f + 0.02f * 0.5f;
  const std::vector<Piece> pieces = {
      // Light gravity, so that the landing speed is the seeded one.
      Live(0.5f, fy - 0.001f, 0.2f, -0.1f, 0.8f, 0.06f),  // 0: lands slowly: settles
      Live(0.5f, fy - 0.001f, 0.2f, -1.0f, 0.8f, 0.06f),  // 1: lands fast: bounces at 0.45
      Live(-0.01f, 0.7f, -0.3f, 0.0f),                    // 2: left wall
      Live(1.01f, 0.7f, 0.3f, 0.0f),                      // 3: right wall
      Live(0.4f, 0.7f, 0.0f, 0.8f),                       // 4: inside the body, moving in
      Live(0.5f, 1.36f, 0.0f, 0.1f),                      // 5: above the extended frame
      Live(0.4f, 0.7f, 0.0f, 0.8f, 0.99f),                // 6: just born: no body collision yet
  };
  std::vector<Piece> seeded = pieces;
  seeded[6].s[2][3] = 0.05f;  // lifeS at or below 0.1 is read as 1
  const Result r = Step(seeded, f, kSolid, Inputs(0.0f, 5.0f));
  ExpectSame(r);
  const auto& g = r.gpu;
  EXPECT_FLOAT_EQ(g[0].s[0][1], fy);
  EXPECT_EQ(g[0].s[0][3], 0.0f);
  EXPECT_NEAR(g[1].s[0][3], 0.45f * 1.0f, 0.005f);  // after a frame of drag
  EXPECT_EQ(g[2].s[0][0], 0.0f);
  EXPECT_NEAR(g[2].s[0][2], 0.3f * 0.45f, 0.01f);
  EXPECT_EQ(g[3].s[0][0], 1.0f);
  EXPECT_NEAR(g[3].s[0][2], -0.3f * 0.45f, 0.01f);
  EXPECT_LT(g[4].s[0][3], 0.0f);  // thrown back out, downwards
  EXPECT_EQ(g[5].s[1][0], 0.0f);  // dead
  EXPECT_GT(g[6].s[0][3], 0.7f);  // flies on into the body
  EXPECT_FLOAT_EQ(g[6].s[2][3], 1.0f);
  EXPECT_NEAR(g[6].s[1][0], 0.99f - (1.0f / 60.0f) / 2.2f, 1e-5f);

  // Ground 0: no floor. Collide 0: no walls, no body.
  auto noGround = Inputs(0.0f, 5.0f);
  noGround.ground = 0;
  const Result a = Step(pieces, f, kSolid, noGround);
  ExpectSame(a);
  EXPECT_LT(a.gpu[1].s[0][1], fy - 0.001f);
  EXPECT_EQ(a.gpu[2].s[0][0], 0.0f);  // the walls stay
  auto noCollide = Inputs(0.0f, 5.0f);
  noCollide.collide = 0;
  const Result b = Step(pieces, f, kSolid, noCollide);
  ExpectSame(b);
  EXPECT_LT(b.gpu[2].s[0][0], -0.01f);
  EXPECT_GT(b.gpu[4].s[0][3], 0.7f);
  EXPECT_GT(b.gpu[4].s[0][1], g[4].s[0][1] + 0.01f);  // the body pushed it out
}

TEST_F(DebrisUpdateTest, RisingMaterialsNeverUseTheFloor) {
  const std::vector<Piece> pieces = {Live(0.5f, 0.01f, 0.0f, -0.2f, 0.8f, -0.9f, 0.03f)};
  const Result r = Step(pieces, MovingOutline(), kGasFire, Inputs(0.0f, 5.0f));
  ExpectSame(r);
  EXPECT_LT(r.gpu[0].s[0][1], 0.01f);
}

}  // namespace
}  // namespace qel

namespace qel {
namespace {

// The debris resources of an effect instance: made on first use, pieces kept
// across a change of render size, everything handed back by the clean-up.
TEST_F(PassTest, DebrisInitKeepsPiecesAndCleanupReleasesAll) {
  auto fx = MakeInstance(160, 90);
  ASSERT_TRUE(fx);
  FXBase& base = static_cast<FXBase&>(*fx);
  DebrisState& d = FXBaseTestPeer::Debris(base);
  const int sharedBefore = SharedTargetCount();
  EXPECT_FALSE(FXBaseTestPeer::DebrisInit(base, 0, 90));
  ASSERT_TRUE(FXBaseTestPeer::DebrisInit(base, 160, 90));
  EXPECT_EQ(SharedTargetCount(), sharedBefore + 1);
  ASSERT_TRUE(d.debrisCanvas);
  EXPECT_EQ(d.debrisCanvas->target.width, 160);
  // Created cleared: every slot free, every cell transparent.
  for (int k = 0; k < 4; ++k)
    for (const Rgba& t : ReadTexture(d.state[k].Current().texture, kDebrisSlots, 1))
      EXPECT_EQ(t, (Rgba{0, 0, 0, 0}));
  for (const Rgba& t : ReadTexture(d.atlas.Next().texture, kDebrisAtlasW, kDebrisAtlasH))
    ASSERT_EQ(t, (Rgba{0, 0, 0, 0}));

  const Rgba piece{0.25f, 0.5f, 0.1f, 0.2f};
  glBindTexture(GL_TEXTURE_2D, d.state[0].Current().texture);
  glTexSubImage2D(GL_TEXTURE_2D, 0, 7, 0, 1, 1, GL_RGBA, GL_FLOAT, piece.data());
  glBindTexture(GL_TEXTURE_2D, 0);
  const GLuint stateTex = d.state[0].Current().texture;
  ASSERT_TRUE(FXBaseTestPeer::DebrisInit(base, 120, 68));
  EXPECT_EQ(d.debrisW, 120);
  EXPECT_EQ(d.debrisCanvas->target.width, 120);
  EXPECT_EQ(d.state[0].Current().texture, stateTex);
  EXPECT_EQ(ReadTexture(stateTex, kDebrisSlots, 1)[7], piece);

  fx->GLRelease();
  EXPECT_EQ(d.debrisCanvas, nullptr);
  EXPECT_EQ(SharedTargetCount(), sharedBefore);
  EXPECT_FALSE(d.TargetsExist());
  EXPECT_FALSE(d.state[0].targets[0].Exists() || d.atlas.targets[1].Exists());
  EXPECT_FALSE(d.updateProgram.Ready() || d.drawProgram.Ready() || d.atlasProgram.Ready());
  EXPECT_EQ(d.debrisW, 0);
}

}  // namespace
}  // namespace qel
