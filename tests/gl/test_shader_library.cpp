// The shader library drawn on the headless context: each function is evaluated
// by a small effect text composed exactly as the framework composes effects
// (safe-math rewrite included), and chosen texels are compared with the
// library's formulas computed on the CPU.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "gl/shader_probe.h"
#include "gl/shader_probe_ref.h"

namespace {

using namespace shader_probe;
using namespace shader_probe::ref;

// The common parameters the library and the full wrapper read.
constexpr char kLibParams[] =
    "uniform float Scope;\nuniform float Mask_Source;\nuniform float Luma_Key;\nuniform float Inertia;\n"
    "uniform float Studio_3D;\nuniform float Motion_Mode;\nuniform float Motion;\n";
// The two flags are the same pair the last test passes as {make3D, reveal}, so this wrapper
// composes both the studio 3D look and the motion reveal; that is why kLibParams declares
// Studio_3D, Motion_Mode and Motion.
constexpr qel::ComposeOptions kFullWrapper{true, true};

// Size of every field texture RampField builds; RampField::At, Vol3DRef, Make3DRef, RimTubeRef and
// FieldUniforms all derive texel steps from these two numbers, so the CPU references and the GPU
// reads stay in step only while they change together.
constexpr int kFieldW = 64;
constexpr int kFieldH = 16;

// One case of a row probe: GLSL statements that assign vec4 r, read as pixel i
// of an N x 1 target, with q = probeIn[i].
struct Case {
  // Statement run only at pixel i (see RowProbeText); it must assign r, or the pixel keeps -7.
  std::string glsl;
  // Uploaded as probeIn[i], the q the statement reads.
  Vec4 q;
  Vec4 want;
  // Relative tolerance: ExpectNear4 multiplies it by max(1, |want|) per component.
  float tol = 1e-5f;
};

// With one statement and everyPixel, every pixel runs it.
std::string RowProbeText(const std::vector<std::string>& statements, bool everyPixel = false) {
  // The probe reads probeIn[64], so one draw holds at most 64 cases. int( gl_FragCoord.x ) turns
  // pixel centre i + 0.5 into i. i_uv and maxUV come from the composed wrapper. r starts at -7, so
  // a pixel that no branch writes shows a value no case expects.
  std::string t =
      "uniform vec4 probeIn[64];\n"
      "uniform vec4 probeK;\n"
      "void main()\n{\n"
      "    int i = int( gl_FragCoord.x );\n"
      "    vec4 q = probeIn[ i ];\n"
      "    vec2 uv = i_uv / maxUV;\n"
      "    vec4 r = vec4( -7.0 );\n";
  // In everyPixel mode each statement runs unguarded at every pixel; otherwise statement k is
  // guarded by i == k, e.g. two statements give "if ( i == 0 ) { … } else if ( i == 1 ) { … }".
  for (size_t k = 0; k < statements.size(); ++k) {
    if (everyPixel) {
      t += "    " + statements[k] + "\n";
      continue;
    }
    t += (k == 0 ? "    if" : "    else if");
    t += " ( i == " + std::to_string(k) + " ) { " + statements[k] + " }\n";
  }
  t += "    fragColor = r;\n}\n";
  return t;
}

std::string Describe(const Vec4& v) {
  std::string s = "(";
  for (int k = 0; k < 4; ++k) s += std::to_string(v[k]) + (k < 3 ? ", " : ")");
  return s;
}

// Components that are NaN on both sides count as equal. Scaling keeps large values from failing on
// rounding, e.g. want 3.0 at tol 1e-5 allows 3e-5, while want 0.2 still allows 1e-5.
void ExpectNear4(const Vec4& got, const Vec4& want, float tol, const std::string& what) {
  for (int k = 0; k < 4; ++k) {
    const bool bothNan = std::isnan(got[k]) && std::isnan(want[k]);
    if (bothNan) continue;
    const float scale = std::max(1.0f, std::fabs(want[k]));
    EXPECT_NEAR(got[k], want[k], tol * scale)
        << what << " component " << k << ": got " << Describe(got) << " want " << Describe(want);
  }
}

// Distance of two values in 0..1 taken around the circle (a hash near 1 and
// one near 0 are neighbours once rounding differs in the last bits).
float WrapDistance(float a, float b) {
  // E.g. 0.999 against 0.001: d = 0.998, and the result is 1 - 0.998 = 0.002.
  const float d = std::fabs(a - b);
  return std::min(d, 1.0f - d);
}

// Every test runs on the headless context that UseContext makes current; it returns an empty
// string on success, otherwise the error text.
class ShaderLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string err = UseContext();
    ASSERT_TRUE(err.empty()) << err;
  }
  void TearDown() override { LeaveContext(); }

  // Composes params and the effect text with the wrapper options and takes the program from the
  // cache. A null result fails the current test with the compile log, and callers return early or
  // assert on it.
  const Program* Build(const std::string& effectText, const char* params = kLibParams,
                       qel::ComposeOptions options = kFullWrapper) {
    std::string log;
    const Program* p = CachedEffectProgram(params, effectText, options, &log);
    EXPECT_NE(p, nullptr) << log;
    return p;
  }

  // Evaluates every case in one program and checks it.
  void RunCases(const std::vector<Case>& cases, Uniforms u = {},
                const std::vector<std::pair<GLuint, GLuint>>& textures = {}) {
    // All cases share one program and one draw: case k is pixel k, and probeIn overwrites whatever
    // array of that name u carried.
    std::vector<std::string> statements;
    std::vector<Vec4> inputs;
    for (const Case& c : cases) {
      statements.push_back(c.glsl);
      inputs.push_back(c.q);
    }
    const Program* p = Build(RowProbeText(statements));
    if (!p) return;
    u.vec4Arrays["probeIn"] = inputs;
    // A 1-pixel-high row as wide as the case list; each pixel is checked with its own tolerance
    // and labelled with its GLSL.
    const Image img = Draw(*p, static_cast<int>(cases.size()), 1, u, textures);
    for (size_t k = 0; k < cases.size(); ++k)
      ExpectNear4(img.At(static_cast<int>(k), 0), cases[k].want, cases[k].tol, cases[k].glsl);
  }

  // Evaluates one expression per input (pixel i sees q = inputs[i]).
  Image Row(const std::string& statement, const std::vector<Vec4>& inputs, Uniforms u = {},
            const std::vector<std::pair<GLuint, GLuint>>& textures = {}) {
    // One statement for all pixels, so the caller compares the row itself. A failed build returns
    // an empty Image, which the callers' width asserts catch.
    const Program* p = Build(RowProbeText({statement}, true));
    if (!p) return {};
    u.vec4Arrays["probeIn"] = inputs;
    return Draw(*p, static_cast<int>(inputs.size()), 1, u, textures);
  }
};

// ---------------------------------------------------------------- safe math

TEST_F(ShaderLibraryTest, GuardedMathAtItsEdges) {
  const float kNan = std::numeric_limits<float>::quiet_NaN();
  (void)kNan;
  // Adding q.x (0 at run time) to an argument makes it a uniform value rather than a constant.
  // Worked rows: smoothstep( 0, 1, 0.25 ) = 0.0625 · 2.5 = 0.15625; reversed edges give t = 0.75
  // and 0.5625 · 1.5 = 0.84375. The log and log2 of 0 expected here are ln and log2 of 1e-30, i.e.
  // a zero argument behaves as 1e-30. Normalizing a zero vector, pow of a negative base, sqrt of a
  // negative and atan( 0, 0 ) are all expected to give 0.
  RunCases({
      // equal edges: a hard step at a; b < a: a falling edge
      {"r = vec4( smoothstep( q.x, q.x, q.x ), smoothstep( q.x, q.x, q.y ), smoothstep( 0.0, 1.0, q.z ),"
       " smoothstep( 1.0, 0.0, q.z ) );",
       {0.5f, 0.4f, 0.25f, 0}, {1, 0, 0.15625f, 0.84375f}},
      // scalar edges over a vector
      {"r = vec4( smoothstep( q.x, q.y, vec3( q.z, q.w, 0.5 ) ), smoothstep( q.x, q.x, vec2( q.x ) ).y );",
       {0.2f, 0.4f, 0.3f, 0.1f}, {0.5f, 0, 1, 1}},
      // vector edges, component by component, equal edges included
      {"r = vec4( smoothstep( vec2( q.x, 0.0 ), vec2( q.x, 1.0 ), vec2( q.y, 0.5 ) ),"
       " smoothstep( vec2( 0.3 ), vec2( 0.3 ), vec2( 0.29, 0.3 ) ) );",
       {0.7f, 0.7f, 0, 0}, {1, 0.5f, 0, 1}},
      {"r = smoothstep( vec4( 0.0 ), vec4( 1.0, 1.0, 0.0, 2.0 ), vec4( 0.5, 2.0, q.x, 1.0 ) );",
       {0, 0, 0, 0}, {0.5f, 1, 1, 0.5f}},
      {"r = vec4( smoothstep( vec3( 0.0 ), vec3( 2.0 ), vec3( 1.0, -1.0, q.x ) ), 0.0 );",
       {3, 0, 0, 0}, {0.5f, 0, 1, 0}},
      // zero-length vectors
      {"r = vec4( normalize( vec3( q.x ) ), 0.0 );", {0, 0, 0, 0}, {0, 0, 1, 0}},
      {"r = vec4( normalize( vec2( q.x ) ), normalize( vec2( 3.0, 4.0 + q.x ) ) );", {0, 0, 0, 0},
       {0, 0, 0.6f, 0.8f}},
      {"r = normalize( vec4( q.x ) ) + normalize( vec4( 0.0, 0.0, 0.0, 2.0 + q.x ) );", {0, 0, 0, 0},
       {0, 0, 0, 1}},
      {"r = vec4( normalize( vec3( 0.0, 3.0, 4.0 + q.x ) ), 0.0 );", {0, 0, 0, 0}, {0, 0.6f, 0.8f, 0}},
      // atan away from ( 0, 0 )
      {"r = vec4( atan( q.x, q.x ), atan( 1.0, -1.0 + q.x ), atan( q.y ), atan( -2.0, q.x ) );",
       {0, 1, 0, 0}, {0, 2.3561945f, 0.7853982f, -1.5707964f}},
      // pow, sqrt, log, log2 away from their undefined arguments
      {"r = vec4( pow( q.x - 2.0, 2.0 ), sqrt( q.x - 1.0 ), pow( 4.0 + q.x, 0.5 ), sqrt( 9.0 + q.x ) );",
       {0, 0, 0, 0}, {0, 0, 2, 3}},
      {"r = vec4( pow( vec3( -1.0, q.x, 2.0 ), vec3( 2.0 ) ), sqrt( vec2( -4.0, 16.0 ) ).y );", {0, 0, 0, 0},
       {0, 0, 4, 4}},
      {"r = vec4( pow( vec2( -1.0, 3.0 ), vec2( 2.0 ) ), sqrt( vec3( -1.0, 4.0, 0.0 ) ).y, "
       "pow( vec4( q.x, 1.0, 2.0, 3.0 ), vec4( 1.0 ) ).w );",
       {0, 0, 0, 0}, {0, 9, 2, 3}},
      {"r = vec4( log( q.x ), log2( q.x ), log2( 8.0 + q.x ), log( exp( 1.5 ) + q.x ) );", {0, 0, 0, 0},
       {-69.07755f, -99.65784f, 3, 1.5f}, 1e-4f},
      {"r = vec4( log2( vec3( q.x, 1.0, 4.0 ) ), log( vec3( 1.0, q.x, 1.0 ) ).y );", {0, 0, 0, 0},
       {-99.65784f, 0, 2, -69.07755f}, 1e-4f},
  });
}

// ---------------------------------------------------------------- hashes and noises

TEST_F(ShaderLibraryTest, HashesMatchTheirDefinitions) {
  // 48 points of three kinds by k % 3: integers k·7 − 100 (k = 0 gives −100), multiples of 3.37,
  // and half-integers k·41 + 0.5; y alternates between k·13 − 300 and k·1.91 + 0.25.
  std::vector<Vec4> in;
  for (int k = 0; k < 48; ++k) {
    // integers, fractions, negatives and pixel-sized values
    const float x = (k % 3 == 0) ? float(k * 7 - 100) : (k % 3 == 1) ? float(k) * 3.37f : float(k * 41) + 0.5f;
    const float y = (k % 2 == 0) ? float(k * 13) - 300.0f : float(k) * 1.91f + 0.25f;
    in.push_back({x, y, 0, 0});
  }
  // Two rows carry the eight hash outputs per point: hash11, hash21 and hash22 in the first,
  // hash32 and hash11 of y in the second.
  const Image a = Row("r = vec4( hash11( q.x ), hash21( q.xy ), hash22( q.xy ) );", in);
  const Image b = Row("r = vec4( hash32( q.xy ), hash11( q.y ) );", in);
  ASSERT_EQ(a.w, 48);
  ASSERT_EQ(b.w, 48);
  // The GPU may fuse multiply-adds; a hash magnifies that into its last bits.
  constexpr float kTol = 4e-3f;
  // Each output must lie in [0, 1) and sit within kTol of the CPU hash measured around the circle.
  for (int k = 0; k < 48; ++k) {
    const V2 p{in[k][0], in[k][1]};
    const Vec4 ga = a.At(k, 0), gb = b.At(k, 0);
    const V2 h22 = Hash22(p);
    const V3 h32 = Hash32(p);
    const float want[8] = {Hash11(p.x), Hash21(p), h22.x, h22.y, h32.x, h32.y, h32.z, Hash11(p.y)};
    const float got[8] = {ga[0], ga[1], ga[2], ga[3], gb[0], gb[1], gb[2], gb[3]};
    for (int c = 0; c < 8; ++c) {
      EXPECT_GE(got[c], 0.0f);
      EXPECT_LT(got[c], 1.0f);
      EXPECT_LT(WrapDistance(got[c], want[c]), kTol) << "value " << c << " at (" << p.x << ", " << p.y << ")";
    }
  }
}

// The inputs are all integer points, so each pixel sits on a lattice corner and vnoise must return
// that corner's hash21. At the +0.5 offset every interpolation weight is 0.5, so the value is the
// plain mean of the cell's four corner hashes.
TEST_F(ShaderLibraryTest, ValueNoiseInterpolatesTheLatticeHashes) {
  std::vector<Vec4> in;
  for (int k = 0; k < 16; ++k) in.push_back({float(k * 3 - 20), float(k * 5 - 7), 0, 0});
  const Image img = Row(
      "r = vec4( vnoise( q.xy ), hash21( q.xy ), vnoise( q.xy + 0.5 ),"
            " 0.25 * ( hash21( q.xy ) + hash21( q.xy + vec2( 1.0, 0.0 ) ) + hash21( q.xy + vec2( 0.0, 1.0 ) )"
            " + hash21( q.xy + 1.0 ) ) );",
      in);
  ASSERT_EQ(img.w, 16);
  for (int k = 0; k < 16; ++k) {
    const Vec4 g = img.At(k, 0);
    EXPECT_NEAR(g[0], g[1], 1e-6f) << "a lattice point gives its own hash";
    EXPECT_NEAR(g[2], g[3], 1e-5f) << "the cell centre gives the mean of its four corners";
  }
}

// snoise and fbm3 are held to 2e-3 of the CPU versions; fbm2 gets 5e-3. The origin column is
// constant along the row.
TEST_F(ShaderLibraryTest, SimplexNoiseAndFbmMatchTheirDefinitions) {
  std::vector<Vec4> in;
  for (int k = 0; k < 40; ++k)
    in.push_back({std::sin(float(k) * 1.7f) * 9.0f + float(k) * 0.31f, std::cos(float(k) * 0.9f) * 7.0f - 2.0f,
                  float(k) * 0.53f - 6.0f, 0});
  const Image img = Row("r = vec4( snoise( q.xyz ), fbm3( q.xyz ), fbm2( q.xy ), snoise( vec3( 0.0 ) ) );", in);
  ASSERT_EQ(img.w, 40);
  for (int k = 0; k < 40; ++k) {
    const V3 p{in[k][0], in[k][1], in[k][2]};
    const Vec4 g = img.At(k, 0);
    EXPECT_NEAR(g[0], Snoise(p), 2e-3f) << "snoise at point " << k;
    EXPECT_NEAR(g[1], Fbm3(p), 2e-3f) << "fbm3 at point " << k;
    EXPECT_NEAR(g[2], Fbm2({p.x, p.y}), 5e-3f) << "fbm2 at point " << k;
    EXPECT_NEAR(g[3], Snoise({0, 0, 0}), 1e-5f) << "snoise at the origin";
  }
}

// Each channel samples a noise over a 96 × 48 draw at a different scale and offset; only the
// extremes over all pixels are checked.
TEST_F(ShaderLibraryTest, NoisesStayInTheirRanges) {
  const Program* p = Build(
      "void main() {\n"
      "    vec2 f = gl_FragCoord.xy;\n"
      "    fragColor = vec4( fbm2( f * 0.37 - 9.0 ), fbm2( f * 13.1 + 1000.0 ),"
      " fbm3( vec3( f * 0.21, 1.3 ) ), snoise( vec3( f * 0.33, -2.7 ) ) );\n}\n");
  ASSERT_NE(p, nullptr);
  const Image img = Draw(*p, 96, 48, {});
  float lo[4] = {9, 9, 9, 9}, hi[4] = {-9, -9, -9, -9};
  for (int y = 0; y < img.h; ++y)
    for (int x = 0; x < img.w; ++x) {
      const Vec4 v = img.At(x, y);
      for (int c = 0; c < 4; ++c) {
        lo[c] = std::min(lo[c], v[c]);
        hi[c] = std::max(hi[c], v[c]);
      }
    }
  // Channels 0 and 1 (fbm2) must stay inside 0..1 and spread over more than 0.3.
  for (int c = 0; c < 2; ++c) {
    EXPECT_GE(lo[c], 0.0f) << "fbm2";
    EXPECT_LE(hi[c], 1.0f) << "fbm2";
    EXPECT_GT(hi[c] - lo[c], 0.3f) << "fbm2 varies";
  }
  EXPECT_GE(lo[2], -0.1f) << "fbm3 stays about 0..1";
  EXPECT_LE(hi[2], 1.1f) << "fbm3 stays about 0..1";
  EXPECT_GT(hi[2] - lo[2], 0.3f);
  // snoise must stay within about ±1.05 yet reach beyond ±0.4 both ways.
  EXPECT_GE(lo[3], -1.05f) << "snoise stays about -1..1";
  EXPECT_LE(hi[3], 1.05f) << "snoise stays about -1..1";
  EXPECT_LT(lo[3], -0.4f);
  EXPECT_GT(hi[3], 0.4f);
}

// ---------------------------------------------------------------- coordinates

TEST_F(ShaderLibraryTest, CoordinateHelpersUseTheTargetAspect) {
  struct Res {
    float w, h;
    float aspect, px;
  };
  // Expected aspect is w / h and PX is 1 / h; the middle case has height 0 and expects aspect 64
  // and PX 1, i.e. a zero height is taken as 1.
  for (const Res& res : {Res{160, 90, 160.0f / 90.0f, 1.0f / 90.0f}, Res{64, 0, 64.0f, 1.0f},
                         Res{90, 160, 90.0f / 160.0f, 1.0f / 160.0f}}) {
    SCOPED_TRACE("resolution " + std::to_string(res.w) + " x " + std::to_string(res.h));
    Uniforms u;
    u.vec2s["resolution"] = {res.w, res.h};
    // toP multiplies x by the aspect (0.25 · 160/90 ≈ 0.444 at 160 × 90) and toUV divides it, so
    // toP( toUV( p ) ) gives p back. rot2( 0.5 ) · (2, 1) is checked against (2 cos 0.5 − sin 0.5,
    // 2 sin 0.5 + cos 0.5).
    RunCases(
        {
            {"r = vec4( ASPECT(), PX(), toP( q.xy ) );", {0.25f, 0.75f, 0, 0},
             {res.aspect, res.px, 0.25f * res.aspect, 0.75f}},
            {"r = vec4( toUV( q.xy ), toP( toUV( q.zw ) ) );", {1.0f, 0.5f, 0.3f, 0.9f},
             {1.0f / res.aspect, 0.5f, 0.3f, 0.9f}},
            // counter-clockwise: a quarter turn takes x to y and y to -x
            {"r = vec4( rot2( q.x ) * vec2( 1.0, 0.0 ), rot2( q.x ) * vec2( 0.0, 1.0 ) );",
             {1.5707964f, 0, 0, 0}, {0, 1, -1, 0}},
            {"r = vec4( rot2( q.x ) * vec2( 2.0, 1.0 ), PI, TAU );", {0.5f, 0, 0, 0},
             {2.0f * std::cos(0.5f) - std::sin(0.5f), 2.0f * std::sin(0.5f) + std::cos(0.5f), 3.14159265f,
              6.28318531f}},
        },
        u);
  }
}

// ---------------------------------------------------------------- input and mask

// A host texture larger than the picture: the picture is the lower-left 6 x 3
// texels of an 8 x 4 texture, whose unused texels hold a loud colour.
struct PaddedInput {
  // The picture is kW × kH; the texture is kHwW × kHwH.
  static constexpr int kW = 6, kH = 3, kHwW = 8, kHwH = 4;
  std::vector<float> px;
  PaddedInput() : px(kHwW * kHwH * 4) {
    for (int y = 0; y < kHwH; ++y)
      for (int x = 0; x < kHwW; ++x) {
        float* t = &px[(y * kHwW + x) * 4];
        if (x >= kW || y >= kH) {
          t[0] = 1, t[1] = 0, t[2] = 1, t[3] = 1;  // never to be seen
          continue;
        }
        // Texel (1, 1) is fully transparent and (2, 1) half transparent; every other picture texel
        // is opaque, and colours are stored premultiplied.
        const float a = (x == 1 && y == 1) ? 0.0f : (x == 2 && y == 1) ? 0.5f : 1.0f;
        t[0] = (0.1f + 0.1f * x) * a;
        t[1] = (0.2f + 0.2f * y) * a;
        t[2] = 0.05f * a;
        t[3] = a;
      }
  }
  Vec4 Texel(int x, int y) const {
    const float* t = &px[(y * kHwW + x) * 4];
    return {t[0], t[1], t[2], t[3]};
  }
  // Centre of picture texel (x, y) in picture coordinates (0..1 across the picture). The shader
  // reaches texture space through maxUV.
  static V2 Centre(int x, int y) { return {(x + 0.5f) / kW, (y + 0.5f) / kH}; }
};

// With maxUV = (6/8, 3/4), every read at or beyond the picture's border must return the nearest
// picture texel, never the magenta padding. E.g. x = 1.0 under linear filtering would otherwise
// blend texel 5 with padding texel 6. Both filters must give the same texels exactly.
TEST_F(ShaderLibraryTest, InputReadsStayInsideThePicture) {
  const PaddedInput pic;
  for (GLenum filter : {GL_LINEAR, GL_NEAREST}) {
    SCOPED_TRACE(filter == GL_LINEAR ? "linear input" : "nearest input");
    Texture input = Texture::Make(PaddedInput::kHwW, PaddedInput::kHwH, pic.px, GL_RGBA32F, filter);
    Uniforms u;
    u.vec2s["maxUV"] = {float(PaddedInput::kW) / PaddedInput::kHwW, float(PaddedInput::kH) / PaddedInput::kHwH};
    std::vector<Case> cases;
    auto add = [&](V2 p, int tx, int ty, const char* what) {
      cases.push_back({"r = srcPM( q.xy );", {p.x, p.y, 0, 0}, pic.Texel(tx, ty), 1e-5f});
      cases.back().glsl += std::string(" /* ") + what + " */";
    };
    add(PaddedInput::Centre(3, 2), 3, 2, "a texel centre inside");
    add(PaddedInput::Centre(0, 0), 0, 0, "the first texel");
    add({1.0f, PaddedInput::Centre(0, 0).y}, 5, 0, "the right edge");
    add({1.7f, PaddedInput::Centre(0, 2).y}, 5, 2, "beyond the right edge");
    add({PaddedInput::Centre(4, 0).x, 1.0f}, 4, 2, "the top edge");
    add({PaddedInput::Centre(4, 0).x, 3.0f}, 4, 2, "beyond the top edge");
    add({2.0f, 2.0f}, 5, 2, "beyond the top right corner");
    add({-0.5f, -3.0f}, 0, 0, "below the bottom left corner");
    add({-1.0f, PaddedInput::Centre(0, 1).y}, 0, 1, "left of the picture");
    RunCases(cases, u, {{kUnitInput, input.id()}});

    // srcRGB returns straight colour: 0 at the transparent texel, colour / alpha at the half one,
    // giving (0.3, 0.4, 0.05). At (3, 3) the read clamps to texel (5, 2) = (0.1 + 0.5, 0.2 + 0.4,
    // 0.05) = (0.6, 0.6, 0.05).
    const Vec4 half = pic.Texel(2, 1);
    RunCases(
        {
            {"r = vec4( srcRGB( q.xy ), 0.0 );", {PaddedInput::Centre(1, 1).x, PaddedInput::Centre(1, 1).y, 0, 0},
             {0, 0, 0, 0}},
            {"r = vec4( srcRGB( q.xy ), 0.0 );", {PaddedInput::Centre(2, 1).x, PaddedInput::Centre(2, 1).y, 0, 0},
             {half[0] / half[3], half[1] / half[3], half[2] / half[3], 0}},
            {"r = vec4( srcRGB( q.xy ), 0.0 );", {3.0f, 3.0f, 0, 0}, {0.6f, 0.6f, 0.05f, 0}},
        },
        u, {{kUnitInput, input.id()}});
  }
}

// The first texel's alpha 0.00009 is under the guard, so srcRGB is black while srcPM still returns
// that alpha. The second divides: 0.0004 / 0.0008 = 0.5 and 0.0002 / 0.0008 = 0.25.
TEST_F(ShaderLibraryTest, SrcRGBTreatsNearlyTransparentAsBlack) {
  // 2 x 1 input: alpha just under and just over the 1e-4 guard.
  Texture input = Texture::Make(2, 1, {0.00005f, 0.00005f, 0.0f, 0.00009f, 0.0004f, 0.0002f, 0.0f, 0.0008f},
                                GL_RGBA32F, GL_NEAREST);
  RunCases({{"r = vec4( srcRGB( q.xy ), srcPM( q.xy ).a );", {0.25f, 0.5f, 0, 0}, {0, 0, 0, 0.00009f}, 1e-6f},
            {"r = vec4( srcRGB( q.xy ), srcPM( q.xy ).a );", {0.75f, 0.5f, 0, 0}, {0.5f, 0.25f, 0, 0.0008f}, 1e-4f}},
           {}, {{kUnitInput, input.id()}});
}

TEST_F(ShaderLibraryTest, MaskFollowsScopeAndSource) {
  // One input texel per case: straight grey of a given luma and an alpha.
  struct Texel {
    float luma, alpha;
  };
  // Lumas around the 0.12 key and its 0.08..0.16 band, plus alphas 0, just under 1e-4, and
  // partial.
  const std::vector<Texel> texels = {{0.0f, 1.0f},  {0.08f, 1.0f}, {0.1f, 1.0f}, {0.12f, 1.0f},
                                     {0.14f, 0.6f}, {0.16f, 1.0f}, {0.5f, 1.0f}, {0.9f, 0.0f},
                                     {0.9f, 0.00005f}, {0.9f, 0.3f}};
  const int n = static_cast<int>(texels.size());
  std::vector<float> px;
  for (const Texel& t : texels)
    for (float c : {t.luma * t.alpha, t.luma * t.alpha, t.luma * t.alpha, t.alpha}) px.push_back(c);
  Texture input = Texture::Make(n, 1, px, GL_RGBA32F, GL_NEAREST);

  struct Mode {
    const char* name;
    float scope, source;
    std::function<float(const Texel&)> want;
  };
  // Expected mask per mode. Scope 0 gives 1 whatever the source, and alpha mode gives the alpha.
  // The luma key uses the straight luma, so a partly transparent texel is not darkened: luma 0.14
  // at alpha 0.6 gives t = 0.75 and 0.84375. Luma 0.1 gives t = 0.25 and 0.15625.
  const std::vector<Mode> modes = {
      {"Full Frame", 0.0f, 0.0f, [](const Texel&) { return 1.0f; }},
      {"Full Frame with Luma Key source", 0.0f, 1.0f, [](const Texel&) { return 1.0f; }},
      {"Person, alpha", 1.0f, 0.0f, [](const Texel& t) { return t.alpha; }},
      {"Person, luma key 0.12", 1.0f, 1.0f,
       [](const Texel& t) {
         const float s = t.alpha > 1e-4f ? t.luma : 0.0f;
         return Smoothstep(0.12f - 0.04f, 0.12f + 0.04f, s) * (t.alpha >= 1e-4f ? 1.0f : 0.0f);
       }},
  };
  for (const Mode& m : modes) {
    SCOPED_TRACE(m.name);
    Uniforms u;
    u.floats = {{"Scope", m.scope}, {"Mask_Source", m.source}, {"Luma_Key", 0.12f}};
    std::vector<Vec4> in;
    // One read at each input texel's centre.
    for (int k = 0; k < n; ++k) in.push_back({(k + 0.5f) / n, 0.5f, 0, 0});
    const Image img = Row("r = vec4( maskAt( q.xy ) );", in, u, {{kUnitInput, input.id()}});
    ASSERT_EQ(img.w, n);
    for (int k = 0; k < n; ++k)
      EXPECT_NEAR(img.At(k, 0)[0], m.want(texels[k]), 1e-5f)
          << "luma " << texels[k].luma << " alpha " << texels[k].alpha;
  }
  // The key thresholds: 0 up to luma 0.08, 1 from 0.16, 0 where transparent.
  EXPECT_EQ(modes[3].want(texels[1]), 0.0f);
  EXPECT_EQ(modes[3].want(texels[5]), 1.0f);
}

// ---------------------------------------------------------------- mask field and volume

// A mask field whose channels are linear in x and y: linear filtering
// reproduces a linear function exactly, so every field read is known on the
// CPU.
struct RampField {
  // Each channel is linear in x and y between the texel centres, so GPU linear filtering returns
  // exactly At( p ).
  float r = 1.0f;
  float g0 = 0.3f, g1 = 0.5f;
  float b0 = 0.1f, b1 = 0.6f, b2 = 0.3f;  // b = b0 + b1 x + b2 y
  float a0 = 0.2f, a1 = 0.6f;

  Vec4 At(V2 p) const {
    // Beyond the first or last texel centre, clamp-to-edge filtering holds the edge value, so p is
    // clamped to those centres, e.g. lx = 0.5 / 64.
    const float lx = 0.5f / kFieldW, ly = 0.5f / kFieldH;
    const float x = std::min(std::max(p.x, lx), 1.0f - lx);
    const float y = std::min(std::max(p.y, ly), 1.0f - ly);
    return {r, g0 + g1 * x, b0 + b1 * x + b2 * y, a0 + a1 * x};
  }
  // Stores At at each texel centre, row by row, from y = 0.
  Texture Make() const {
    std::vector<float> px;
    for (int y = 0; y < kFieldH; ++y)
      for (int x = 0; x < kFieldW; ++x) {
        const Vec4 v = At({(x + 0.5f) / kFieldW, (y + 0.5f) / kFieldH});
        px.insert(px.end(), v.begin(), v.end());
      }
    return Texture::Make(kFieldW, kFieldH, px);
  }
};

Uniforms FieldUniforms() {
  Uniforms u;
  // One texel of the field in uv, the step the library's field reads are expected to use.
  u.vec2s["fieldTexel"] = {1.0f / kFieldW, 1.0f / kFieldH};
  return u;
}

using FieldFn = std::function<Vec4(V2)>;

// The height the volume shading differentiates: mostly the wide blur b, partly the small blur g.
float VolH(const Vec4& f) { return 0.65f * f[2] + 0.35f * f[1]; }

V3 Vol3DRef(V3 col, V2 uv, float amt, const FieldFn& field) {
  // Below the 0.001 threshold the colour comes back untouched; the 0.0008 cases rely on this.
  if (amt <= 0.001f) return col;
  // Central differences over two texels each side.
  const V2 e{2.0f / kFieldW, 2.0f / kFieldH};
  const Vec4 F = field(uv), Fx1 = field(uv + V2{e.x, 0}), Fx0 = field(uv - V2{e.x, 0}),
             Fy1 = field(uv + V2{0, e.y}), Fy0 = field(uv - V2{0, e.y});
  const V2 gB{VolH(Fx1) - VolH(Fx0), VolH(Fy1) - VolH(Fy0)};
  // The luma channel's slope counts only where the mask r reaches 0.2.
  const float key = F[0] >= 0.2f ? 1.0f : 0.0f;
  const V2 gL{(Fx1[3] - Fx0[3]) * key, (Fy1[3] - Fy0[3]) * key};
  const V2 gM{Fx1[0] - Fx0[0], Fy1[0] - Fy0[0]};
  const V3 N = Normalize({-(7.0f * gB.x + 1.2f * gM.x + 1.8f * gL.x), -(7.0f * gB.y + 1.2f * gM.y + 1.8f * gL.y), 1});
  const V3 Ld = Normalize({-0.45f, 0.55f, 0.7f});
  const V3 H = Normalize(Ld + V3{0, 0, 1});
  // These normalise a flat normal (0, 0, 1): dif becomes (0.3 + Ld.z) / flatD = 1, spc becomes
  // max(H.z^40 − flatS, 0) = 0, and rim is 0, so a flat field leaves col · ao.
  const float flatD = 0.3f + Ld.z, flatS = Pow(H.z, 40.0f);
  const float dif = (0.3f + Clamp01(Dot(N, Ld))) / flatD;
  const float rim = Pow(1.0f - Clamp01(N.z), 1.6f);
  const float spc = std::max(Pow(Clamp01(Dot(N, H)), 40.0f) - flatS, 0.0f);
  const float ao = 0.55f + 0.45f * Smoothstep(0.0f, 0.6f, F[2]);
  const V3 lit = col * (dif * ao) + (col * 0.6f + 0.4f) * (rim * 0.7f) + Splat(0.55f * spc);
  // The blend weight grows with mask plus half the small blur, from 0.02 to 0.25; outside the
  // person (r = g = 0) it is 0, and col comes back.
  return Mix(col, lit, amt * Smoothstep(0.02f, 0.25f, F[0] + 0.5f * F[1]));
}

// fieldGrad( uv, c ) is expected to return channel c's slope per unit uv: (b1, b2) = (0.6, 0.3)
// for the wide blur, (0.5, 0) for g, (0.6, 0) for a, and 0 for the constant mask. A read at (1.5,
// −2) clamps to the field's corner.
TEST_F(ShaderLibraryTest, FieldGradientOfARamp) {
  const RampField ramp;
  Texture field = ramp.Make();
  RunCases(
      {
          {"r = vec4( fieldGrad( q.xy, 2 ), fieldGrad( q.xy, 1 ) );", {0.5f, 0.5f, 0, 0}, {0.6f, 0.3f, 0.5f, 0}, 1e-3f},
          {"r = vec4( fieldGrad( q.xy, 3 ), fieldGrad( q.xy, 0 ) );", {0.3f, 0.4f, 0, 0}, {0.6f, 0, 0, 0}, 1e-3f},
          {"r = field( q.xy );", {0.25f, 0.5f, 0, 0}, ramp.At({0.25f, 0.5f}), 1e-4f},
          {"r = field( q.xy );", {1.5f, -2.0f, 0, 0}, ramp.At({1.0f, 0.0f}), 1e-4f},
      },
      FieldUniforms(), {{kUnitMaskField, field.id()}});
}

TEST_F(ShaderLibraryTest, VolumeShadingFollowsTheFieldSlopes) {
  const RampField ramp;
  Texture rampTex = ramp.Make();
  // b = 1 makes ao 1 and every slope 0, so the reference returns col unchanged.
  RampField flat;  // constant field: a solid key, constant luma
  flat.g0 = flat.b0 = 1.0f;
  flat.g1 = flat.b1 = flat.b2 = flat.a1 = 0.0f;
  flat.a0 = 0.4f;
  Texture flatTex = flat.Make();
  // r = g = 0 makes the blend weight 0, so the reference returns col unchanged.
  RampField empty;  // no mask and no soft blur: away from the person
  empty.r = 0.0f;
  empty.g0 = empty.g1 = 0.0f;
  Texture emptyTex = empty.Make();

  const V3 col{0.8f, 0.3f, 0.1f};
  struct Setting {
    const char* name;
    const RampField* field;
    GLuint tex;
  };
  for (const Setting& s : {Setting{"ramp", &ramp, rampTex.id()}, Setting{"constant field", &flat, flatTex.id()},
                           Setting{"outside the person", &empty, emptyTex.id()}}) {
    SCOPED_TRACE(s.name);
    const FieldFn fn = [&](V2 p) { return s.field->At(p); };
    std::vector<Case> cases;
    // amt 0 and 0.0008 fall under the 0.001 threshold; 0.5 and 1 shade.
    for (float amt : {0.0f, 0.0008f, 0.5f, 1.0f})
      for (float x : {0.3f, 0.55f}) {
        const V3 want = Vol3DRef(col, {x, 0.5f}, amt, fn);
        cases.push_back({"r = vec4( vol3D( vec3( 0.8, 0.3, 0.1 ), q.xy, q.z ), 0.0 );", {x, 0.5f, amt, 0},
                         {want.x, want.y, want.z, 0}, 1e-3f});
      }
    RunCases(cases, FieldUniforms(), {{kUnitMaskField, s.tex}});
    // The two flat settings must leave col in the reference itself, by the reasoning at flatD and
    // flatS, so the GPU match there is not a match of two wrong numbers.
    if (s.field != &ramp) {
      for (const Case& c : cases) ExpectNear4(c.want, {col.x, col.y, col.z, 0}, 1e-6f, "reference keeps col");
    }
  }
  // amt 0 returns col exactly, whatever the field; vol3DPM keeps alpha and
  // leaves a transparent colour transparent.
  const V3 w = Vol3DRef(col, {0.4f, 0.5f}, 1.0f, [&](V2 p) { return ramp.At(p); });
  // Tolerance 0 for amt 0: the colour must come back bit for bit. vol3DPM un-premultiplies (0.4,
  // 0.15, 0.05) / 0.5 to the same (0.8, 0.3, 0.1), shades it and multiplies by 0.5 again.
  RunCases(
      {
          {"r = vec4( vol3D( vec3( 0.8, 0.3, 0.1 ), q.xy, 0.0 ), 0.0 );", {0.4f, 0.5f, 0, 0}, {0.8f, 0.3f, 0.1f, 0},
           0.0f},
          {"r = vol3DPM( vec4( 0.4, 0.15, 0.05, 0.5 ), q.xy, 1.0 );", {0.4f, 0.5f, 0, 0},
           {w.x * 0.5f, w.y * 0.5f, w.z * 0.5f, 0.5f}, 1e-3f},
          {"r = vol3DPM( vec4( 0.0 ), q.xy, 1.0 );", {0.4f, 0.5f, 0, 0}, {0, 0, 0, 0}, 0.0f},
      },
      FieldUniforms(), {{kUnitMaskField, rampTex.id()}});
}

// ---------------------------------------------------------------- studio 3D

struct Make3DInputs {
  // Premultiplied effect colour.
  Vec4 fx;
  V2 uv;
  float relief, shadow;
  // Fed to the shader through the first two channels of the physics field, as in the swing case
  // below.
  V2 bodyVel{0, 0};
};

Vec4 Over(const Vec4& top, const Vec4& under) {
  Vec4 r;
  // Premultiplied "over": under shows through by 1 − top alpha.
  for (int k = 0; k < 4; ++k) r[k] = top[k] + under[k] * (1.0f - top[3]);
  return r;
}

// make3DPM where the tube draws nothing (edge 0 or far from the tube).
Vec4 Make3DRef(const Make3DInputs& in, const FieldFn& field) {
  // Same two-texel differences as Vol3DRef, but with relief scaling the normal's tilt and no mask
  // term.
  const V2 e{2.0f / kFieldW, 2.0f / kFieldH};
  const V2 uv = in.uv;
  const Vec4 F = field(uv), Fx1 = field(uv + V2{e.x, 0}), Fx0 = field(uv - V2{e.x, 0}),
             Fy1 = field(uv + V2{0, e.y}), Fy0 = field(uv - V2{0, e.y});
  const V2 gB{VolH(Fx1) - VolH(Fx0), VolH(Fy1) - VolH(Fy0)};
  const float key = F[0] >= 0.2f ? 1.0f : 0.0f;
  const V2 gL{(Fx1[3] - Fx0[3]) * key, (Fy1[3] - Fy0[3]) * key};
  const V3 N = Normalize({-(7.5f * gB.x + 2.2f * gL.x) * in.relief, -(7.5f * gB.y + 2.2f * gL.y) * in.relief, 1});
  const Vec4& fx = in.fx;
  // Straight colour of the effect; near transparency it is black, guarded like srcRGB.
  const V3 c = fx[3] > 1e-4f ? V3{fx[0] / fx[3], fx[1] / fx[3], fx[2] / fx[3]} : V3{};
  const float cm = std::max(c.x, std::max(c.y, c.z));
  // Hue at full brightness, e.g. (0.7, 0.3, 0.1) becomes (1, 0.43, 0.14); a near-black colour
  // takes white.
  const V3 hueC = cm > 1e-3f ? c * (1.0f / cm) : V3{1, 1, 1};
  const V2 bv = in.bodyVel * 1.6f;
  // The key light moves against the body's velocity, scaled by 1.6 and then by half.
  const V3 Lk = Normalize({-0.45f - 0.5f * bv.x, 0.62f - 0.5f * bv.y, 0.62f});
  const V3 Lr = Normalize({0.75f, 0.25f, -0.35f});
  const V3 Lf = Normalize({0.5f, -0.3f, 0.8f});
  const float dk = std::max(Dot(N, Lk), 0.0f), df = std::max(Dot(N, Lf), 0.0f);
  const float wrapR = Clamp01((Dot(N, Lr) + 0.55f) / 1.55f);
  const float fres = Pow(1.0f - std::max(N.z, 0.0f), 2.5f);
  const V3 Hk = Normalize(Lk + V3{0, 0, 1});
  const float coat = Pow(std::max(Dot(N, Hk), 0.0f), 110.0f);
  const float broad = Pow(std::max(Dot(N, Hk), 0.0f), 14.0f);
  const float ao = Mix(0.55f, 1.0f, Smoothstep(0.45f, 0.92f, F[2]));
  V3 lit = c * (V3{1.0f, 0.96f, 0.9f} * dk + V3{0.75f, 0.85f, 1.0f} * (0.28f * df) + 0.4f) * ao +
           V3{1.0f, 0.97f, 0.92f} * (0.95f * coat + 0.18f * broad) +
           Mix(V3{0.65f, 0.8f, 1.0f}, hueC, 0.65f) * (fres * wrapR * 0.9f);
  // Soft tone curve: 1 − e^(−1.7 x) keeps every channel below 1.
  lit = {1.0f - std::exp(-1.7f * lit.x), 1.0f - std::exp(-1.7f * lit.y), 1.0f - std::exp(-1.7f * lit.z)};
  const float L = Luma(lit);
  // A mix factor above 1 pushes the colour away from its luma, raising saturation by 18%.
  lit = Mix(Splat(L), lit, 1.18f);
  // relief 0 keeps c, so with shadow 0 the result is fx itself; from relief about 0.91 up the lit
  // colour is used in full.
  const V3 m = Mix(c, lit, Clamp01(1.1f * in.relief));
  const Vec4 res{m.x * fx[3], m.y * fx[3], m.z * fx[3], fx[3]};
  // Shadow from the wide blur sampled up and to the left of the pixel, at two distances.
  const float sh = 0.55f * Smoothstep(0.05f, 0.55f, field(uv + V2{-0.02f, 0.032f})[2]) +
                   0.35f * Smoothstep(0.3f, 0.6f, field(uv + V2{-0.004f, 0.006f})[2]);
  // Capped at 0.9 and drawn only where the effect is transparent, then placed under it.
  const float sa = std::min(std::max(sh * in.shadow, 0.0f), 0.9f) * (1.0f - res[3]);
  return Over(res, {0, 0, 0, sa});
}

// make3DPM's arguments here are fx, uv, relief, edge (0, so no tube) and shadow.
TEST_F(ShaderLibraryTest, StudioReliefLightsTheEffectColour) {
  const RampField ramp;
  Texture field = ramp.Make();
  const FieldFn fn = [&](V2 p) { return ramp.At(p); };
  const Vec4 fx{0.42f, 0.18f, 0.06f, 0.6f};
  std::vector<Case> cases;
  for (const Make3DInputs& in : {Make3DInputs{fx, {0.4f, 0.5f}, 0.0f, 0.0f}, Make3DInputs{fx, {0.4f, 0.5f}, 1.0f, 0.0f},
                                 Make3DInputs{fx, {0.45f, 0.4f}, 0.5f, 0.7f},
                                 Make3DInputs{{0, 0, 0, 0}, {0.35f, 0.3f}, 0.9f, 0.7f},
                                 Make3DInputs{{0.1f, 0.1f, 0.1f, 1.0f}, {0.3f, 0.5f}, 0.3f, 1.0f}}) {
    cases.push_back({"r = make3DPM( probeK, q.xy, q.z, 0.0, q.w );", {in.uv.x, in.uv.y, in.relief, in.shadow},
                     Make3DRef(in, fn), 2e-3f});
  }
  // every case reads the same fx from probeK; the transparent and grey cases
  // get their own rows below
  std::vector<Case> sameFx(cases.begin(), cases.begin() + 3);
  // probeK is read as one vec4, so each distinct fx needs its own draw.
  Uniforms u = FieldUniforms();
  u.vec4Arrays["probeK"] = {fx};
  RunCases(sameFx, u, {{kUnitMaskField, field.id()}});
  u.vec4Arrays["probeK"] = {{0, 0, 0, 0}};
  RunCases({cases[3]}, u, {{kUnitMaskField, field.id()}});
  u.vec4Arrays["probeK"] = {{0.1f, 0.1f, 0.1f, 1.0f}};
  RunCases({cases[4]}, u, {{kUnitMaskField, field.id()}});
  // A transparent fx beside the person shows only the shadow.
  EXPECT_EQ(cases[3].want[0], 0.0f);
  EXPECT_GT(cases[3].want[3], 0.1f);

  // The key light swings against the body's motion.
  Texture moving = Texture::Solid(4, 4, {0.25f, -0.15f, 0.0f, 0.0f});
  const Make3DInputs swing{fx, {0.4f, 0.5f}, 1.0f, 0.0f, {0.25f, -0.15f}};
  u.vec4Arrays["probeK"] = {fx};
  RunCases({{cases[0].glsl, {0.4f, 0.5f, 1.0f, 0.0f}, Make3DRef(swing, fn), 2e-3f}}, u,
           {{kUnitMaskField, field.id()}, {kUnitPhysField, moving.id()}});
  // A CPU check that the swing case differs from the still one by more than 0.01, so the GPU match
  // above is not one between equal numbers.
  const Vec4 still = Make3DRef({fx, {0.4f, 0.5f}, 1.0f, 0.0f}, fn), moved = Make3DRef(swing, fn);
  EXPECT_GT(std::fabs(still[0] - moved[0]) + std::fabs(still[1] - moved[1]), 0.01f) << "motion changes the light";
}

// A flat field and relief, edge and shadow all 0: make3DPM must return its colour unchanged even
// with body motion present, and a tube of width 0 draws nothing at all.
TEST_F(ShaderLibraryTest, StudioReliefWithNothingToDoReturnsTheColour) {
  RampField flat;
  flat.g0 = flat.b0 = 1.0f;
  flat.g1 = flat.b1 = flat.b2 = flat.a1 = 0.0f;
  Texture field = flat.Make();
  Texture vel = Texture::Solid(4, 4, {0.3f, -0.2f, 0.0f, 0.0f});
  Uniforms u = FieldUniforms();
  u.vec4Arrays["probeK"] = {{0.3f, 0.2f, 0.05f, 0.7f}};
  RunCases(
      {
          {"r = make3DPM( probeK, q.xy, 0.0, 0.0, 0.0 );", {0.5f, 0.5f, 0, 0}, {0.3f, 0.2f, 0.05f, 0.7f}, 1e-5f},
          {"r = make3DPM( vec4( 0.0, 0.0, 0.0, 1.0 ), q.xy, 0.0, 0.0, 0.0 );", {0.1f, 0.9f, 0, 0}, {0, 0, 0, 1},
           1e-6f},
          {"r = rimTube3( q.xy, 0.0, vec3( 1.0 ), vec3( 1.0 ), vec3( 1.0 ), 1.0, 0.0, 1.0 );", {0.5f, 0.5f, 0, 0},
           {0, 0, 0, 0}, 0.0f},
      },
      u, {{kUnitMaskField, field.id()}, {kUnitPhysField, vel.id()}});
}

// The tube on the ramp field; lumpiness needs the target's aspect (time 0).
Vec4 RimTubeRef(V2 uv, float width, float inset, float gloss, V3 c0, V3 c1, V3 hi, const RampField& f,
                float lumpy = 0.0f, float aspect = 1.0f) {
  // Half width in wide-blur units, 0.05 + 0.14 · width (0.19 at width 1); inset moves the centre
  // line from 0.5 to 0.7 at inset 1.
  if (width <= 0.001f) return {0, 0, 0, 0};
  const float hw = 0.05f + 0.14f * width, cb = 0.5f + 0.2f * inset;
  auto b = [&](V2 p) { return f.At(p)[2]; };
  // Lumpiness adds fbm noise to the weight, aspect-corrected in x; at lumpy 0 it vanishes.
  const float nz = (Fbm2({7.0f * uv.x * aspect, 7.0f * uv.y}) - 0.5f) * lumpy * 1.2f;
  const float w = 1.0f - std::fabs(b(uv) - cb) / hw + nz;
  // The weight falls linearly to 0 at one half width from the centre line; beyond that nothing is
  // drawn.
  if (w <= 0.0f) return {0, 0, 0, 0};
  const V2 e{1.5f / kFieldW, 1.5f / kFieldH};
  // Slope of the distance from the centre line, over ±1.5 texels.
  const float wx = std::fabs(b(uv + V2{e.x, 0}) - cb) - std::fabs(b(uv - V2{e.x, 0}) - cb);
  const float wy = std::fabs(b(uv + V2{0, e.y}) - cb) - std::fabs(b(uv - V2{0, e.y}) - cb);
  const float prof = std::sqrt(Clamp01(w));
  // The normal tilts more where the profile is thin; the 0.2 floor limits that near the tube's
  // edge.
  const float k = 5.0f / hw / std::max(prof, 0.2f);
  const V3 N = Normalize({wx * k + 0.6f * nz, wy * k + 0.6f * nz, 1.0f});
  const V3 Ld = Normalize({-0.4f, 0.6f, 0.7f});
  const float df = std::max(Dot(N, Ld), 0.0f);
  const V3 rf = Ld * -1.0f - N * (2.0f * Dot(N, Ld * -1.0f));  // reflect( -Ld, N )
  const float sp = Pow(std::max(rf.z, 0.0f), 20.0f + 60.0f * gloss);
  const float fr = Pow(1.0f - N.z, 2.0f);
  // Diffuse light mixes c0 to c1; gloss sharpens and brightens the highlight; the grazing term
  // adds c1.
  const V3 col = Mix(c0, c1, df) * (0.45f + 0.7f * df) + hi * (sp * (0.4f + gloss)) + c1 * (fr * 0.35f);
  // Coverage rises over the first 0.15 of the weight and the colour is premultiplied by it.
  const float al = Smoothstep(0.0f, 0.15f, w);
  return {col.x * al, col.y * al, col.z * al, al};
}

TEST_F(ShaderLibraryTest, RimTubeLiesOnTheWideBlurIsoLine) {
  // At y = 0.5, b = 0.1 + 0.6 x + 0.3 · 0.5, which xFor inverts.
  const RampField ramp;  // along y = 0.5: b = 0.25 + 0.6 x
  Texture field = ramp.Make();
  auto xFor = [](float b) { return (b - 0.25f) / 0.6f; };
  const V3 c0{0.1f, 0.2f, 0.3f}, c1{0.9f, 0.5f, 0.2f}, hi{1, 1, 1};
  const std::string probe =
      "r = rimTube3( q.xy, q.z, vec3( 0.1, 0.2, 0.3 ), vec3( 0.9, 0.5, 0.2 ), vec3( 1.0 ), 0.9, q.w, 0.0 );";
  struct Row {
    float x, width, inset;
    bool inside;
  };
  // width 1: the tube spans 0.19 wide-blur units each side of cb = 0.5;
  // inset 0.5 moves the centre line to 0.6; width 0.3 narrows it to 0.092
  const std::vector<Row> rows = {
      {xFor(0.5f), 1.0f, 0.0f, true},          {xFor(0.5f + 0.17f), 1.0f, 0.0f, true},
      {xFor(0.5f - 0.17f), 1.0f, 0.0f, true},  {xFor(0.5f + 0.2f), 1.0f, 0.0f, false},
      {xFor(0.5f - 0.2f), 1.0f, 0.0f, false},  {xFor(0.45f), 1.0f, 0.0f, true},
      {xFor(0.6f), 1.0f, 0.5f, true},          {xFor(0.6f + 0.2f), 1.0f, 0.5f, false},
      {xFor(0.55f), 0.3f, 0.0f, true},         {xFor(0.6f), 0.3f, 0.0f, false},
  };
  std::vector<Case> cases;
  for (const Row& row : rows) {
    const Vec4 want = RimTubeRef({row.x, 0.5f}, row.width, row.inset, 0.9f, c0, c1, hi, ramp);
    // The reference itself must agree with the planned inside or outside before the GPU is
    // compared with it.
    EXPECT_EQ(want[3] > 0.0f, row.inside) << "reference at x " << row.x;
    cases.push_back({probe, {row.x, 0.5f, row.width, row.inset}, want, 2e-3f});
  }
  RunCases(cases, FieldUniforms(), {{kUnitMaskField, field.id()}});
}

TEST_F(ShaderLibraryTest, StudioTubeTakesItsTintFromInsideTheFigure) {
  // The wide blur rises along (0.6, 0.3), so "inwards" points up its gradient.
  const RampField ramp;  // wide blur rises to the right and up: inwards is (0.6, 0.3)
  Texture field = ramp.Make();
  // Input: warm in the left half, cool in the right half.
  const V3 warm{0.9f, 0.4f, 0.1f}, cool{0.1f, 0.5f, 0.8f};
  std::vector<float> px;
  // Left 32 columns warm, right 32 cool, in a 64 × 4 nearest-filtered input.
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 64; ++x) {
      const V3 c = x < 32 ? warm : cool;
      px.insert(px.end(), {c.x, c.y, c.z, 1.0f});
    }
  // The expected tube uses the cool tint with inset 0.35, lumpiness 0.55 and the 160 × 90 aspect;
  // the looser 1e-2 tolerance allows for the noise in it.
  Texture input = Texture::Make(64, 4, px, GL_RGBA32F, GL_NEAREST);
  Uniforms u = FieldUniforms();
  u.vec2s["resolution"] = {160, 90};
  const float aspect = 160.0f / 90.0f;
  // Just left of the boundary: the point itself is warm, 0.015 inwards is cool.
  const V2 uv{0.495f, 0.5f};
  const Vec4 rim =
      RimTubeRef(uv, 1.0f, 0.35f, 0.9f, cool * 0.3f, cool * 1.15f + 0.05f, {1, 1, 1}, ramp, 0.55f, aspect);
  ASSERT_GT(rim[3], 0.5f) << "the tube is drawn there";
  // Transparent fx with relief 0, edge 1 and shadow 0: the output is the tube alone.
  RunCases({{"r = make3DPM( vec4( 0.0 ), q.xy, 0.0, 1.0, 0.0 );", {uv.x, uv.y, 0, 0}, rim, 1e-2f}}, u,
           {{kUnitMaskField, field.id()}, {kUnitInput, input.id()}});
  // The warm tint would give a clearly different tube.
  const Vec4 wrong = RimTubeRef(uv, 1.0f, 0.35f, 0.9f, warm * 0.3f, warm * 1.15f + 0.05f, {1, 1, 1}, ramp, 0.55f, aspect);
  // The warm-tinted reference must differ by more than 0.1, so matching the cool one really picks
  // the tint.
  EXPECT_GT(std::fabs(wrong[0] - rim[0]) + std::fabs(wrong[2] - rim[2]), 0.1f);
}

// ---------------------------------------------------------------- colour and compositing

TEST_F(ShaderLibraryTest, ColourAndCompositingHelpers) {
  const float kNan = std::numeric_limits<float>::quiet_NaN();
  const float kInf = std::numeric_limits<float>::infinity();
  // Luma of (0.2, 0.5, 0.9): 0.0598 + 0.2935 + 0.1026 ≈ 0.456.
  const float kL = 0.299f * 0.2f + 0.587f * 0.5f + 0.114f * 0.9f;
  // hudOver: col (0.2, 0.4, 0.6) alpha 0.5 under hud (0.3, 0, 0, 0.5):
  // na = 0.75, col = ( hud.rgb + col * 0.25 ) / 0.75
  RunCases({
      {"r = vec4( grad4( q.x, vec3( 0.0 ), vec3( 1.0, 0.0, 0.0 ), vec3( 0.0, 1.0, 0.0 ), vec3( 0.0, 0.0, 1.0 ) ), 0.0 );",
       {0.5f, 0, 0, 0}, {0.5f, 0.5f, 0, 0}},
      {"r = vec4( grad4( q.x, vec3( 0.0 ), vec3( 1.0, 0.0, 0.0 ), vec3( 0.0, 1.0, 0.0 ), vec3( 0.0, 0.0, 1.0 ) ), 0.0 );",
       {2.0f, 0, 0, 0}, {0, 0, 1, 0}},
      {"r = vec4( grad4( q.x, vec3( 0.2 ), vec3( 1.0, 0.0, 0.0 ), vec3( 0.0, 1.0, 0.0 ), vec3( 0.0, 0.0, 1.0 ) ), 0.0 );",
       {-1.0f, 0, 0, 0}, {0.2f, 0.2f, 0.2f, 0}},
      {"r = vec4( grad4( q.x, vec3( 0.0 ), vec3( 1.0, 0.0, 0.0 ), vec3( 0.0, 1.0, 0.0 ), vec3( 0.0, 0.0, 1.0 ) ), 0.0 );",
       {0.1f, 0, 0, 0}, {0.3f, 0, 0, 0}},
      {"r = vec4( hex( int( q.x ) ), 0.0 );", {float(0xFF8000), 0, 0, 0}, {1, 128.0f / 255.0f, 0, 0}},
      {"r = vec4( hex( 0x123456 + int( q.x ) ), 0.0 );", {0, 0, 0, 0}, {18.0f / 255, 52.0f / 255, 86.0f / 255, 0}},
      {"r = outPM( q.xyz, q.w );", {1.5f, 0.5f, -0.2f, 0.5f}, {0.5f, 0.25f, 0, 0.5f}},
      {"r = outPM( q.xyz, q.w );", {0.5f, 0.5f, 0.5f, 3.0f}, {0.5f, 0.5f, 0.5f, 1}},
      {"r = safePM( q );", {0.8f, 0.2f, 0.1f, 0.5f}, {0.5f, 0.2f, 0.1f, 0.5f}},
      {"r = safePM( q );", {0.3f, kNan, 0.1f, 0.5f}, {0, 0, 0, 0}},
      {"r = safePM( q );", {0.3f, 0.2f, 0.1f, kNan}, {0, 0, 0, 0}},
      {"r = safePM( q );", {kInf, 0.2f, 0.1f, 0.5f}, {0, 0, 0, 0}},
      {"r = safePM( q );", {0.1f, 0.2f, -kInf, 0.5f}, {0, 0, 0, 0}},
      {"r = safePM( q );", {-0.2f, 1.5f, 0.3f, 2.0f}, {0, 1, 0.3f, 1}},
      {"r = safePM( q );", {0.2f, 0.2f, 0.2f, -1.0f}, {0, 0, 0, 0}},
      {"r = over( q, vec4( 0.2, 0.4, 0.6, 0.8 ) );", {0.1f, 0.1f, 0.1f, 0.25f}, {0.25f, 0.4f, 0.55f, 0.85f}},
      {"r = over( q, vec4( 0.2, 0.4, 0.6, 0.8 ) );", {0, 0, 0, 0}, {0.2f, 0.4f, 0.6f, 0.8f}},
      {"vec3 col = q.rgb; float al = q.a; hudOver( col, al, vec4( 0.3, 0.0, 0.0, 0.5 ) ); r = vec4( col, al );",
       {0.2f, 0.4f, 0.6f, 0.5f}, {(0.3f + 0.05f) / 0.75f, 0.1f / 0.75f, 0.15f / 0.75f, 0.75f}},
      // nothing over nothing: the colour stays, the coverage stays 0
      {"vec3 col = q.rgb; float al = q.a; hudOver( col, al, vec4( 0.0 ) ); r = vec4( col, al );",
       {0.2f, 0.4f, 0.6f, 0.0f}, {0.2f, 0.4f, 0.6f, 0.0f}},
      // a hud over a transparent area keeps the hud's own straight colour
      {"vec3 col = q.rgb; float al = q.a; hudOver( col, al, vec4( 0.25, 0.125, 0.0, 0.5 ) ); r = vec4( col, al );",
       {0.9f, 0.9f, 0.9f, 0.0f}, {0.5f, 0.25f, 0.0f, 0.5f}},
      {"r = vec4( luma( q.rgb ) );", {1, 0, 0, 0}, {0.299f, 0.299f, 0.299f, 0.299f}},
      {"r = vec4( luma( q.rgb ) );", {0.2f, 0.5f, 0.9f, 0}, {kL, kL, kL, kL}},
  });
}

// ---------------------------------------------------------------- physics and pass inputs

TEST_F(ShaderLibraryTest, PhysicsHelpersScaleToAspectSpace) {
  // Raw channels: rg is body velocity, ba is the inertia displacement.
  Texture phys = Texture::Solid(4, 4, {0.1f, -0.2f, 0.03f, 0.04f});
  Uniforms u;
  u.vec2s["resolution"] = {160, 90};
  u.floats["Inertia"] = 1.5f;
  // bodyVelP scales by 1.6 and x also by the aspect; inertiaP scales x by the aspect and both by
  // Inertia, e.g. 0.03 · 1.778 · 1.5 ≈ 0.08.
  const float asp = 160.0f / 90.0f;
  // The probe mentions the spring helpers, so this program has no generic inertia.
  RunCases(
      {
          {"r = vec4( bodyVel( q.xy ), inertiaD( q.xy ) );", {0.5f, 0.5f, 0, 0}, {0.1f, -0.2f, 0.03f, 0.04f}},
          {"r = vec4( bodyVelP( q.xy ), inertiaP( q.xy ) );", {3.0f, -1.0f, 0, 0},
           {0.1f * 1.6f * asp, -0.32f, 0.03f * asp * 1.5f, 0.04f * 1.5f}},
      },
      u, {{kUnitPhysField, phys.id()}});
}

TEST_F(ShaderLibraryTest, PassInputAccessors) {
  std::vector<Texture> echo;
  // Echo k is a solid red of 0.1 · (k + 1).
  for (int k = 0; k < 4; ++k) echo.push_back(Texture::Solid(2, 2, {0.1f * (k + 1), 0, 0, 1}));
  // 4 x 3 state texture, texel (x, y) = (x, y, 7, 1), filtered reads would mix them
  std::vector<float> st;
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) st.insert(st.end(), {float(x), float(y), 7, 1});
  Texture state = Texture::Make(4, 3, st);
  Texture pre = Texture::Make(4, 3, st);
  Texture motion = Texture::Solid(2, 2, {0.25f, 0.5f, 0.75f, 1});
  std::vector<std::pair<GLuint, GLuint>> units = {{kUnitStateTex, state.id()}, {kUnitPreTex, pre.id()},
                                                  {kUnitMotionField, motion.id()}};
  // Echo units are consecutive from kUnitEcho0.
  for (int k = 0; k < 4; ++k) units.push_back({kUnitEcho0 + k, echo[k].id()});
  // echoAt clamps out-of-range indices to the last echo, both 7 and −1. stateCell picks a whole
  // texel: (0.49, 0.7) gives x = 1.96 → 1 and y = 2.1 → 2, uv 1 maps to the last cell, and (−3, 5)
  // clamps to (0, 2). stateAt filters: x 0.25 lies between the first two centres and gives 0.5.
  // preAt and motionAt clamp beyond the edge.
  RunCases(
      {
          {"r = echoAt( int( q.x ), q.yz );", {0, 0.5f, 0.5f, 0}, {0.1f, 0, 0, 1}},
          {"r = echoAt( int( q.x ), q.yz );", {1, 0.5f, 0.5f, 0}, {0.2f, 0, 0, 1}},
          {"r = echoAt( int( q.x ), q.yz );", {2, 0.5f, 0.5f, 0}, {0.3f, 0, 0, 1}},
          {"r = echoAt( int( q.x ), q.yz );", {3, 0.5f, 0.5f, 0}, {0.4f, 0, 0, 1}},
          {"r = echoAt( int( q.x ), q.yz );", {7, 0.5f, 0.5f, 0}, {0.4f, 0, 0, 1}},
          {"r = echoAt( int( q.x ), q.yz );", {-1, 0.5f, 0.5f, 0}, {0.4f, 0, 0, 1}},
          {"r = stateCell( q.xy );", {1, 1, 0, 0}, {3, 2, 7, 1}},
          {"r = stateCell( q.xy );", {0, 0, 0, 0}, {0, 0, 7, 1}},
          {"r = stateCell( q.xy );", {0.49f, 0.7f, 0, 0}, {1, 2, 7, 1}},
          {"r = stateCell( q.xy );", {-3, 5, 0, 0}, {0, 2, 7, 1}},
          {"r = preCell( q.xy );", {0.99f, 0.34f, 0, 0}, {3, 1, 7, 1}},
          {"r = stateAt( q.xy );", {0.25f, 0.5f, 0, 0}, {0.5f, 1, 7, 1}},
          {"r = preAt( q.xy );", {2.0f, 0.5f, 0, 0}, {3, 1, 7, 1}},
          {"r = motionAt( q.xy );", {-1.0f, 0.5f, 0, 0}, {0.25f, 0.5f, 0.75f, 1}},
      },
      {}, units);
}

// ---------------------------------------------------------------- the wrapper main

class WrapperMainTest : public ShaderLibraryTest {
 protected:
  // The drawn target and the part of the input texture the picture fills.
  static constexpr int kW = 16, kH = 8;
  static constexpr float kMaxU = 0.75f, kMaxV = 0.5f;
  // The coordinate the effect read, per pixel.
  Image DrawCoordinate(const std::string& effectText, Uniforms u,
                       const std::vector<std::pair<GLuint, GLuint>>& textures) {
    const Program* p = Build(effectText);
    if (!p) return {};
    u.vec2s["maxUV"] = {kMaxU, kMaxV};
    return Draw(*p, kW, kH, u, textures);
  }
  // i_uv expected at a pixel centre: picture uv scaled into texture space by maxUV.
  static V2 IUv(int x, int y) { return {(x + 0.5f) / kW * kMaxU, (y + 0.5f) / kH * kMaxV}; }
};

TEST_F(WrapperMainTest, GenericSpringDisplacesTheEffectCoordinate) {
  // The effect writes the coordinate it was handed, so any displacement shows directly.
  const std::string effect = "void main()\n{\n    fragColor = vec4( i_uv, 0.0, 1.0 );\n}\n";
  struct Row {
    const char* name;
    V2 spring;       // ba of the physics field
    V2 lowPass;      // rg of the low-passed field
    float pre;       // fxInertiaPre
    float amount;    // Inertia
    V2 wantShift;    // Dm * Inertia, in uv
  };
  // The spring's length is eased in by smoothstep over 0.0015..0.005: at 0.003, t ≈ 0.429 and soft
  // ≈ 0.394, while 0.001 gives no shift. (0.03, 0.04) has length 0.05 and is scaled to 0.02 →
  // (0.012, 0.016), times Inertia 2. With fxInertiaPre 1 the low-passed rg is used instead:
  // (0.004, −0.003) · 1.5.
  const float t = (0.003f - 0.0015f) / 0.0035f;
  const float soft = t * t * (3.0f - 2.0f * t);
  const std::vector<Row> rows = {
      {"spring inside the limits", {0.01f, 0.0f}, {0, 0}, 0.0f, 1.0f, {0.01f, 0.0f}},
      {"spring clamped to 0.02", {0.03f, 0.04f}, {0, 0}, 0.0f, 2.0f, {0.024f, 0.032f}},
      {"a body at rest does not jitter", {0.001f, 0.0f}, {0, 0}, 0.0f, 1.0f, {0.0f, 0.0f}},
      {"small spring eased in", {0.003f, 0.0f}, {0, 0}, 0.0f, 1.0f, {0.003f * soft, 0.0f}},
      {"Inertia 0 leaves the coordinate", {0.01f, 0.0f}, {0, 0}, 0.0f, 0.0f, {0.0f, 0.0f}},
      {"large outputs read the low-pass", {0.01f, 0.0f}, {0.004f, -0.003f}, 1.0f, 1.5f, {0.006f, -0.0045f}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // rg of 0.5 is body velocity, which must not move the coordinate; the spring is in ba.
    Texture phys = Texture::Solid(8, 8, {0.5f, 0.5f, row.spring.x, row.spring.y});
    Texture low = Texture::Solid(8, 8, {row.lowPass.x, row.lowPass.y, 0, 0});
    Uniforms u;
    u.floats = {{"Inertia", row.amount}, {"fxInertiaPre", row.pre}};
    const Image img = DrawCoordinate(effect, u, {{kUnitPhysField, phys.id()}, {kUnitInertiaField, low.id()}});
    ASSERT_EQ(img.w, kW);
    for (auto [x, y] : {std::pair{0, 0}, std::pair{7, 3}, std::pair{15, 7}}) {
      const V2 i = IUv(x, y);
      // wantShift is in picture uv, so it is scaled by maxUV before it is subtracted from the
      // texture coordinate.
      ExpectNear4(img.At(x, y), {i.x - row.wantShift.x * kMaxU, i.y - row.wantShift.y * kMaxV, 0, 1}, 2e-6f,
                  "pixel " + std::to_string(x) + "," + std::to_string(y));
    }
  }
  // An effect that handles the spring itself (its text names it) is not moved.
  Texture phys = Texture::Solid(8, 8, {0, 0, 0.01f, 0.0f});
  Uniforms u;
  u.floats = {{"Inertia", 1.0f}};
  // A word in a comment of the effect text is enough for the composer to leave the coordinate
  // alone.
  const Image own = DrawCoordinate("// reads inertia on its own\n" + effect, u, {{kUnitPhysField, phys.id()}});
  ASSERT_EQ(own.w, kW);
  const V2 i = IUv(5, 5);
  ExpectNear4(own.At(5, 5), {i.x, i.y, 0, 1}, 2e-6f, "own spring");
}

TEST_F(WrapperMainTest, StudioLookAndMotionRevealWrapTheEffect) {
  const std::string effect = "uniform vec4 probeK;\nvoid main()\n{\n    fragColor = probeK;\n}\n";
  // Mask 1, blurs 1 and luma 0.5 everywhere: every slope is 0.
  RampField flat;  // a solid person everywhere
  flat.g0 = flat.b0 = 1.0f;
  flat.g1 = flat.b1 = flat.b2 = flat.a1 = 0.0f;
  flat.a0 = 0.5f;
  Texture field = flat.Make();
  const Vec4 fx{0.3f, 0.15f, 0.06f, 0.6f};
  const Vec4 src{0.2f, 0.1f, 0.4f, 0.8f};
  Texture input = Texture::Solid(8, 8, src);

  // Studio_3D 0.5 gives the relief and shadow named in that row; the reference leaves out the
  // tube, and the row still expects a 2e-3 match.
  const Vec4 lit = Make3DRef({fx, {0.5f, 0.5f}, 0.45f, 0.35f}, [&](V2 p) { return flat.At(p); });
  struct Row {
    const char* name;
    float studio, mode, motion, reveal;
    Vec4 want;
  };
  auto mixv = [](const Vec4& a, const Vec4& b, float t) {
    Vec4 r;
    for (int k = 0; k < 4; ++k) r[k] = a[k] * (1.0f - t) + b[k] * t;
    return r;
  };
  // Reveal 0.3 eases to smoothstep( 0.02, 0.5, 0.3 ): t ≈ 0.583, weight ≈ 0.624 of the effect.
  const float mv = Smoothstep(0.02f, 0.5f, 0.3f);
  const std::vector<Row> rows = {
      {"everything off", 0.0f, 0.0f, 1.0f, 0.0f, fx},
      {"Studio_3D at its threshold", 0.001f, 0.0f, 1.0f, 0.0f, fx},
      {"Studio_3D 0.5: relief 0.45, edge 0.3, shadow 0.35", 0.5f, 0.0f, 1.0f, 0.0f, lit},
      {"reveal where nothing moves shows the input", 0.0f, 1.0f, 1.0f, 0.0f, src},
      {"reveal where it moves shows the effect", 0.0f, 1.0f, 1.0f, 0.9f, fx},
      {"reveal at half strength", 0.0f, 1.0f, 0.5f, 0.0f, mixv(src, fx, 0.5f)},
      {"reveal partly moving", 0.0f, 1.0f, 1.0f, 0.3f, mixv(src, fx, mv)},
      {"Motion 0 turns the reveal off", 0.0f, 1.0f, 0.0f, 0.0f, fx},
      {"No Motion turns the reveal off", 0.0f, 0.0f, 1.0f, 0.0f, fx},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The reveal field's first channel carries how much the pixel moves.
    Texture reveal = Texture::Solid(8, 8, {row.reveal, 0, 0, 1});
    Uniforms u = FieldUniforms();
    u.floats = {{"Studio_3D", row.studio}, {"Motion_Mode", row.mode}, {"Motion", row.motion}};
    u.vec4Arrays["probeK"] = {fx};
    const Program* p = Build(effect);
    ASSERT_NE(p, nullptr);
    const Image img = Draw(*p, kW, kH, u,
                           {{kUnitMaskField, field.id()}, {kUnitInput, input.id()}, {kUnitRevealField, reveal.id()}});
    // Centre of the 16 × 8 target.
    ExpectNear4(img.At(8, 4), row.want, 2e-3f, "centre pixel");
  }
}

// ---------------------------------------------------------------- the composed text

TEST_F(ShaderLibraryTest, ComposedTextCompilesInEveryConfiguration) {
  // The effect reads the input through srcPM, so every configuration binds the input path.
  const std::string plain = "void main()\n{\n    fragColor = safePM( srcPM( i_uv / maxUV ) );\n}\n";
  const std::string ownSpring = "// uses inertiaP itself\n" + plain;
  // Eight compositions: generic or own spring, with and without 3D, with and without reveal.
  for (const std::string* effect : {&plain, &ownSpring})
    for (bool make3D : {false, true})
      for (bool reveal : {false, true}) {
        // Only the parameters the configuration declares.
        std::string params = "uniform float Scope;\nuniform float Mask_Source;\nuniform float Luma_Key;\n"
                             "uniform float Inertia;\n";
        if (make3D) params += "uniform float Studio_3D;\n";
        if (reveal) params += "uniform float Motion_Mode;\nuniform float Motion;\n";
        SCOPED_TRACE(std::string(effect == &plain ? "generic inertia" : "own spring") +
                     (make3D ? ", 3D" : "") + (reveal ? ", reveal" : ""));
        // The text must both pass the validator and link with the effect vertex shader.
        const std::string text = ComposeProgramText(params, *effect, {make3D, reveal});
        std::string out;
        EXPECT_TRUE(ValidateFragment(text, &out)) << out;
        std::string log;
        Program p = Program::Build(EffectVertexText(), text, &log);
        EXPECT_TRUE(p.ok()) << log;
      }
}

}  // namespace
