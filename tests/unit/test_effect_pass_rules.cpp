// Sizes and slots of the optional effect passes, the composed pre and state
// texts, and the performance log's line.
#include <gtest/gtest.h>

#include "diagnostics/perf_log.h"
#include "framework/effect_pass_setup.h"
#include "pipeline/effect_passes.h"

namespace qel {
namespace {

// The cap is on pixel count, 1920 × 1080 = 2,073,600, with the aspect kept: 7680×1080 halves to
// 3840×540 rather than fitting the width. Each side is raised to at least 8, so 10×4 at 0.5 (5×2)
// becomes 8×8.
TEST(EffectPassSizes, EchoAndStateBuffersAreCappedAtFullHd) {
  struct Case {
    int w, h;
    float scale;
    PassSize want;
  } cases[] = {
      {1920, 1080, 0.5f, {960, 540}},   {3840, 2160, 1.0f, {1920, 1080}},
      {1920, 1080, 1.0f, {1920, 1080}}, {10, 4, 0.5f, {8, 8}},
      {7680, 1080, 1.0f, {3840, 540}},  // aspect kept
  };
  for (const Case& c : cases)
    EXPECT_EQ(ViewportPassSize(c.w, c.h, c.scale), c.want) << c.w << "x" << c.h << " " << c.scale;
}

// The expectations raise the scaled size toward 720 rows (1920×1080 at 0.5: 960×540 → 1280×720)
// and keep small renders whole. They then shrink it, aspect kept, to fit the budget: 3840×1080
// would rise to 2560×720 and ends at 1920×540 = 1,036,800 pixels, and 3840×2160 ends at 1357×763 =
// 1,035,391.
TEST(EffectPassSizes, PrePassFollowsTheRenderSizeWithinItsBudget) {
  struct Case {
    int w, h, h0;
    float scale;
    double budget;
    int fixedW, fixedH;
    PassSize want;
  } cases[] = {
      {1920, 1080, 1080, 0.5f, 1036800.0, 0, 0, {1280, 720}},  // at least 720 rows
      {960, 540, 540, 0.5f, 1036800.0, 0, 0, {960, 540}},      // small: full size
      {3840, 2160, 2160, 0.5f, 1036800.0, 0, 0, {1357, 763}},  // 1920 x 1080 over the budget
      {3840, 1080, 1080, 0.5f, 1036800.0, 0, 0, {1920, 540}},  // 2560 x 720 over the budget
      {640, 360, 360, 0.5f, 100.0, 0, 0, {85, 48}},            // budget floored at 4096
      {16, 16, 6, 0.5f, 1036800.0, 0, 0, {16, 16}},
      {1920, 1080, 1080, 0.5f, 1036800.0, 64, 1, {64, 1}},  // fixed size
  };
  for (const Case& c : cases) {
    PrePassState config;
    config.preScale = c.scale;
    config.preMaxPixels = c.budget;
    config.preFixedW = c.fixedW;
    config.preFixedH = c.fixedH;
    EXPECT_EQ(PrePassSize(c.w, c.h, c.h0, config), c.want) << c.w << "x" << c.h;
  }
}

// Slots count back from the one before next, wrapping (EchoSlot(0, 4, 0) is 3); ages past count −
// 1 stay on the oldest, which is next itself.
TEST(EffectPassSizes, EchoSlotsAreNewestFirstAndRepeatTheOldest) {
  // Three frames, next write into slot 2: newest 1, then 0, then 2 (oldest).
  EXPECT_EQ(EchoSlot(2, 3, 0), 1);
  EXPECT_EQ(EchoSlot(2, 3, 1), 0);
  EXPECT_EQ(EchoSlot(2, 3, 2), 2);
  EXPECT_EQ(EchoSlot(2, 3, 3), 2);
  EXPECT_EQ(EchoSlot(0, 4, 0), 3);
  EXPECT_EQ(EchoSlot(0, 1, 3), 0);
}

// Unlike MainEffectText, these texts keep i_uv as written. The effect's own main becomes
// fxUnusedMainQel, and a new main evaluates fxPre or fxState at i_uv / maxUV.
TEST(EffectPassTexts, PreAndStateTextsKeepTheEffectsCoordinate) {
  const std::string effect =
      "float my_i_uv;\nvoid main() { fragColor = vec4( pow( i_uv.x, 2.0 ) ); }\n";
  const std::string pre = ComposeEffectPassSource(effect, EffectPassKind::Pre);
  const std::string state = ComposeEffectPassSource(effect, EffectPassKind::State);
  EXPECT_EQ(
      pre.rfind("#define FX_PRE 1\nvec2 fxUV;\nvec2 fxUV0;\nuniform sampler2D revealField;\n", 0),
      0u);
  EXPECT_EQ(state.rfind("#define FX_STATE 1\n", 0), 0u);
  for (const std::string& s : {pre, state}) {
    EXPECT_NE(s.find("float my_i_uv;"), std::string::npos);
    EXPECT_NE(s.find("void fxUnusedMainQel() { fragColor = vec4( fxPow( i_uv.x, 2.0 ) ); }"),
              std::string::npos);
  }
  EXPECT_NE(pre.find("void main() { fragColor = clamp( fxPre( i_uv / maxUV ), vec4( -65000.0 ), "
                     "vec4( 65000.0 ) ); }\n"),
            std::string::npos);
  // The state is kept across frames: stored through the finite helper.
  EXPECT_NE(state.find("void main() { fragColor = clamp( fxFiniteHalf( fxState( i_uv / maxUV ) ), "
                       "vec4( 0.0 ), vec4( 65000.0 ) ); }\n"),
            std::string::npos);
  EXPECT_NE(state.find("vec4 fxFiniteHalf( vec4 v )"), std::string::npos);
  // fxFiniteHalf belongs only to the state text, and the state text carries no FX_PRE.
  EXPECT_EQ(pre.find("fxFiniteHalf"), std::string::npos);
  EXPECT_EQ(state.find("FX_PRE"), std::string::npos);
}

// The columns have fixed widths: scale 0.75 prints as 75%, 59.96 fps as 60.0, and timings with two
// decimals.
TEST(PerfLogLine, FieldsAndColumns) {
  EXPECT_EQ(
      perflog::FormatLine("2026-12-13 18:00:05", "Qel Vantrel", 1280, 720, 0.75f, 59.96, 1.234, 2.5,
                          0.5, 1.25),
      "2026-12-13 18:00:05  Qel Vantrel        1280x720   scale  75%   60.0 fps  gpu   1.23 ms "
      "(max   2.50)  cpu  0.50 ms (max  1.25)\n");
  // No GPU sample in the window.
  EXPECT_NE(perflog::FormatLine("s", "n", 8, 8, 1.0f, 1.0, -1.0, 0.0, 0.0, 0.0)
                .find("gpu  -1.00 ms (max   0.00)"),
            std::string::npos);
  // LogName keeps at most 16 characters and turns nullptr into an empty string.
  EXPECT_EQ(perflog::LogName("Qel Pass Probe Effect"), "Qel Pass Probe E");
  EXPECT_EQ(perflog::LogName("0123456789abcdef"), "0123456789abcdef");
  EXPECT_EQ(perflog::LogName(nullptr), "");
}

}  // namespace
}  // namespace qel
