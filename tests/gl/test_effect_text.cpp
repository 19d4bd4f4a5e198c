// The Vantrel fragment text composed exactly as the plugin composes its main
// program, compiled on the headless context and checked with glslangValidator,
// then drawn whole and compared pixel by pixel with the look's formulas
// computed on the CPU.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "embedded_text.h"
#include "gl/shader_probe.h"
#include "gl/shader_probe_ref.h"

namespace {

using namespace shader_probe;
using namespace shader_probe::ref;

// The effect's nine parameters, then the framework's fifteen, with their defaults.
const std::vector<std::pair<std::string, float>> kParams = {
    {"Hue", 0.7f},         {"Bg_Hue", 0.02f},      {"Cycle", 0.3f},       {"Glitter", 0.5f},
    {"Lines", 0.6f},       {"Keep", 0.2f},         {"Background", 0.0f},  {"Volume_3D", 0.0f},
    {"Mix", 1.0f},         {"Motion_Mode", 0.0f},  {"Motion", 1.0f},      {"Motion_Sens", 0.6f},
    {"Motion_Decay", 0.92f}, {"Studio_3D", 0.0f},  {"Debris", 0.35f},     {"Collide", 1.0f},
    {"Ground", 1.0f},      {"Material", 0.0f},     {"Edge_Smooth", 0.8f}, {"Inertia", 1.0f},
    {"Scope", 0.0f},       {"Mask_Source", 0.0f},  {"Luma_Key", 0.12f},   {"Render_Scale", 0.0f},
};

// Declares one uniform float per kParams name, in table order, as the parameter header of every
// program built in this file.
std::string ParamUniformLines() {
  std::string s;
  for (const auto& [name, value] : kParams) s += "uniform float " + name + ";\n";
  return s;
}

// Composes the text with the same parameter header and the {true, true} flags that SetUp and the
// helper probes use.
std::string VantrelMainText() {
  return ComposeProgramText(ParamUniformLines(), qel::embedded::vantrel, {true, true});
}

// Picture of 32 x 18 pixels in a 40 x 24 host texture (unused texels loud).
constexpr int kW = 32, kH = 18, kHwW = 40, kHwH = 24;

// Holds straight (not premultiplied) colour and alpha, row-major over kW x kH, so that Upload and
// the CPU reference both start from the same values.
struct Picture {
  std::vector<V3> straight;  // kW x kH
  std::vector<float> alpha;
  V3 Colour(int x, int y) const { return straight[y * kW + x]; }
  float Alpha(int x, int y) const { return alpha[y * kW + x]; }
  // Builds a 40 x 24 premultiplied float texture. Texels beyond 32 x 18 are opaque green, so any
  // sampling past maxUV shows up as a mismatch.
  Texture Upload() const {
    std::vector<float> px(kHwW * kHwH * 4);
    for (int y = 0; y < kHwH; ++y)
      for (int x = 0; x < kHwW; ++x) {
        float* t = &px[(y * kHwW + x) * 4];
        if (x >= kW || y >= kH) {
          t[0] = 0, t[1] = 1, t[2] = 0, t[3] = 1;
          continue;
        }
        const V3 c = Colour(x, y);
        const float a = Alpha(x, y);
        t[0] = c.x * a, t[1] = c.y * a, t[2] = c.z * a, t[3] = a;
      }
    return Texture::Make(kHwW, kHwH, px);
  }
};

// A uniform picture: every one of the 32 x 18 pixels gets colour c and alpha a.
Picture Solid(V3 c, float a) {
  Picture p;
  p.straight.assign(kW * kH, c);
  p.alpha.assign(kW * kH, a);
  return p;
}

// Coloured gradient; transparent in columns 0..7, half covered in 8..11.
Picture Patterned() {
  Picture p;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const float a = x < 8 ? 0.0f : x < 12 ? 0.5f : 1.0f;
      p.straight.push_back(a > 0.0f ? V3{0.2f + 0.6f * x / kW, 0.3f + 0.5f * y / kH, 0.5f + 0.4f * std::sin(x * 0.7f)}
                                    : V3{});
      p.alpha.push_back(a);
    }
  return p;
}

// One frame's inputs. Get uses map::at, so asking for a name missing from params throws instead of
// reading 0.
struct Frame {
  std::map<std::string, float> params;
  float time = 1.234f;
  float beatClock = 0.0f;
  float Get(const std::string& n) const { return params.at(n); }
};

// Starts every test from the kParams defaults, with time 1.234 and beatClock 0.
Frame Defaults() {
  Frame f;
  for (const auto& [name, value] : kParams) f.params[name] = value;
  return f;
}

// The look of one pixel, straight from its definition. A hash draw that lands
// within a hair of its threshold may go either way on the GPU, so every
// outcome it could take is returned.
std::vector<Vec4> VantrelRef(const Frame& f, const Picture& pic, int x, int y) {
  // uv is the pixel centre: x = 0 gives 0.5/32 = 0.015625 and y = 17 gives 17.5/18.
  const V2 uv{(x + 0.5f) / kW, (y + 0.5f) / kH};
  const V3 s = pic.Colour(x, y);
  const float a = pic.Alpha(x, y);
  const float L = Luma(s);
  float m = 1.0f;
  // m is the coverage of the recolour: 1 everywhere in Full Frame, or the input alpha when Scope
  // is 0.5 or more.
  if (f.Get("Scope") >= 0.5f) m = a;  // the cases here use the alpha source
  // The hue steps once per whole beat. With beatClock 3.95 and Cycle 1, the offset is floor(3.95)
  // x 0.23 = 0.69.
  const float bar = std::floor(f.beatClock) * 0.23f * f.Get("Cycle");
  const float hb = f.Get("Hue") + bar;
  V3 bg = HueRGB(f.Get("Bg_Hue") + bar + 0.16f * uv.y + 0.04f * std::sin(3.0f * uv.x + 0.5f * f.time), 0.9f) *
          (0.85f + 0.3f * (1.0f - std::hypot(uv.x - 0.5f, uv.y - 0.45f)));
  // Rows 3 to 5 of every 6 are the dark scanlines, dimmed by 25% x Lines.
  const float ln = (y % 6) >= 3 ? 1.0f : 0.0f;
  bg = bg * (1.0f - 0.25f * f.Get("Lines") * ln);
  // A hash within 0.005 of its threshold counts as both outcomes, so float differences between CPU
  // and GPU cannot fail a pixel.
  const float margin = 5e-3f;
  // A pixel centre can sit exactly on a band boundary; either band may win there.
  const float flashT = 1.0f - 0.08f * f.Get("Lines");
  std::vector<bool> flashes;
  // Probes the band just below and just above the centre. For y = 1, 60 x 1.5/18 is exactly 5, so
  // bands 4 and 5 are both tried.
  for (float band : {std::floor(60.0f * uv.y - 1e-3f), std::floor(60.0f * uv.y + 1e-3f)}) {
    const float flashH = Hash21({band, std::floor(6.0f * f.time)});
    if (std::fabs(flashH - flashT) < margin) flashes.insert(flashes.end(), {false, true});
    else flashes.push_back(flashH >= flashT);
  }
  // The integer division x / 2, y / 2 makes 2 x 2 cells. floor(10 x time) shifts both coordinates,
  // so the draw changes every 0.1 s.
  const float glitH = Hash21({float(x / 2) + std::floor(10.0f * f.time), float(y / 2) + std::floor(10.0f * f.time)});
  const float glitT = 1.0f - 0.12f * f.Get("Glitter");
  std::vector<float> glitters;
  if (std::fabs(glitH - glitT) < margin) glitters = {0.0f, 1.0f};
  else glitters = {glitH >= glitT ? 1.0f : 0.0f};

  // One result per combination of flash and glitter outcome, so up to four.
  std::vector<Vec4> out;
  for (bool flash : flashes)
    for (float g : glitters) {
      const V3 b = flash ? HueRGB(hb + 0.5f, 0.9f) : bg;
      // The tint brightness is 0.35 + 0.9 x luma, pulled toward the source by Keep. Glitter then
      // moves it toward white by g x L, so dark pixels barely sparkle.
      V3 pc = Mix(HueRGB(hb, 0.85f) * (0.35f + 0.9f * L), s, f.Get("Keep"));
      pc = Mix(pc, Splat(1.0f), g * L);
      const V3 col = Mix(b, pc, m);
      // With Background 1 the result is opaque even where m is 0.
      const float alpha = std::max(m, f.Get("Background"));
      // finish, with Volume_3D 0 or a flat field
      const float mx = f.Get("Mix");
      // Mix blends the input with the clamped look. Channels are then premultiplied and clamped,
      // and colour is capped at alpha.
      const V3 c = Mix(s, Clamp01(col), mx);
      const float aa = Mix(a, Clamp01(alpha), mx);
      Vec4 r{Clamp01(c.x * aa), Clamp01(c.y * aa), Clamp01(c.z * aa), Clamp01(aa)};
      for (int k = 0; k < 3; ++k) r[k] = std::min(r[k], r[3]);
      out.push_back(r);
    }
  return out;
}

class VantrelTextTest : public ::testing::Test {
 protected:
  // SetUp makes the context current and gets the cached Vantrel program. It also makes two 16 x 9
  // textures: a flat mask field of (1, 1, 1, 0.5) and an all-zero physics field.
  void SetUp() override {
    const std::string err = UseContext();
    ASSERT_TRUE(err.empty()) << err;
    std::string log;
    program_ = CachedEffectProgram(ParamUniformLines(), qel::embedded::vantrel, {true, true}, &log);
    ASSERT_NE(program_, nullptr) << log;
    // A flat, solid mask field and a body at rest.
    field_ = Texture::Solid(16, 9, {1, 1, 1, 0.5f}, GL_RGBA16F);
    phys_ = Texture::Solid(16, 9, {0, 0, 0, 0}, GL_RGBA16F);
  }
  void TearDown() override {
    // Both textures are replaced with empty ones before the context is left.
    field_ = Texture();
    phys_ = Texture();
    LeaveContext();
  }

  // The uniforms are the frame's parameters plus time, beatClock and fxInertiaPre 0. maxUV is
  // 32/40 = 0.8 and 18/24 = 0.75, limiting sampling to the picture. Draws 32 x 18 with the input,
  // the field (fieldTex if given, else the flat field_) and the physics field.
  Image Render(const Frame& f, const Picture& pic, GLuint fieldTex = 0) {
    Texture input = pic.Upload();
    Uniforms u;
    u.floats = f.params;
    u.floats["time"] = f.time;
    u.floats["beatClock"] = f.beatClock;
    u.floats["fxInertiaPre"] = 0.0f;
    u.vec2s["maxUV"] = {float(kW) / kHwW, float(kH) / kHwH};
    u.vec2s["fieldTexel"] = {1.0f / 480.0f, 1.0f / 270.0f};
    return Draw(*program_, kW, kH, u,
                {{kUnitInput, input.id()},
                 {kUnitMaskField, fieldTex ? fieldTex : field_.id()},
                 {kUnitPhysField, phys_.id()}});
  }

  // Every pixel against the reference; returns the number of mismatches.
  int CompareAll(const Image& img, const Frame& f, const Picture& pic, float tol) {
    int bad = 0;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        const Vec4 got = img.At(x, y);
        bool any = false;
        const std::vector<Vec4> wants = VantrelRef(f, pic, x, y);
        for (const Vec4& w : wants) {
          bool ok = true;
          for (int k = 0; k < 4; ++k) ok = ok && std::fabs(got[k] - w[k]) <= tol;
          any = any || ok;
        }
        if (!any && ++bad <= 5)
          ADD_FAILURE() << "pixel " << x << "," << y << " got (" << got[0] << ", " << got[1] << ", " << got[2]
                        << ", " << got[3] << ") want (" << wants[0][0] << ", " << wants[0][1] << ", "
                        << wants[0][2] << ", " << wants[0][3] << ")";
      }
    return bad;
  }

  const Program* program_ = nullptr;
  Texture field_;
  Texture phys_;
};

// The embedded text must have exactly one main, no bodyVel or inertia names, and its helper
// banners ordered open, close, main. Composing it must turn on generic inertia and start the text
// with the three defines.
TEST(VantrelText, FollowsTheEffectTextConventions) {
  const std::string_view t = qel::embedded::vantrel;
  size_t count = 0;
  for (size_t p = t.find("void main()"); p != std::string_view::npos; p = t.find("void main()", p + 1)) ++count;
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(t.find("bodyVel"), std::string_view::npos);
  EXPECT_EQ(t.find("inertia"), std::string_view::npos);
  const size_t open = t.find("KELD helpers\n");
  const size_t close = t.find("end KELD helpers\n");
  const size_t main = t.find("void main()");
  ASSERT_NE(open, std::string_view::npos);
  ASSERT_NE(close, std::string_view::npos);
  EXPECT_LT(open, close);
  EXPECT_LT(close, main);
  // The framework switches all three wrapper sections on for it.
  const qel::ComposedShaders c = qel::ComposeMainSource(t, {true, true});
  EXPECT_TRUE(c.genericInertia);
  EXPECT_EQ(c.mainSource.rfind("#define FX_GENERIC_INERTIA 1\n#define FX_MAKE_3D 1\n#define FX_MOTION_REVEAL 1\n", 0),
            0u);
}

TEST(VantrelText, ComposedProgramPassesTheReferenceValidator) {
  std::string out;
  EXPECT_TRUE(ValidateFragment(VantrelMainText(), &out)) << out;
}

TEST_F(VantrelTextTest, ComposedProgramLinksWithTheEffectVertexShader) {
  std::string log;
  Program p = Program::Build(EffectVertexText(), VantrelMainText(), &log);
  EXPECT_TRUE(p.ok()) << log;
}

TEST_F(VantrelTextTest, PersonHueStepsWithTheBars) {
  const Picture grey = Solid({0.5f, 0.5f, 0.5f}, 1.0f);
  struct Row {
    float cycle, hue, beat, wantHue;
  };
  for (const Row& row : {Row{1.0f, 0.7f, 3.0f, 0.39f}, Row{1.0f, 0.7f, 3.95f, 0.39f}, Row{0.0f, 0.7f, 5.5f, 0.7f},
                         Row{3.0f, 0.2f, 1.0f, 0.89f}, Row{2.0f, 0.5f, 2.0f, 0.42f}, Row{1.0f, 0.7f, 0.5f, 0.7f}}) {
    SCOPED_TRACE("Cycle " + std::to_string(row.cycle) + " Hue " + std::to_string(row.hue) + " beatClock " +
                 std::to_string(row.beat));
    Frame f = Defaults();
    f.params["Cycle"] = row.cycle;
    f.params["Hue"] = row.hue;
    // Keep, Glitter and Lines are off, and the default Scope is Full Frame, so every pixel is just
    // the stepped hue.
    f.params["Keep"] = 0.0f;
    f.params["Glitter"] = 0.0f;
    f.params["Lines"] = 0.0f;
    f.beatClock = row.beat;
    const Image img = Render(f, grey);
    // grey 0.5 has luma 0.5: one hue at saturation 0.85, brightness 0.35 + 0.45
    const V3 want = HueRGB(row.wantHue, 0.85f) * 0.8f;
    for (auto [x, y] : {std::pair{0, 0}, std::pair{13, 7}, std::pair{31, 17}})
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(img.At(x, y)[k], (&want.x)[k], 1e-3f) << "pixel " << x << "," << y;
    EXPECT_EQ(CompareAll(img, f, grey, 1e-3f), 0);
  }
}

// With Mix 0 the output equals the premultiplied input to 1e-5, even with Volume_3D and Background
// switched on.
TEST_F(VantrelTextTest, MixZeroGivesTheInputPicture) {
  const Picture pic = Patterned();
  Frame f = Defaults();
  f.params["Mix"] = 0.0f;
  f.params["Volume_3D"] = 1.0f;
  f.params["Background"] = 1.0f;
  const Image img = Render(f, pic);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const V3 c = pic.Colour(x, y);
      const float a = pic.Alpha(x, y);
      const Vec4 got = img.At(x, y);
      const Vec4 want{c.x * a, c.y * a, c.z * a, a};
      for (int k = 0; k < 4; ++k) ASSERT_NEAR(got[k], want[k], 1e-5f) << "pixel " << x << "," << y;
    }
}

// Columns 0 to 7 have alpha 0, so m is 0 there. With Background 0 the output alpha is 0, and
// premultiplying zeroes every channel exactly.
TEST_F(VantrelTextTest, PersonScopeWithoutBackgroundIsTransparentOutside) {
  const Picture pic = Patterned();
  Frame f = Defaults();
  f.params["Scope"] = 1.0f;        // "Person"
  f.params["Mask_Source"] = 0.0f;  // "Alpha (Mattix)"
  f.params["Background"] = 0.0f;
  f.params["Glitter"] = 1.0f;
  const Image img = Render(f, pic);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < 8; ++x) {
      const Vec4 got = img.At(x, y);
      for (int k = 0; k < 4; ++k) ASSERT_EQ(got[k], 0.0f) << "pixel " << x << "," << y;
    }
  EXPECT_EQ(CompareAll(img, f, pic, 2e-3f), 0);
}

// Column 3 is transparent in the picture, so it shows pure background. The loop tries three Lines
// values at four times. beatClock 2.5 with Cycle 1 gives a hue offset of 2 x 0.23.
TEST_F(VantrelTextTest, BackgroundScanlinesAndFlashingRows) {
  const Picture pic = Patterned();
  int flashed = 0;
  for (float lines : {0.0f, 0.6f, 1.0f})
    for (float t : {0.1f, 0.9f, 2.45f, 7.3f}) {
      SCOPED_TRACE("Lines " + std::to_string(lines) + " time " + std::to_string(t));
      Frame f = Defaults();
      f.params["Scope"] = 1.0f;
      f.params["Background"] = 1.0f;
      f.params["Lines"] = lines;
      f.params["Cycle"] = 1.0f;
      f.beatClock = 2.5f;
      f.time = t;
      const Image img = Render(f, pic);
      // outside the person the background is opaque
      for (int y = 0; y < kH; ++y) ASSERT_NEAR(img.At(3, y)[3], 1.0f, 1e-6f);
      EXPECT_EQ(CompareAll(img, f, pic, 2e-3f), 0);
      // rows in the complement of the person's hue
      const V3 flash = HueRGB(0.7f + 2.0f * 0.23f + 0.5f, 0.9f);
      for (int y = 0; y < kH; ++y) {
        const Vec4 c = img.At(3, y);
        const bool isFlash = std::fabs(c[0] - flash.x) + std::fabs(c[1] - flash.y) + std::fabs(c[2] - flash.z) < 3e-3f;
        if (lines == 0.0f) {
          EXPECT_FALSE(isFlash) << "row " << y;
        }
        flashed += isFlash;
      }
    }
  EXPECT_GT(flashed, 0) << "the chosen times show at least one flashing row";
}

// A white picture has luma 1, so a glitter draw turns the pixel fully white. The check reads
// channels 0 and 2 of the top-left pixel of each 2 x 2 cell.
TEST_F(VantrelTextTest, GlitterLightsTwoByTwoCellsOnBrightParts) {
  const Picture white = Solid({1, 1, 1}, 1.0f);
  int lit = 0;
  for (float glitter : {0.0f, 1.0f}) {
    SCOPED_TRACE("Glitter " + std::to_string(glitter));
    Frame f = Defaults();
    f.params["Glitter"] = glitter;
    f.params["Keep"] = 0.0f;
    f.time = 3.37f;
    const Image img = Render(f, white);
    EXPECT_EQ(CompareAll(img, f, white, 2e-3f), 0);
    int count = 0;
    for (int y = 0; y < kH; y += 2)
      for (int x = 0; x < kW; x += 2) {
        const bool cell = img.At(x, y)[2] > 0.999f && img.At(x, y)[0] > 0.999f;
        count += cell;
        // a cell lights all four of its pixels
        for (auto [dx, dy] : {std::pair{1, 0}, std::pair{0, 1}, std::pair{1, 1}})
          EXPECT_EQ(img.At(x + dx, y + dy)[0] > 0.999f && img.At(x + dx, y + dy)[2] > 0.999f, cell);
      }
    if (glitter == 0.0f) {
      EXPECT_EQ(count, 0) << "Glitter 0 never lights a cell";
    } else {
      lit = count;
    }
  }
  // about 12% of the 144 cells
  EXPECT_GT(lit, 3);
  EXPECT_LT(lit, 40);
}

// With Keep 1 the look returns the source colour. Columns from 12 on are fully covered, so the
// output is that colour at alpha 1, sampled every fifth row and every third column.
TEST_F(VantrelTextTest, KeepShowsThePersonsOwnColours) {
  const Picture pic = Patterned();
  Frame f = Defaults();
  f.params["Keep"] = 1.0f;
  f.params["Glitter"] = 0.0f;
  f.params["Scope"] = 1.0f;
  const Image img = Render(f, pic);
  for (int y = 0; y < kH; y += 5)
    for (int x = 12; x < kW; x += 3) {
      const V3 c = pic.Colour(x, y);
      const Vec4 got = img.At(x, y);
      EXPECT_NEAR(got[0], c.x, 1e-4f);
      EXPECT_NEAR(got[1], c.y, 1e-4f);
      EXPECT_NEAR(got[2], std::min(c.z, 1.0f), 1e-4f);
      EXPECT_NEAR(got[3], 1.0f, 1e-6f);
    }
  EXPECT_EQ(CompareAll(img, f, pic, 2e-3f), 0);
}

// The default Scope, Full Frame, makes m 1 everywhere, so even transparent input columns come out
// opaque.
TEST_F(VantrelTextTest, DefaultsRecolourTheWholeFrame) {
  const Picture pic = Patterned();
  Frame f = Defaults();
  f.beatClock = 6.3f;
  const Image img = Render(f, pic);
  // "Full Frame": opaque everywhere, also where the input is transparent
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) ASSERT_NEAR(img.At(x, y)[3], 1.0f, 1e-6f) << x << "," << y;
  EXPECT_EQ(CompareAll(img, f, pic, 2e-3f), 0);
}

// The sloped field ramps channel 1 over x, channel 2 over y and channel 3 over x. Four renders
// compare Volume_3D 0 against 1, on the flat field and on the slopes.
TEST_F(VantrelTextTest, VolumeShadingNeedsTheField) {
  const Picture pic = Patterned();
  // A mask field with slopes: a ramp in x and y.
  std::vector<float> px;
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 16; ++x) px.insert(px.end(), {1.0f, x / 15.0f, y / 8.0f, 0.3f + 0.04f * x});
  Texture slopes = Texture::Make(16, 9, px, GL_RGBA16F);
  Frame f = Defaults();
  f.params["Glitter"] = 0.0f;
  f.params["Lines"] = 0.0f;
  const Image flat0 = Render(f, pic);
  const Image sloped0 = Render(f, pic, slopes.id());
  f.params["Volume_3D"] = 1.0f;
  const Image flat1 = Render(f, pic);
  const Image sloped1 = Render(f, pic, slopes.id());
  float diff00 = 0.0f, diffFlat = 0.0f, diffSloped = 0.0f;
  for (size_t i = 0; i < flat0.px.size(); ++i) {
    diff00 = std::max(diff00, std::fabs(flat0.px[i] - sloped0.px[i]));
    diffFlat = std::max(diffFlat, std::fabs(flat0.px[i] - flat1.px[i]));
    diffSloped = std::max(diffSloped, std::fabs(sloped0.px[i] - sloped1.px[i]));
  }
  EXPECT_EQ(diff00, 0.0f) << "Volume_3D 0 does not read the field";
  EXPECT_LT(diffFlat, 1e-5f) << "a flat field shades nothing";
  EXPECT_GT(diffSloped, 0.02f) << "slopes shade the colour";
}

// ---------------------------------------------------------------- the helper block

// The effect's helper block (everything up to its closing banner) with a probe
// main that evaluates one helper per pixel of a row.
std::string HelperProbeText(const std::vector<std::string>& statements, bool everyPixel = false) {
  const std::string_view t = qel::embedded::vantrel;
  const std::string_view endBanner = "end KELD helpers\n";
  const size_t end = t.find(endBanner);
  std::string text(t.substr(0, end == std::string_view::npos ? 0 : end + endBanner.size()));
  text += "uniform vec4 probeIn[16];\nvoid main()\n{\n    int i = int( gl_FragCoord.x );\n"
          "    vec4 q = probeIn[ i ];\n    vec4 r = vec4( -7.0 );\n";
  for (size_t k = 0; k < statements.size(); ++k)
    text += everyPixel ? "    " + statements[k] + "\n"
                       : std::string(k ? "    else if" : "    if") + " ( i == " + std::to_string(k) + " ) { " +
                             statements[k] + " }\n";
  text += "    fragColor = r;\n}\n";
  return text;
}

// The columns split the input's luma into 0.2 and 0.8, giving a sharp vertical edge that the edge,
// blur and sample probes read.
TEST_F(VantrelTextTest, HelperBlockFunctions) {
  // 8 x 8 input: luma 0.2 in columns 0..3, 0.8 in columns 4..7.
  std::vector<float> px;
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      const float v = x < 4 ? 0.2f : 0.8f;
      px.insert(px.end(), {v, v, v, 1.0f});
    }
  Texture input = Texture::Make(8, 8, px, GL_RGBA32F, GL_NEAREST);
  struct Probe {
    std::string glsl;
    Vec4 q;
    Vec4 want;
    float tol;
  };
  const V3 hsv = {0.3f, 0.6f, 0.9f};
  const V3 rgb = Hsv2Rgb(hsv);
  // cellular noise: the two smallest distances to the nine feature points
  const V2 cq{3.3f, -1.7f};
  // The CPU side takes the distance from cq to the feature point of each of the nine cells around
  // floor(cq) = (3, -2). After sorting, ds[0] and ds[1] are what vor must return.
  std::vector<float> ds;
  for (int j = -1; j <= 1; ++j)
    for (int i = -1; i <= 1; ++i) {
      const V2 id{std::floor(cq.x) + i, std::floor(cq.y) + j};
      const V2 fp = id + Hash22(id);
      ds.push_back(std::hypot(cq.x - fp.x, cq.y - fp.y));
    }
  std::sort(ds.begin(), ds.end());
  const float t = 2.75f;
  // Worked expectations: pure red gives hsv (0, 1, 1) and black gives zeros. hueRGB at 2.25 equals
  // HueRGB at 0.25. tick(4) = 11 and tick(0.5) = 1, with zero tolerance. edgeMag is 2.4 next to
  // the edge and 0 in the flat column 1. blurR in column 1 stays 0.2, and S and LU in column 5
  // read 0.8.
  const std::vector<Probe> probes = {
      {"r = vec4( hsv2rgb( q.xyz ), 0.0 );", {hsv.x, hsv.y, hsv.z, 0}, {rgb.x, rgb.y, rgb.z, 0}, 1e-5f},
      {"r = vec4( rgb2hsv( hsv2rgb( q.xyz ) ), 0.0 );", {hsv.x, hsv.y, hsv.z, 0}, {hsv.x, hsv.y, hsv.z, 0}, 1e-5f},
      {"r = vec4( rgb2hsv( q.xyz ), 0.0 );", {1, 0, 0, 0}, {0, 1, 1, 0}, 1e-6f},
      {"r = vec4( rgb2hsv( q.xyz ), 0.0 );", {0, 0, 0, 0}, {0, 0, 0, 0}, 1e-6f},
      {"r = vec4( hueRGB( q.x, q.y ), 0.0 );", {2.25f, 0.5f, 0, 0},
       {HueRGB(0.25f, 0.5f).x, HueRGB(0.25f, 0.5f).y, HueRGB(0.25f, 0.5f).z, 0}, 1e-5f},
      {"r = vec4( contrastF( q.x, q.y ), contrastF( q.z, q.w ), 0.0, 0.0 );", {0.6f, 0.25f, 0.75f, 0.5f},
       {0.65f, 1.0f, 0, 0}, 1e-6f},
      {"r = vec4( tick( q.x ), tick( q.y ), 0.0, 0.0 );", {4.0f, 0.5f, 0, 0}, {11.0f, 1.0f, 0, 0}, 0.0f},
      // a vertical edge between columns 3 and 4: gx = 4 x 0.8 - 4 x 0.2
      {"r = vec4( edgeMag( q.xy, 1.0 ), edgeMag( q.zw, 1.0 ), 0.0, 0.0 );", {3.5f / 8, 4.5f / 8, 1.5f / 8, 4.5f / 8},
       {2.4f, 0.0f, 0, 0}, 1e-5f},
      {"r = vec4( blurR( q.xy, 1.0 ), 0.0 );", {1.5f / 8, 4.5f / 8, 0, 0}, {0.2f, 0.2f, 0.2f, 0}, 1e-5f},
      {"r = vec4( vor( q.xy ), grain( 0.0 ), 0.0 );", {cq.x, cq.y, 0, 0}, {ds[0], ds[1], 0, 0}, 4e-3f},
      {"r = vec4( S( q.xy ), LU( q.xy ) );", {5.5f / 8, 0.5f, 0, 0}, {0.8f, 0.8f, 0.8f, 0.8f}, 1e-6f},
  };
  std::vector<std::string> statements;
  std::vector<Vec4> in;
  for (const Probe& p : probes) {
    statements.push_back(p.glsl);
    in.push_back(p.q);
  }
  std::string log;
  const Program* prog = CachedEffectProgram(ParamUniformLines(), HelperProbeText(statements), {true, true}, &log);
  ASSERT_NE(prog, nullptr) << log;
  Uniforms u;
  u.floats["time"] = t;
  u.vec4Arrays["probeIn"] = in;
  // The helpers read pixels of an 8 x 8 picture: the target's "resolution".
  u.vec2s["resolution"] = {8, 8};
  // The target is probes.size() pixels wide and one high, so pixel k runs probe k with probeIn[k].
  const Image img = Draw(*prog, static_cast<int>(probes.size()), 1, u, {{kUnitInput, input.id()}});
  for (size_t k = 0; k < probes.size(); ++k)
    for (int c = 0; c < 4; ++c)
      EXPECT_NEAR(img.At(static_cast<int>(k), 0)[c], probes[k].want[c], probes[k].tol)
          << probes[k].glsl << " component " << c;

  // Film grain stays within half its amount either side of 0 and differs per pixel.
  const Program* g =
      CachedEffectProgram(ParamUniformLines(), HelperProbeText({"r = vec4( grain( 0.2 ) );"}, true), {true, true}, &log);
  ASSERT_NE(g, nullptr) << log;
  const Image gi = Draw(*g, 16, 4, u);
  float lo = 1, hi = -1;
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 16; ++x) {
      lo = std::min(lo, gi.At(x, y)[0]);
      hi = std::max(hi, gi.At(x, y)[0]);
    }
  EXPECT_GE(lo, -0.1f);
  EXPECT_LE(hi, 0.1f);
  EXPECT_GT(hi - lo, 0.05f);
}

}  // namespace
