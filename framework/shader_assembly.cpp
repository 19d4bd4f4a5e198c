/*
 * Rewrites GLSL text for the main fragment shader: main() is renamed, i_uv becomes fxUV, calls to
 * some built-ins go to fx-prefixed versions, and feature defines are put in front.
 * SpecialisedMainSource later turns off features by flipping those defines to 0;
 * VolumeFollowsParameter checks each vol3D call's last argument.
 */
#include "shader_assembly.h"

#include <cctype>

#include "embedded_text.h"

namespace qel {
namespace {

bool IsBoundaryBefore(std::string_view text, size_t p) {
  if (p == 0) return true;
  const unsigned char c = static_cast<unsigned char>(text[p - 1]);
  // A preceding letter, digit, '.' or '_' means the match is part of a longer name or a member, so
  // 'mypow(' and 'v.pow(' are not calls.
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
    // 'pow (x, 2)' becomes 'fxPow (x, 2)'; 'pow' in 'power' fails the call test and the search
    // moves on by one.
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
      {"smoothstep", "fxSmoothstep"},
      {"normalize", "fxNormalize"},
      {"sqrt", "fxSqrt"},
      {"pow", "fxPow"},
      {"atan", "fxAtan"},
      {"log2", "fxLog2"},
      {"log", "fxLog"},
  };
  std::string out(text);
  // Order does not matter between log2 and log: 'log' in 'log2(' is followed by '2', not '(', so
  // it is not taken.
  for (const auto& pair : kPairs) out = RewriteCalls(out, pair[0], pair[1]);
  return out;
}

bool WantsGenericInertia(std::string_view effectText) {
  // Plain substring test, so either word anywhere in the text, comments included, turns generic
  // inertia off.
  return effectText.find("bodyVel") == std::string_view::npos &&
         effectText.find("inertia") == std::string_view::npos;
}

std::string MainEffectText(std::string_view effectText) {
  std::string text(effectText);
  constexpr std::string_view kMain = "void main()";
  const size_t p = text.find(kMain);
  if (p != std::string::npos) text.replace(p, kMain.size(), "void fxMainQel()");
  // Unlike RewriteCalls this checks no boundaries, so every i_uv in the text is replaced.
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
  s +=
      "\nvec2 fxUV;\nvec2 fxUV0;\nuniform sampler2D revealField;\nuniform sampler2D inertiaField;\n"
      "uniform float fxInertiaPre;\n";
  // safe_math is added as is; only the text after it goes through SafeMathRewrite.
  s += embedded::safe_math;
  std::string rest;
  // The main pass sets the input's read bounds once per frame (fxInputBounds).
  rest += "#define FX_INPUT_BOUNDS 1\n";
  rest += embedded::common;
  rest += MainEffectText(effectText);
  rest += embedded::wrapper_main;
  s += SafeMathRewrite(rest);
  return out;
}

bool VolumeFollowsParameter(std::string_view text) {
  int calls = 0;
  for (std::string_view name : {std::string_view("vol3D"), std::string_view("vol3DPM")}) {
    size_t p = 0;
    while ((p = text.find(name, p)) != std::string_view::npos) {
      const size_t end = p + name.size();
      // 'vol3D' also matches the start of 'vol3DPM(', but there the next character is 'P', not
      // '(', so only the longer name's own pass counts it.
      const bool call =
          IsBoundaryBefore(text, p) && IsCallAfter(text, end) &&
          !(end < text.size() &&
            (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '_'));
      size_t q = p;
      p = end;
      if (!call) continue;
      // A definition: the name follows its return type.
      while (q > 0 && (text[q - 1] == ' ' || text[q - 1] == '\t')) --q;
      // Preceded by vec3 or vec4 means a definition, which is skipped.
      if (q >= 4 && (text.substr(q - 4, 4) == "vec3" || text.substr(q - 4, 4) == "vec4")) continue;
      // The last argument of the call, up to its closing parenthesis.
      size_t open = text.find('(', end);
      int depth = 0;
      size_t lastComma = open, close = std::string_view::npos;
      // Depth tracks nesting so commas inside inner calls are ignored: for vol3D(p, f(a, b)) the
      // last argument is f(a, b), which fails the test.
      for (size_t i = open; i < text.size(); ++i) {
        if (text[i] == '(') ++depth;
        if (text[i] == ')' && --depth == 0) {
          close = i;
          break;
        }
        if (text[i] == ',' && depth == 1) lastComma = i;
      }
      // An unclosed call or any other last argument makes the whole check false; none found also
      // gives false.
      if (close == std::string_view::npos) return false;
      std::string_view arg = text.substr(lastComma + 1, close - lastComma - 1);
      while (!arg.empty() && std::isspace(static_cast<unsigned char>(arg.front())))
        arg.remove_prefix(1);
      while (!arg.empty() && std::isspace(static_cast<unsigned char>(arg.back())))
        arg.remove_suffix(1);
      if (arg != "Volume_3D") return false;
      ++calls;
    }
  }
  return calls > 0;
}

std::string SpecialisedMainSource(std::string_view mainSource, const FeatureState& state,
                                  bool volumeSwitch) {
  std::string s = "#define FX_SPECIALISED 1\n#define FX_INERTIA_PRE ";
  s += state.inertiaPre ? "1" : "0";
  s += "\n#define FX_MASK_MODE ";
  s += std::to_string(state.maskMode);
  s += "\n";
  if (volumeSwitch) {
    s += "#define FX_VOLUME_3D ";
    s += state.volume3D ? "1\n" : "0\n";
  }
  std::string body(mainSource);
  auto off = [&body](std::string_view line, bool on) {
    const size_t p = body.find(line);
    // Only the first occurrence is changed, its trailing 1 becoming 0; a define already 0 is not
    // found and stays.
    if (!on && p != std::string::npos) body[p + line.size() - 1] = '0';
  };
  off("#define FX_GENERIC_INERTIA 1", state.inertia);
  off("#define FX_MAKE_3D 1", state.studio3D);
  off("#define FX_MOTION_REVEAL 1", state.reveal);
  return s + body;
}

}  // namespace qel
