// Switching on the optional effect passes (echo history, pre and state) and
// composing the fragment texts of the pre and state programs.
#include "framework/effect_pass_setup.h"

#include <algorithm>

#include "embedded_text.h"
#include "draw_text.h"
#include "framework/fx_base.h"
#include "framework/shader_assembly.h"

namespace qel {

std::string ComposeEffectPassSource(std::string_view effectText, EffectPassKind kind) {
  std::string text(effectText);
  constexpr std::string_view kMain = "void main()";
  const size_t p = text.find(kMain);
  if (p != std::string::npos) text.replace(p, kMain.size(), "void fxUnusedMainQel()");

  std::string s = kind == EffectPassKind::Pre ? "#define FX_PRE 1\n" : "#define FX_STATE 1\n";
  s += "vec2 fxUV;\nvec2 fxUV0;\nuniform sampler2D revealField;\n";
  s += embedded::safe_math;
  // The state is kept from frame to frame: it is stored through the finite
  // helpers, as every pass that keeps history (NaN is not left to clamp).
  if (kind == EffectPassKind::State) s += embedded::history_finite;
  std::string rest(embedded::common);
  rest += text;
  rest += kind == EffectPassKind::Pre ? embedded::pre_main : embedded::state_main;
  s += SafeMathRewrite(rest);
  return s;
}

void FXBase::EnableHistory(int frames, float scale, float interval) {
  echo.echoFrames = std::clamp(frames, 0, 4);  // there are four echo targets
  echo.echoScale = scale;
  echo.echoInterval = interval;
}

void FXBase::EnablePre(float scale, double maxPixels, int fixedW, int fixedH) {
  pre.prePassEnabled = true;
  pre.preScale = scale;
  pre.preMaxPixels = maxPixels;
  pre.preFixedW = fixedW;
  pre.preFixedH = fixedH;
}

void FXBase::EnableState(float scale, int iterations) {
  state.statePassEnabled = true;
  state.stateScale = scale;
  state.stateIterations = iterations;
}

void FXBase::ComposeEffectPassSources(std::string_view shaderSource) {
  if (pre.prePassEnabled)
    pre.preSource = ComposeEffectPassSource(shaderSource, EffectPassKind::Pre);
  if (state.statePassEnabled)
    state.stateSource = ComposeEffectPassSource(shaderSource, EffectPassKind::State);
}

}  // namespace qel
