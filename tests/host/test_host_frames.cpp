// Whole frames drawn by the plugin as a host receives them, checked for what
// the look promises: valid premultiplied colour everywhere, the input back at
// Mix 0, a transparent ground in the "Person" scope, hue steps on new bars,
// the whole viewport filled at a reduced render scale, and finite pixels
// whatever values the host sends.
#include <cmath>
#include <cstring>
#include <limits>

#include "host_support.h"

namespace qeltest {
namespace {

using Settings = std::vector<std::pair<uint32_t, float>>;

TEST_F(HostTest, OutputIsValidPremultipliedEverywhere) {
  const struct {
    const char* name;
    Settings settings;
  } kCases[] = {
      {"defaults", {}},
      {"person scope, half background", {{kScope, kPerson}, {kBackground, 0.5f}}},
      {"luma key", {{kScope, kPerson}, {kMaskSource, kLumaSource}, {kBackground, 0.3f}}},
      {"volume and studio 3D", {{kVolume3D, 1}, {kStudio3D, 1}, {kScope, kPerson}}},
      {"debris, auto material", {{kMaterial, kMaterialAuto}, {kDebris, 1}}},
      {"debris, gas fire, person", {{kMaterial, 7}, {kDebris, 0.6f}, {kScope, kPerson}}},
      {"motion reveal", {{kMotionMode, 1}, {kMotion, 1}, {kScope, kPerson}}},
      {"half render scale", {{kRenderScale, kScale50}, {kScope, kPerson}, {kBackground, 1}}},
      {"everything bright", {{kKeep, 1}, {kGlitter, 1}, {kLines, 1}, {kCycle, 3}, {kBackground, 1}}},
      {"strong inertia, mix", {{kInertia, 2}, {kMix, 0.5f}, {kScope, kPerson}}},
  };
  void* instance = Instantiate();
  ASSERT_NE(instance, nullptr);
  int frame = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ResetToDefaults(instance);
    SetAll(instance, c.settings);
    for (int i = 0; i < 5; ++i, ++frame) {
      UploadFigure(frame * 2);
      ASSERT_EQ(Frame(instance, 1.0 + frame / 30.0, std::fmod(frame * 0.11f, 1.0f)), ffgl::kSuccess);
      EXPECT_EQ(FirstInvalidPremultiplied(Output()), "") << "frame " << i;
    }
  }
}

TEST_F(HostTest, MixZeroGivesTheInput) {
  void* instance = Instantiate();
  ASSERT_NE(instance, nullptr);
  // Inertia 0 keeps the framework from displacing the picture.
  SetAll(instance, {{kMix, 0}, {kInertia, 0}});
  for (int i = 0; i < 4; ++i) {
    const hostkit::Picture& in = UploadFigure(20 + 3 * i);  // a moving figure
    ASSERT_EQ(Frame(instance, 1.0 + i / 30.0, 0.2f), ffgl::kSuccess);
    const hostkit::Picture out = Output();
    int worst = 0, wx = 0, wy = 0;
    for (int y = 0; y < out.height; ++y)
      for (int x = 0; x < out.width; ++x)
        for (int ch = 0; ch < 4; ++ch) {
          const int d = std::abs(out.At(x, y)[ch] - in.At(x, y)[ch]);
          if (d > worst) worst = d, wx = x, wy = y;
        }
    EXPECT_LE(worst, 1) << "frame " << i << ": worst at (" << wx << ", " << wy << ")";
  }
}

TEST_F(HostTest, PersonScopeLeavesTheGroundTransparent) {
  const struct {
    const char* name;
    bool moving;
    Settings settings;
  } kCases[] = {
      {"still figure, default smoothing and inertia", false, {{kScope, kPerson}}},
      {"moving figure, no smoothing, no inertia", true,
       {{kScope, kPerson}, {kEdgeSmooth, 0}, {kInertia, 0}}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    void* instance = Instantiate();
    ASSERT_NE(instance, nullptr);
    SetAll(instance, c.settings);
    for (int i = 0; i < 6; ++i) {
      const hostkit::Picture& in = UploadFigure(c.moving ? 4 * i : 10);
      ASSERT_EQ(Frame(instance, 1.0 + i / 30.0, 0.1f * i), ffgl::kSuccess);
      const hostkit::Picture out = Output();
      int figure = 0, drawn = 0;
      std::string leak;
      for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x) {
          const uint8_t* o = out.At(x, y);
          if (in.At(x, y)[3] == 0) {
            if (leak.empty() && (o[0] || o[1] || o[2] || o[3]))
              leak = "(" + std::to_string(x) + ", " + std::to_string(y) + ") alpha " + std::to_string(o[3]);
          } else if (in.At(x, y)[3] == 255) {
            ++figure;
            drawn += o[3] > 0;
          }
        }
      EXPECT_EQ(leak, "") << "frame " << i << ": drawn where the input is transparent";
      EXPECT_EQ(drawn, figure) << "frame " << i << ": the person is not drawn";
    }
    Destroy(instance);
  }
}

// With FX_DEMO_CLOCK set and the host time standing still, only the bar
// count changes: the person hue steps by 0.23 x Cycle turns per new bar and
// stays put within a bar. Measured on the transparent ground, where the
// "Full Frame" scope paints the person colour at its darkest (no clipping,
// no glitter).
TEST_F(HostTest, HueStepsOnBarChanges) {
  const float kCycles[] = {0.0f, 1.0f, 2.0f};
  // Bar phases of consecutive frames, and the bar each frame is in.
  const float kPhases[] = {0.5f, 0.9f, 0.1f, 0.5f, 0.9f, 0.2f};
  const int kBars[] = {0, 0, 1, 1, 1, 2};
  UploadFigure(0);
  for (float cycle : kCycles) {
    SCOPED_TRACE("Cycle " + std::to_string(cycle));
    void* instance = Instantiate();
    ASSERT_NE(instance, nullptr);
    SetAll(instance, {{kCycle, cycle}, {kGlitter, 0}, {kLines, 0}});
    for (size_t i = 0; i < std::size(kPhases); ++i) {
      ASSERT_EQ(Frame(instance, 10.0, kPhases[i]), ffgl::kSuccess);
      const double hue = MeanHue(Output(), 0, 0, 16, kH);
      const double expected = std::fmod(0.7 + kBars[i] * 0.23 * cycle, 1.0);
      EXPECT_NEAR(HueDelta(expected, hue), 0.0, 0.01)
          << "frame " << i << " (bar " << kBars[i] << ", phase " << kPhases[i] << "): hue " << hue;
    }
    Destroy(instance);
  }
}

TEST_F(HostTest, ReducedRenderScaleFillsTheWholeViewportAndNothingElse) {
  // The host draws into a part of a larger framebuffer.
  UseTarget(200, 120);
  UseViewport(24, 14, kW, kH);
  const float kScales[] = {kScaleFull, kScale75, kScale50};
  void* instance = Instantiate();
  ASSERT_NE(instance, nullptr);
  UploadFigure(8);
  for (float scale : kScales) {
    SCOPED_TRACE("Render_Scale " + std::to_string(scale));
    Set(instance, kRenderScale, scale);
    for (int i = 0; i < 2; ++i) {
      Target().Clear(0, 0, 0, 0);
      ASSERT_EQ(Frame(instance, 1.0 + i / 30.0, 0.3f), ffgl::kSuccess);
    }
    const hostkit::Picture all = Target().Read();  // rows top first
    const ffgl::ViewportStruct vp = Viewport();
    int holes = 0, spills = 0;
    for (int y = 0; y < all.height; ++y)
      for (int x = 0; x < all.width; ++x) {
        const int gy = all.height - 1 - y;  // GL row
        const bool inside = x >= int(vp.x) && x < int(vp.x + vp.width) && gy >= int(vp.y) &&
                            gy < int(vp.y + vp.height);
        const uint8_t* p = all.At(x, y);
        if (inside) holes += p[3] != 255;  // "Full Frame" is opaque everywhere
        else spills += (p[0] | p[1] | p[2] | p[3]) != 0;
      }
    EXPECT_EQ(holes, 0) << "pixels of the viewport left undrawn";
    EXPECT_EQ(spills, 0) << "pixels drawn outside the viewport";
  }
}

TEST_F(HostTest, NonFiniteParameterValuesGiveFinitePixels) {
  // A float framebuffer keeps NaN and out-of-range values visible.
  UseTarget(kW, kH, GL_RGBA32F);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const struct {
    uint32_t param;
    float value;
    Settings context;  // settings that make the parameter matter
  } kCases[] = {
      {kHue, nan, {}},
      {kBgHue, inf, {{kScope, kPerson}, {kBackground, 1}}},
      {kCycle, -inf, {}},
      {kGlitter, nan, {}},
      {kLines, inf, {{kScope, kPerson}, {kBackground, 1}}},
      {kKeep, nan, {}},
      {kBackground, nan, {{kScope, kPerson}}},
      {kVolume3D, inf, {}},
      {kMix, nan, {}},
      {kMotionMode, nan, {{kMotion, 1}}},
      {kMotion, inf, {{kMotionMode, 1}}},
      {kMotionSens, nan, {{kMotionMode, 1}}},
      {kMotionDecay, inf, {{kMotionMode, 1}}},
      {kStudio3D, nan, {}},
      {kDebris, nan, {{kMaterial, kMaterialAuto}}},
      {kCollide, inf, {{kMaterial, kMaterialAuto}, {kDebris, 1}}},
      {kGround, -inf, {{kMaterial, kMaterialAuto}, {kDebris, 1}}},
      {kMaterial, nan, {{kDebris, 1}}},
      {kMaterial, 1e30f, {{kDebris, 1}}},
      {kEdgeSmooth, nan, {{kScope, kPerson}}},
      {kInertia, inf, {}},
      {kScope, nan, {}},
      {kMaskSource, inf, {{kScope, kPerson}}},
      {kLumaKey, nan, {{kScope, kPerson}, {kMaskSource, kLumaSource}}},
      {kRenderScale, nan, {}},
      {kRenderScale, -1e30f, {}},
  };
  UploadFigure(12);
  for (const auto& c : kCases) {
    SCOPED_TRACE("parameter " + std::to_string(c.param) + " = " + std::to_string(c.value));
    void* instance = Instantiate();
    ASSERT_NE(instance, nullptr);
    SetAll(instance, c.context);
    Set(instance, c.param, c.value);  // accepted or refused: either is fine
    for (int i = 0; i < 3; ++i) {
      UploadFigure(12 + 2 * i);
      EXPECT_EQ(Frame(instance, 1.0 + i / 30.0, 0.4f), ffgl::kSuccess);
      EXPECT_EQ(FirstInvalidFloat(OutputFloat()), "") << "frame " << i;
    }
    Destroy(instance);
  }
}

}  // namespace
}  // namespace qeltest
