// The motion field, the motion reveal, the physics field and the inertia
// low-pass on llvmpipe, read back and compared with the same formulas
// computed on the CPU.
#include <algorithm>
#include <cmath>
#include <random>

#include "pass_fixture.h"

namespace qel {
namespace {

using Pixels = std::vector<std::array<uint8_t, 4>>;
using Texels = std::vector<Rgba>;

// A wide viewport keeps the analysis field small (480 x 32): the physics pass
// is the costliest pass on llvmpipe.
constexpr int kViewW = 480, kViewH = 32;
constexpr int kFieldW = 480, kFieldH = 32;

double SmoothStep(double a, double b, double x) {
  const double t = std::clamp((x - a) / (b - a), 0.0, 1.0);
  return t * t * (3.0 - 2.0 * t);
}
double Luma(const Rgba& c) { return c[0] * 0.299 + c[1] * 0.587 + c[2] * 0.114; }

Pixels Uniform(int w, int h, std::array<uint8_t, 4> c) {
  return Pixels(static_cast<size_t>(w) * h, c);
}
uint8_t Grey(int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

const Rgba& At(const Texels& t, int w, int x, int y) { return t[static_cast<size_t>(y) * w + x]; }

// A texture as the GL samples it: linear filtering, clamped at the edges.
struct Sampled {
  const Texels& t;
  int w, h;
  Rgba operator()(double u, double v) const {
    const double x = u * w - 0.5, y = v * h - 0.5;
    const double fx = std::floor(x), fy = std::floor(y);
    const double ax = x - fx, ay = y - fy;
    auto texel = [&](int i, int j) {
      return At(t, w, std::clamp(i, 0, w - 1), std::clamp(j, 0, h - 1));
    };
    const int i = static_cast<int>(fx), j = static_cast<int>(fy);
    Rgba r{};
    for (int c = 0; c < 4; ++c) {
      const double top = texel(i, j + 1)[c] * (1 - ax) + texel(i + 1, j + 1)[c] * ax;
      const double bottom = texel(i, j)[c] * (1 - ax) + texel(i + 1, j)[c] * ax;
      r[c] = static_cast<float>(bottom * (1 - ay) + top * ay);
    }
    return r;
  }
};

class MotionTest : public PassTest {
 protected:
  std::unique_ptr<Plugin> Instance(int viewH = kViewH) {
    auto fx = MakeInstance(kViewW, viewH);
    EXPECT_TRUE(fx);
    return fx;
  }
  static FXBase& Base(Plugin& p) { return static_cast<FXBase&>(p); }
  // One frame of a picture given as texels (bottom row first), w x h in a
  // texture of the same size.
  void FrameOf(Plugin& p, double t, const Pixels& px, int w, int h) {
    GLuint input = MakeInputTexture(w, h, w, h, px);
    ASSERT_EQ(Frame(p, t, input, w, h, w, h), ffgl::kSuccess);
    glDeleteTextures(1, &input);
  }
  static Texels Read(const RenderTarget& t) { return ReadTexture(t.texture, t.width, t.height); }
  static Texels MotionField(Plugin& p) {
    return Read(FXBaseTestPeer::MotionField(Base(p)).Current());
  }
};

// --- Motion field ----------------------------------------------------------------

// Raw motion is the smoothstep of the luma change between the thresholds the
// sensitivity gives; the two warm-up frames write zero whatever changed.
TEST_F(MotionTest, RawMotionFollowsTheSensitivityThresholds) {
  struct Case {
    float sens;
    int delta;     // grey steps of the change
    float expect;  // -1: in between, from the formula only
  } const cases[] = {{1, 3, 0}, {1, 8, -1}, {1, 13, 1}, {0, 35, 0}, {0, 60, -1}, {0, 95, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "Motion_Sens " << c.sens << " change " << c.delta);
    auto fx = Instance();
    Set(*fx, "Motion_Sens", c.sens);
    const int greys[] = {20, 80, 80, 80 + c.delta};
    Texels field[4];
    for (int k = 0; k < 4; ++k) {
      FrameOf(*fx, k / 60.0, Uniform(8, 8, {Grey(greys[k]), Grey(greys[k]), Grey(greys[k]), 255}),
              8, 8);
      field[k] = MotionField(*fx);
    }
    for (auto [x, y] : {std::pair{240, 16}, {0, 0}, {479, 31}}) {
      EXPECT_EQ(At(field[1], kFieldW, x, y)[1], 0.0f) << "warm-up frame wrote motion";
      EXPECT_EQ(At(field[1], kFieldW, x, y)[0], 0.0f);
      EXPECT_EQ(At(field[2], kFieldW, x, y)[1], 0.0f) << "still frame";
      const Rgba& now = At(field[3], kFieldW, x, y);
      // This frame's luma is exact; the last one was stored as a half float.
      const double change = std::fabs(greys[3] / 255.0 - At(field[2], kFieldW, x, y)[2]);
      const double thr = 0.14 + (0.012 - 0.14) * c.sens;
      const double raw = SmoothStep(thr, thr * 2.5 + 0.02, change);
      EXPECT_NEAR(now[1], raw, 2e-3);
      EXPECT_NEAR(now[0], raw, 2e-3);  // the trail holds at least this frame's motion
      if (c.expect >= 0) {
        EXPECT_EQ(now[1], c.expect);
      }
      EXPECT_NEAR(now[2], greys[3] / 255.0, 1e-3);  // luma kept for the next frame
    }
  }
}

// After everything moved once, a still picture keeps a trail that falls by
// Motion_Decay per 1/60 s: per frame at 60 frames per second, squared at 30.
TEST_F(MotionTest, TrailFadesAtTheSameRatePerSecond) {
  for (int fps : {60, 30}) {
    SCOPED_TRACE(testing::Message() << fps << " frames per second");
    auto fx = Instance();
    Set(*fx, "Motion_Sens", 1.0f);
    Set(*fx, "Motion_Decay", 0.92f);
    const Pixels dark = Uniform(8, 8, {20, 20, 20, 255}),
                 light = Uniform(8, 8, {200, 200, 200, 255});
    int frame = 0;
    for (; frame < 3; ++frame) FrameOf(*fx, double(frame) / fps, dark, 8, 8);
    FrameOf(*fx, double(frame++) / fps, light, 8, 8);
    float trail = At(MotionField(*fx), kFieldW, 240, 16)[0];
    ASSERT_EQ(trail, 1.0f);
    const double perFrame = fps == 60 ? 0.92 : 0.92 * 0.92;
    int below = 0;
    for (int n = 1; n <= 48 && !below; ++n, ++frame) {
      FrameOf(*fx, double(frame) / fps, light, 8, 8);
      const float next = At(MotionField(*fx), kFieldW, 240, 16)[0];
      EXPECT_NEAR(next, trail * perFrame, 2e-3) << "still frame " << n;
      if (next < 0.02f) below = n;
      trail = next;
    }
    EXPECT_EQ(below, fps == 60 ? 47 : 24);  // 0.92^46 = 0.0215, 0.92^47 = 0.0198
  }
}

// --- Motion reveal ---------------------------------------------------------------

// The reveal compares the stabilised frames in 3 x 3 neighbourhoods: a single
// changed pixel is ignored, a changed block counts; an alpha change of 0.1
// counts at Motion_Sens 0.6, a luma change of 0.06 does not. The trail spreads
// and fades by Motion_Decay.
TEST_F(MotionTest, RevealCountsChangedBlocksNotSinglePixels) {
  auto fx = Instance();
  FXBase& base = Base(*fx);
  Set(*fx, "Scope", 0.0f);  // stabilisation runs for the reveal alone
  Set(*fx, "Edge_Smooth", 0.0f);
  Set(*fx, "Motion_Mode", 1.0f);
  Set(*fx, "Motion", 1.0f);
  Set(*fx, "Motion_Sens", 0.6f);
  const int w = 64, h = 32;
  auto picture = [&](uint8_t grey, bool changed) {
    Pixels px = Uniform(w, h, {grey, grey, grey, 255});
    auto put = [&](int x, int y, std::array<uint8_t, 4> c) {
      px[static_cast<size_t>(y) * w + x] = c;
    };
    for (int y = 4; y < 16; ++y)
      for (int x = 44; x < 56; ++x) put(x, y, {0, 0, 0, 255});  // black patch
    if (changed) {
      put(10, 10, {255, 255, 255, 255});  // one pixel
      for (int j = -1; j <= 1; ++j)
        for (int i = -1; i <= 1; ++i) {
          put(30 + i, 16 + j, {255, 255, 255, 255});  // a block
          put(50 + i, 10 + j, {0, 0, 0, 229});        // alpha -0.1 only
          put(20 + i, 25 + j,
              {Grey(grey + 15), Grey(grey + 15), Grey(grey + 15), 255});  // luma +0.06
        }
    }
    return px;
  };
  auto& reveal = FXBaseTestPeer::Motion(base).revealField;
  auto& stab = FXBaseTestPeer::StabInput(base);

  FrameOf(*fx, 0.0, picture(100, false), w, h);
  FrameOf(*fx, 1 / 60.0, picture(180, false), w, h);  // all changed, still warming up
  ASSERT_TRUE(reveal.BothExist());
  EXPECT_EQ(reveal.Current().width, w);
  for (const Rgba& t : Read(reveal.Current())) ASSERT_EQ(t[1], 0.0f);

  Texels prevHist = Read(reveal.Current());
  for (int k = 2; k < 4; ++k) {
    SCOPED_TRACE(testing::Message() << "frame " << k);
    FrameOf(*fx, k / 60.0, picture(180, true), w, h);  // frame 3 is still
    const Texels cur = Read(stab.Current()), prev = Read(stab.Next()), got = Read(reveal.Current());
    const double thr = 0.14 - 0.11 * 0.6, decay = 0.92;
    auto texel = [&](const Texels& t, int x, int y) {
      return At(t, w, std::clamp(x, 0, w - 1), std::clamp(y, 0, h - 1));
    };
    auto rawAt = [&](int x, int y) {
      const Rgba c = texel(cur, x, y), d = texel(prev, x, y);
      return std::max(std::fabs(Luma(c) - Luma(d)), std::fabs(c[3] - d[3]) * 0.8) >= thr ? 1.0
                                                                                         : 0.0;
    };
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        double n = 0;
        for (int j = -1; j <= 1; ++j)
          for (int i = -1; i <= 1; ++i) n += rawAt(x + i, y + j);
        const double raw = SmoothStep(2.5, 5.0, n);
        const double hb = 0.5 * texel(prevHist, x, y)[0] +
                          0.125 * (texel(prevHist, x + 2, y)[0] + texel(prevHist, x - 2, y)[0] +
                                   texel(prevHist, x, y + 2)[0] + texel(prevHist, x, y - 2)[0]);
        ASSERT_NEAR(At(got, w, x, y)[1], raw, 0.6 / 255) << x << "," << y;
        ASSERT_NEAR(At(got, w, x, y)[0], std::max(raw, hb * decay), 1.5 / 255) << x << "," << y;
      }
    if (k == 2) {
      EXPECT_EQ(At(got, w, 10, 10)[1], 0.0f);  // single pixel
      EXPECT_EQ(At(got, w, 11, 10)[1], 0.0f);
      EXPECT_EQ(At(got, w, 30, 16)[1], 1.0f);  // block centre
      EXPECT_EQ(At(got, w, 50, 10)[1], 1.0f);  // alpha change
      EXPECT_EQ(At(got, w, 20, 25)[1], 0.0f);  // small luma change
    } else {
      EXPECT_GT(At(got, w, 30, 16)[0], 0.4f);  // the trail outlives the motion
    }
    prevHist = got;
  }
  fx->GLRelease();
}

// With "Motion" mode on, a still picture shows the input once the reveal has
// warmed up. Without a reveal mask (its program failed) the effect shows as
// with "No Motion": it must not key on whatever texture unit 6 holds or on
// the input (whose red channel is 0 here, so either would show the input).
TEST_F(MotionTest, RevealOnAStillPictureAndWithoutMask) {
  const Pixels px = Uniform(32, 32, {0, 120, 200, 255});
  for (bool maskFails : {false, true}) {
    SCOPED_TRACE(maskFails ? "no reveal mask" : "reveal mask");
    auto fx = Instance();
    Set(*fx, "Scope", 1.0f);
    Set(*fx, "Motion_Mode", 1.0f);
    FXBaseTestPeer::Motion(Base(*fx)).revealCompileFailed = maskFails;
    for (int k = 0; k < 4; ++k) FrameOf(*fx, k / 60.0, px, 32, 32);
    EXPECT_EQ(FXBaseTestPeer::Motion(Base(*fx)).revealField.Current().Exists(), !maskFails);
    double diff = 0;
    const Texels out = ReadTexture(hostTex_, hostW_, hostH_);
    for (const Rgba& t : out)
      for (int c = 0; c < 4; ++c) diff += std::fabs(t[c] - px[0][c] / 255.0);
    diff /= 4.0 * out.size();
    if (maskFails) {
      EXPECT_GT(diff, 0.05);  // the effect
    } else {
      EXPECT_LT(diff, 1.0 / 255);  // the input
    }
    fx->GLRelease();
  }
}

// --- Physics field ---------------------------------------------------------------

struct PhysOut {
  double sv[2], vel[2], d[2];
};

// The physics pass at one texel, in double precision.
PhysOut PhysicsAt(const Sampled& field, const Sampled& phys, const Sampled& physV, int x, int y,
                  double dt, double warm, double inertia) {
  const double ex = 1.0 / kFieldW, ey = 1.0 / kFieldH;
  const double u = (x + 0.5) * ex, v = (y + 0.5) * ey;
  auto sig = [&](double a, double b) {
    const Rgba f = field(a, b);
    return 0.75 * f[1] + 0.25 * f[3];
  };
  double sxx = 0, sxy = 0, syy = 0, sxt = 0, syt = 0;
  for (int j = -2; j <= 2; ++j)
    for (int i = -2; i <= 2; ++i) {
      const double qu = u + i * ex * 1.5, qv = v + j * ey * 1.5;
      const double gx = (sig(qu + ex, qv) - sig(qu - ex, qv)) / (2 * ex);
      const double gy = (sig(qu, qv + ey) - sig(qu, qv - ey)) / (2 * ey);
      const Rgba pv = physV(qu, qv);
      const double tq = (sig(qu, qv) - (0.75 * pv[2] + 0.25 * pv[3])) / dt;
      const double wq = std::exp(-(i * i + j * j) * 0.25);
      sxx += gx * gx * wq, sxy += gx * gy * wq, syy += gy * gy * wq;
      sxt += gx * tq * wq, syt += gy * tq * wq;
    }
  const double tr = sxx + syy, lam = tr * 0.02 + 0.001;
  const double det = std::max((sxx + lam) * (syy + lam) - sxy * sxy, 1e-6);
  double vn[2] = {-((syy + lam) * sxt - sxy * syt) / det, -((sxx + lam) * syt - sxy * sxt) / det};
  for (double& c : vn) c = std::clamp(c, -4.0, 4.0);
  const double gate = SmoothStep(0.03, 0.09, std::hypot(vn[0], vn[1]));
  const double w = SmoothStep(20, 200, tr) * warm;
  double nbr[2] = {0, 0}, wsum = 0;
  for (int k = 0; k < 8; ++k) {
    const double an = 6.2831853 * k / 8;
    const double qu = u + std::cos(an) * ex * 2.5, qv = v + std::sin(an) * ey * 2.5;
    const double wm = 0.3 + field(qu, qv)[1];
    nbr[0] += wm * phys(qu, qv)[0], nbr[1] += wm * phys(qu, qv)[1];
    wsum += wm;
  }
  const Rgba F = field(u, v), Pp = phys(u, v), Vp = physV(u, v);
  const double keep = std::exp(-dt * (4.0 + (1.5 - 4.0) * SmoothStep(0.3, 0.7, F[1])));
  const double k = 101, c = 2 * 0.35 * std::sqrt(k);
  PhysOut o{};
  for (int a = 0; a < 2; ++a) {
    const double held = (nbr[a] / wsum * 0.65 + Pp[a] * 0.35) * keep;
    o.vel[a] = (held + (vn[a] * gate - held) * w * 0.6) * warm;
    const double acc = std::clamp((o.vel[a] - Pp[a]) / dt, -6.0, 6.0);
    o.sv[a] = Vp[a] + (-k * Pp[2 + a] - c * Vp[a] - acc * 3 * inertia) * dt;
    o.d[a] = std::clamp(Pp[2 + a] + o.sv[a] * dt, -0.08, 0.08);
  }
  return o;
}

void Upload(const RenderTarget& t, const Texels& texels) {
  glBindTexture(GL_TEXTURE_2D, t.texture);
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, t.width, t.height, GL_RGBA, GL_FLOAT, texels.data());
  glBindTexture(GL_TEXTURE_2D, 0);
}

template <typename Fn>
Texels Fill(Fn fn) {
  Texels t(static_cast<size_t>(kFieldW) * kFieldH);
  for (int y = 0; y < kFieldH; ++y)
    for (int x = 0; x < kFieldW; ++x) t[static_cast<size_t>(y) * kFieldW + x] = fn(x, y);
  return t;
}

// Both stages of the physics pass on prepared fields, against the CPU at
// chosen texels: measured flow of a moving edge, a still body holding its
// velocity, the clamps on extreme input, and the warm-up writing zero.
TEST_F(MotionTest, PhysicsPassMatchesTheFormula) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  const Texels noise = Fill([&](int, int) {
    return Rgba{unit(rng), unit(rng), unit(rng), unit(rng)};
  });
  auto ramp = [](int x, double shift) {
    return static_cast<float>(std::clamp(0.5 + (x - 240 + shift) * 0.02, 0.0, 1.0));
  };
  struct Case {
    const char* name;
    Texels field, phys, physV;
    float dt, inertia;
    int warmCount;
  } cases[] = {
      {"edge moving right", Fill([&](int x, int) {
         return Rgba{0, ramp(x, 0), 0, 0.3f};
       }),
       Fill([](int, int) {
         return Rgba{0.05f, 0, 0.01f, -0.01f};
       }),
       Fill([&](int x, int) {
         return Rgba{0.1f, -0.1f, ramp(x, 1.0), 0.3f};
       }),
       1 / 60.0f, 1.0f, 0},
      {"still body", Fill([](int, int) {
         return Rgba{1, 1, 1, 0.4f};
       }),
       Fill([](int, int) {
         return Rgba{0.5f, -0.3f, 0.03f, -0.02f};
       }),
       Fill([](int, int) {
         return Rgba{0.1f, 0.2f, 1, 0.4f};
       }),
       1 / 60.0f, 1.0f, 0},
      {"extreme input", Fill([&](int x, int y) {
         return Rgba{0, noise[static_cast<size_t>(y) * kFieldW + x][0], 0, 1};
       }),
       Fill([](int, int) {
         return Rgba{-3, 3, 0.079f, -0.079f};
       }),
       Fill([&](int x, int y) {
         const Rgba& n = noise[static_cast<size_t>(y) * kFieldW + x];
         return Rgba{50, -50, 1 - n[1], 0};
       }),
       1 / 240.0f, 2.0f, 0},
      {"warm-up", Fill([&](int x, int) {
         return Rgba{0, ramp(x, 0), 0, 0.3f};
       }),
       Fill([](int, int) {
         return Rgba{0.5f, -0.3f, 0.03f, -0.02f};
       }),
       Fill([&](int x, int) {
         return Rgba{0.1f, 0.2f, ramp(x, 1.0), 0.3f};
       }),
       1 / 60.0f, 1.0f, 2},
  };
  auto fx = Instance();
  FXBase& base = Base(*fx);
  FrameOf(*fx, 0.0, Uniform(8, 8, {0, 0, 0, 0}), 8, 8);  // allocates the fields
  FrameValues f;
  f.fieldH = kFieldH;
  f.hostDrawFbo = f.hostReadFbo = hostFbo_;
  PhysicsState& phys = FXBaseTestPeer::Phys(base);
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    Upload(FXBaseTestPeer::MaskField(base).Current(), c.field);
    Upload(phys.physField.Current(), c.phys);
    Upload(phys.physVelField.Current(), c.physV);
    // What the GL stored (half floats) is what the CPU computes with.
    const Texels field = Read(FXBaseTestPeer::MaskField(base).Current());
    const Texels before = Read(phys.physField.Current()),
                 beforeV = Read(phys.physVelField.Current());
    phys.physWarm = c.warmCount;
    FXBaseTestPeer::SetFrameDt(base, c.dt);
    FXBaseTestPeer::PhysicsPasses(base, f, c.inertia);
    EXPECT_EQ(phys.physWarm, std::max(0, c.warmCount - 1));
    const Texels out = Read(phys.physField.Current()), outV = Read(phys.physVelField.Current());
    const Sampled sf{field, kFieldW, kFieldH}, sp{before, kFieldW, kFieldH},
        sv{beforeV, kFieldW, kFieldH};
    const double warm = c.warmCount < 1 ? 1 : 0;
    for (auto [x, y] : {std::pair{230, 16}, {240, 2}, {252, 25}, {100, 31}}) {
      const PhysOut e = PhysicsAt(sf, sp, sv, x, y, c.dt, warm, c.inertia);
      const Rgba& o = At(out, kFieldW, x, y);
      const Rgba& ov = At(outV, kFieldW, x, y);
      const Rgba& F = At(field, kFieldW, x, y);
      for (int a = 0; a < 2; ++a) {
        EXPECT_NEAR(o[a], e.vel[a], 2e-3 + 2e-3 * std::fabs(e.vel[a])) << x << "," << y << " vel";
        EXPECT_NEAR(o[2 + a], e.d[a] * warm, 2e-4) << x << "," << y << " displacement";
        EXPECT_NEAR(ov[a], e.sv[a] * warm, 2e-3 + 2e-3 * std::fabs(e.sv[a])) << x << "," << y;
      }
      EXPECT_NEAR(ov[2], F[1], 2e-3);  // this frame's signal for the next time derivative
      EXPECT_NEAR(ov[3], F[3], 2e-3);
    }
    if (c.name == std::string("edge moving right")) {
      const Rgba& o = At(out, kFieldW, 240, 16);
      EXPECT_GT(o[0], 0.0f);  // the edge moved right
    }
    for (const Rgba& t : out) {
      for (float v : t) ASSERT_TRUE(std::isfinite(v));
      ASSERT_LE(std::fabs(t[2]), 0.08f);
      ASSERT_LE(std::fabs(t[3]), 0.08f);
    }
  }
  fx->GLRelease();
}

// With Inertia 0 nothing drives the spring: a displacement rings down at
// about 1.5 Hz (1.6 Hz undamped, damping ratio 0.35) and settles at zero.
TEST_F(MotionTest, SpringRingsDownWithoutInertia) {
  auto fx = Instance();
  FXBase& base = Base(*fx);
  Set(*fx, "Inertia", 0.0f);
  const Pixels still = Uniform(8, 8, {90, 90, 90, 255});
  int frame = 0;
  for (; frame < 3; ++frame) FrameOf(*fx, frame / 60.0, still, 8, 8);
  PhysicsState& phys = FXBaseTestPeer::Phys(base);
  Upload(phys.physField.Current(), Fill([](int, int) { return Rgba{0, 0, 0.05f, -0.03f}; }));
  Upload(phys.physVelField.Current(), Fill([](int, int) { return Rgba{0, 0, 1, 0.35f}; }));

  // The same semi-implicit Euler steps on the CPU.
  const double k = 101, c = 2 * 0.35 * std::sqrt(k), dt = 1 / 60.0;
  double d = 0.05, v = 0;
  std::vector<double> got;
  for (int n = 0; n < 120; ++n, ++frame) {
    FrameOf(*fx, frame / 60.0, still, 8, 8);
    got.push_back(At(Read(phys.physField.Current()), kFieldW, 240, 16)[2]);
    v += (-k * d - c * v) * dt;
    d += v * dt;
    if (n < 30) {
      EXPECT_NEAR(got.back(), d, 5e-4) << "frame " << n;
    }
  }
  std::vector<int> crossings;
  for (size_t n = 1; n < got.size(); ++n)
    if ((got[n - 1] > 0) != (got[n] > 0) && std::fabs(got[n - 1]) > 1e-4)
      crossings.push_back(int(n));
  ASSERT_GE(crossings.size(), 3u);
  const double hz = 60.0 / (crossings[2] - crossings[0]);  // one period
  EXPECT_NEAR(hz, 1.5, 0.15);
  EXPECT_LT(std::fabs(got.back()), 2e-4);  // from 0.05 two seconds earlier
  fx->GLRelease();
}

// A disc sliding right at 60 texels per second, then stopping: body velocity
// of the right sign and size inside the body and none in empty space; the
// spring lags at the start, overshoots after the stop, swings back and settles.
TEST_F(MotionTest, MovingBodyGivesVelocityAndSpringOvershoot) {
  const int w = kFieldW, h = 96;  // one picture pixel per field texel
  auto fx = Instance(h);
  FXBase& base = Base(*fx);
  Set(*fx, "Scope", 1.0f);
  Set(*fx, "Edge_Smooth", 0.0f);
  auto disc = [&](double cx) {
    Pixels px(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const double r = std::hypot(x + 0.5 - cx, y + 0.5 - h / 2.0);
        const auto a = static_cast<uint8_t>(std::lround(255 * std::clamp(30.5 - r, 0.0, 1.0)));
        px[static_cast<size_t>(y) * w + x] = {static_cast<uint8_t>(a * 0.8),
                                              static_cast<uint8_t>(a * 0.5),
                                              static_cast<uint8_t>(a * 0.3), a};
      }
    return px;
  };
  PhysicsState& phys = FXBaseTestPeer::Phys(base);
  auto bodyMean = [&](int channel) {
    const Texels p = Read(phys.physField.Current());
    const Texels m = Read(FXBaseTestPeer::MaskField(base).Current());
    double sum = 0;
    int n = 0;
    for (size_t i = 0; i < p.size(); ++i)
      if (m[i][1] > 0.3f) sum += p[i][channel], ++n;
    return sum / std::max(n, 1);
  };
  const double speed = 60.0 / w;  // uv per second
  double cx = 160, minD = 1;
  int frame = 0;
  for (; frame < 30; ++frame, cx += 1) {
    FrameOf(*fx, frame / 60.0, disc(cx), w, h);
    if (frame > 3 && frame % 3 == 0) minD = std::min(minD, bodyMean(2));
  }
  const double vel = bodyMean(0);
  EXPECT_GT(vel, 0.3 * speed);
  EXPECT_LT(vel, 1.5 * speed);
  EXPECT_LT(std::fabs(bodyMean(1)), 0.2 * speed);
  EXPECT_LT(minD, -1e-3);  // the effect lags behind when the body sets off
  // Empty space away from the body holds no velocity.
  const Texels p = Read(phys.physField.Current());
  for (auto [x, y] : {std::pair{20, 48}, {460, 48}, {300, 5}, {40, 90}})
    EXPECT_LT(std::hypot(At(p, w, x, y)[0], At(p, w, x, y)[1]), 0.01 * speed) << x << "," << y;

  std::vector<double> after;
  for (int n = 0; n < 90; ++n, ++frame) {
    FrameOf(*fx, frame / 60.0, disc(cx), w, h);
    after.push_back(bodyMean(2));
  }
  const auto peak = std::max_element(after.begin(), after.end()) - after.begin();
  const auto trough = std::min_element(after.begin() + peak, after.end()) - after.begin();
  const double maxD = after[peak];
  EXPECT_GT(maxD, 1e-3);                   // carried past the stop
  EXPECT_LT(after[trough], -0.05 * maxD);  // swings back
  EXPECT_NEAR(trough - peak, 20, 8);       // half a period at about 1.5 Hz
  EXPECT_LT(std::fabs(after.back()), 0.05 * maxD);
  fx->GLRelease();
}

// --- Inertia low-pass ------------------------------------------------------------

// The low-pass is the 9-tap golden-angle disc of the displacement, stretched by
// the output's aspect.
TEST_F(MotionTest, InertiaLowPassAveragesTheDisplacementDisc) {
  auto fx = Instance();
  FXBase& base = Base(*fx);
  FrameOf(*fx, 0.0, Uniform(8, 8, {0, 0, 0, 0}), 8, 8);
  PhysicsState& phys = FXBaseTestPeer::Phys(base);
  Upload(phys.physField.Current(), Fill([](int x, int y) {
           return Rgba{0, 0, static_cast<float>(std::sin(x * 0.05) * 0.05),
                       static_cast<float>(std::cos(y * 0.07) * 0.03)};
         }));
  const Texels src = Read(phys.physField.Current());
  FrameValues f;
  f.fieldH = kFieldH;
  f.hostDrawFbo = f.hostReadFbo = hostFbo_;
  f.hostViewport[2] = 2560;
  f.hostViewport[3] = 1600;
  FXBaseTestPeer::InertiaLowPass(base, f);
  const Texels out = Read(phys.inertiaField);
  const Sampled s{src, kFieldW, kFieldH};
  for (auto [x, y] : {std::pair{240, 16}, {0, 0}, {479, 10}, {30, 31}}) {
    const double u = (x + 0.5) / kFieldW, v = (y + 0.5) / kFieldH;
    double dm[2] = {0, 0};
    for (int k = 0; k < 9; ++k) {
      const double an = 2.39996 * k, rr = k == 0 ? 0 : 0.04 * std::sqrt(k / 8.0);
      const double wt = k == 0 ? 2 : 1;
      const Rgba t = s(std::clamp(u + std::cos(an) * rr * 1600 / 2560, 0.0, 1.0),
                       std::clamp(v + std::sin(an) * rr, 0.0, 1.0));
      dm[0] += wt * t[2], dm[1] += wt * t[3];
    }
    const Rgba& o = At(out, kFieldW, x, y);
    EXPECT_NEAR(o[0], dm[0] / 10, 3e-4) << x << "," << y;
    EXPECT_NEAR(o[1], dm[1] / 10, 3e-4) << x << "," << y;
    EXPECT_EQ(o[2], 0.0f);
    EXPECT_EQ(o[3], 1.0f);
  }
  fx->GLRelease();
}

// The low-pass runs only above 4,000,000 render pixels and with Inertia > 0;
// its field starts cleared, so a = 1 shows that it ran.
TEST_F(MotionTest, InertiaLowPassRunsOnlyForBigOutputs) {
  const struct {
    int w, h;
    float inertia;
    bool runs;
  } cases[] = {{2000, 2000, 1, false}, {2001, 2000, 1, true}, {2001, 2000, 0, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << " x " << c.h << ", Inertia " << c.inertia);
    auto fx = Instance();
    Set(*fx, "Render_Scale", 1.0f);  // Full
    Set(*fx, "Inertia", c.inertia);
    hostW_ = c.w;  // a host viewport larger than the framebuffer: drawing is clipped
    hostH_ = c.h;
    FrameOf(*fx, 0.0, Uniform(8, 8, {90, 90, 90, 255}), 8, 8);
    EXPECT_EQ(At(Read(FXBaseTestPeer::InertiaField(Base(*fx))), kFieldW, 240, 16)[3],
              c.runs ? 1.0f : 0.0f);
    fx->GLRelease();
  }
}

}  // namespace
}  // namespace qel
