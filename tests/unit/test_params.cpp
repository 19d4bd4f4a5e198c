/*
 * Exercises the common parameter block that FXBase adds to an effect, and the ParamList helpers
 * beneath it. TestEffect builds a bare effect that may register its own ranges before
 * SetEffectShader. The expected names show those own ranges first and the common block after them.
 * What the effect declared decides which common entries appear and which defines the composed
 * shader gets. The ParamList tests then check SetFloat's clamping and refusals, how uniform
 * declarations group colour parts, and HSV conversion.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "effects/vantrel.h"
#include "framework/fx_base.h"
#include "host/params.h"

namespace qel {
namespace {

// A minimal effect to exercise the common parameter block.
class TestEffect : public FXBase {
 public:
  TestEffect(bool ownMotionSens, const char* ownName, int make3D, int autoMaterial, int maskDefault,
             const char* text = "void main() { fragColor = vec4(1.0); }") {
    if (ownMotionSens) params_.AddRange("Motion_Sens", 0.5f, 0.0f, 1.0f);
    if (ownName) params_.AddRange(ownName, 0.5f, 0.0f, 1.0f);
    SetEffectShader(text, make3D, autoMaterial, maskDefault);
  }
};

// Names in registration order, which the comparisons depend on.
std::vector<std::string> Names(const Plugin& p) {
  std::vector<std::string> out;
  for (const Param& q : p.Params().All()) out.push_back(q.name);
  return out;
}

// Index 4, Studio_3D, is removed when make3D is 0; indices 0–3 are the motion entries dropped when
// the effect owns Motion_Sens.
const std::vector<std::string> kCommon = {
    "Motion_Mode", "Motion", "Motion_Sens", "Motion_Decay", "Studio_3D",   "Debris",
    "Collide",     "Ground", "Material",    "Edge_Smooth",  "Inertia",     "Scope",
    "Mask_Source", "Luma_Key", "Render_Scale"};

TEST(CommonParams, EffectWithoutOwnParamsGetsTheWholeBlock) {
  TestEffect e(false, nullptr, 1, 3, 0);
  EXPECT_EQ(Names(e), kCommon);
  EXPECT_TRUE(e.MotionEnabled());
  EXPECT_TRUE(e.MotionReveal());
  EXPECT_TRUE(e.GenericInertia());

  TestEffect flat(false, nullptr, 0, 3, 0);
  std::vector<std::string> no3D = kCommon;
  no3D.erase(no3D.begin() + 4);
  EXPECT_EQ(Names(flat), no3D);
  EXPECT_NE(flat.MainSource().find("#define FX_MAKE_3D 0"), std::string::npos);
}

TEST(CommonParams, OwnMotionSensDropsTheMotionBlock) {
  TestEffect e(true, nullptr, 1, 0, 0);
  std::vector<std::string> expected = {"Motion_Sens"};
  // The effect's own Motion_Sens comes first, then the common block from Studio_3D on.
  expected.insert(expected.end(), kCommon.begin() + 4, kCommon.end());
  EXPECT_EQ(Names(e), expected);
  EXPECT_FALSE(e.MotionEnabled());
  EXPECT_FALSE(e.MotionReveal());
  EXPECT_NE(e.MainSource().find("#define FX_MOTION_REVEAL 0"), std::string::npos);

  // Names that only look alike do not count.
  for (const char* alike : {"motion_sens", "Motion_Sens2"}) {
    TestEffect other(false, alike, 1, 0, 0);
    EXPECT_TRUE(other.MotionEnabled()) << alike;
  }
}

TEST(CommonParams, AutoMaterialAndMaskDefaults) {
  struct Case {
    int autoMaterial, expectMaterial, maskDefault;
    float scope, maskSource;
  };
  // autoMaterial clamps to 0..9 (-3 → 0, 12 → 9). maskDefault 1 sets Mask_Source to 1 and 2 sets
  // Scope to 0, while 0 or 7 leave Scope 1 and Mask_Source 0.
  const Case cases[] = {
      {-3, 0, 0, 1, 0}, {12, 9, 1, 1, 1}, {6, 6, 2, 0, 0}, {4, 4, 7, 1, 0},
  };
  for (const Case& c : cases) {
    TestEffect e(false, nullptr, 1, c.autoMaterial, c.maskDefault);
    EXPECT_EQ(e.AutoMaterial(), c.expectMaterial);
    EXPECT_EQ(e.Params().Find("Scope")->defaultValue, c.scope) << c.maskDefault;
    EXPECT_EQ(e.Params().Find("Mask_Source")->defaultValue, c.maskSource) << c.maskDefault;
  }
}

TEST(CommonParams, DisplayNamesAndInertiaText) {
  // Underscores become spaces in display names, and the word inertia in a comment is enough to
  // turn GenericInertia off.
  TestEffect e(false, "My_Own_Param", 1, 0, 0, "void main() { /* inertia */ }");
  EXPECT_EQ(e.Params().Find("My_Own_Param")->displayName, "My Own Param");
  EXPECT_EQ(e.Params().Find("Render_Scale")->displayName, "Render Scale");
  EXPECT_EQ(e.Params().Find("Luma_Key")->displayName, "Luma Key");
  EXPECT_FALSE(e.GenericInertia());
}

TEST(Params, SetFloatFollowsTheKind) {
  KELD_Vantrel v;
  ParamList& p = v.Params();
  auto index = [&](const char* name) {
    for (uint32_t i = 0; i < p.Count(); ++i)
      if (p[i].name == name) return i;
    // 999 marks a name that is not found.
    return 999u;
  };
  const uint32_t material = index("Material"), cycle = index("Cycle");
  // Material drops 12 to 0 (None) and negatives to 0, but stores 3.7 and 11.5 unrounded.
  EXPECT_TRUE(p.SetFloat(material, 12.0f));
  EXPECT_EQ(p[material].value, 0.0f);  // past the list selects "None"
  EXPECT_TRUE(p.SetFloat(material, 3.7f));
  EXPECT_EQ(p[material].value, 3.7f);  // kept as set; readers round
  EXPECT_TRUE(p.SetFloat(material, 11.5f));
  EXPECT_EQ(p[material].value, 11.5f);
  EXPECT_TRUE(p.SetFloat(material, -0.25f));
  EXPECT_EQ(p[material].value, 0.0f);
  EXPECT_TRUE(p.SetFloat(material, -1.0f));
  EXPECT_EQ(p[material].value, 0.0f);
  EXPECT_TRUE(p.SetFloat(cycle, 2.5f));
  EXPECT_EQ(p[cycle].value, 2.5f);
  // Cycle instead clamps 7 down to 3.
  EXPECT_TRUE(p.SetFloat(cycle, 7.0f));
  EXPECT_EQ(p[cycle].value, 3.0f);
  // Not finite, or past the list: refused, nothing changed.
  EXPECT_FALSE(p.SetFloat(cycle, std::numeric_limits<float>::quiet_NaN()));
  EXPECT_FALSE(p.SetFloat(cycle, std::numeric_limits<float>::infinity()));
  EXPECT_EQ(p[cycle].value, 3.0f);
  EXPECT_FALSE(p.SetFloat(static_cast<uint32_t>(p.Count()), 0.5f));
}

TEST(Params, UniformDeclarationsGroupColours) {
  ParamList p;
  auto add = [&](const char* name, uint32_t type) {
    p.AddRange(name, 0.0f, 0.0f, 1.0f);
    // Types are set after AddRange so that grouping can be tested on bare ranges.
    p[p.Count() - 1].type = type;
  };
  add("Tint", 2); add("Tint_green", 3); add("Tint_blue", 4);
  add("Glow", 200); add("Glow_saturation", 201); add("Glow_brightness", 202); add("Glow_alpha", 203);
  add("On", 0); add("Kick", 1); add("Fft", 12); add("Amount", 10); add("Choice", 11);
  add("Lonely", 2);
  // Types 2–4 fold into one vec3 and 200–203 into one vec4, each named after its head. Types 0 and
  // 1 become bool, 10 and 11 float, 12 gets no uniform, and a lone type-2 head stays a float.
  EXPECT_EQ(ParamUniformDeclarations(p),
            "uniform vec3 Tint;\nuniform vec4 Glow;\nuniform bool On;\nuniform bool Kick;\n"
            "uniform float Amount;\nuniform float Choice;\nuniform float Lonely;\n");
}

TEST(Params, HsvToRgbSixSectors) {
  float r, g, b;
  HsvToRgb(0.0f, 1.0f, 1.0f, &r, &g, &b);
  EXPECT_FLOAT_EQ(r, 1.0f); EXPECT_FLOAT_EQ(g, 0.0f); EXPECT_FLOAT_EQ(b, 0.0f);
  // Hue wraps at 1, and zero saturation gives grey at the value, 0.25 in each channel.
  HsvToRgb(1.0f, 1.0f, 1.0f, &r, &g, &b);  // hue 1 counts as 0
  EXPECT_FLOAT_EQ(r, 1.0f); EXPECT_FLOAT_EQ(g, 0.0f);
  HsvToRgb(0.5f, 1.0f, 0.5f, &r, &g, &b);
  EXPECT_FLOAT_EQ(r, 0.0f); EXPECT_FLOAT_EQ(g, 0.5f); EXPECT_FLOAT_EQ(b, 0.5f);
  HsvToRgb(0.3f, 0.0f, 0.25f, &r, &g, &b);
  EXPECT_FLOAT_EQ(r, 0.25f); EXPECT_FLOAT_EQ(g, 0.25f); EXPECT_FLOAT_EQ(b, 0.25f);
}

}  // namespace
}  // namespace qel
