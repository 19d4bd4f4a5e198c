#include "shader_assembly.h"

#include <cctype>

#include "embedded_text.h"

namespace qel {
namespace {

bool IsBoundaryBefore(std::string_view text, size_t p) {
  if (p == 0) return true;
  const unsigned char c = static_cast<unsigned char>(text[p - 1]);
  return !(std::isalnum(c) || c == '.' || c == '_');
}

bool IsCallAfter(std::string_view text, size_t end) {
  while (end < text.size() && (text[end] == ' ' || text[end] == '\t')) ++end;
  return end < text.size() && text[end] == '(';
}

void ReplaceAll(std::string& text, std::string_view from, std::string_view to) {
  size_t p = 0;
  while ((p = text.find(from, p)) != std::string::npos) {
    text.replace(p, from.size(), to);
    p += to.size();
  }
}

}  // namespace

std::string RewriteCalls(std::string_view text, std::string_view name, std::string_view newName) {
  std::string out(text);
  size_t p = 0;
  while ((p = out.find(name, p)) != std::string::npos) {
    if (IsBoundaryBefore(out, p) && IsCallAfter(out, p + name.size())) {
      out.replace(p, name.size(), newName);
      p += newName.size();
    } else {
      p += 1;
    }
  }
  return out;
}

std::string SafeMathRewrite(std::string_view text) {
  static constexpr std::string_view kPairs[][2] = {
      {"smoothstep", "fxSmoothstep"}, {"normalize", "fxNormalize"}, {"sqrt", "fxSqrt"},
      {"pow", "fxPow"},               {"atan", "fxAtan"},           {"log2", "fxLog2"},
      {"log", "fxLog"},
  };
  std::string out(text);
  for (const auto& pair : kPairs) out = RewriteCalls(out, pair[0], pair[1]);
  return out;
}

bool WantsGenericInertia(std::string_view effectText) {
  return effectText.find("bodyVel") == std::string_view::npos &&
         effectText.find("inertia") == std::string_view::npos;
}

std::string MainEffectText(std::string_view effectText) {
  std::string text(effectText);
  constexpr std::string_view kMain = "void main()";
  const size_t p = text.find(kMain);
  if (p != std::string::npos) text.replace(p, kMain.size(), "void fxMainQel()");
  ReplaceAll(text, "i_uv", "fxUV");
  return text;
}

ComposedShaders ComposeMainSource(std::string_view effectText, const ComposeOptions& options) {
  ComposedShaders out;
  out.genericInertia = WantsGenericInertia(effectText);
  std::string& s = out.mainSource;
  s += "#define FX_GENERIC_INERTIA ";
  s += out.genericInertia ? "1" : "0";
  s += "\n#define FX_MAKE_3D ";
  s += options.make3D ? "1" : "0";
  s += "\n#define FX_MOTION_REVEAL ";
  s += options.motionReveal ? "1" : "0";
  s += "\nvec2 fxUV;\nvec2 fxUV0;\nuniform sampler2D revealField;\nuniform sampler2D inertiaField;\n"
       "uniform float fxInertiaPre;\n";
  s += embedded::safe_math;
  std::string rest;
  rest += embedded::common;
  rest += MainEffectText(effectText);
  rest += embedded::wrapper_main;
  s += SafeMathRewrite(rest);
  return out;
}

}  // namespace qel
