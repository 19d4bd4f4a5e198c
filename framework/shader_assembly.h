// Composition of an effect's fragment text into the framework's program texts,
// and the rewrite of built-in maths calls into their guarded versions.
#pragma once
#include <string>
#include <string_view>

namespace qel {

// Replaces calls of smoothstep, normalize, sqrt, pow, atan, log2 and log (in
// that order, one full pass each) by fxSmoothstep ... fxLog. A name counts as a
// call when it is not preceded by a letter, digit, '.' or '_' and is followed,
// after spaces and tabs only, by '('.
std::string SafeMathRewrite(std::string_view text);

// Replaces every call of `name` (as defined above) by `newName`.
std::string RewriteCalls(std::string_view text, std::string_view name, std::string_view newName);

struct ComposeOptions {
  bool make3D = false;
  bool motionReveal = false;
};

struct ComposedShaders {
  bool genericInertia = false;
  std::string mainSource;
};

// True when the effect text mentions neither "bodyVel" nor "inertia".
bool WantsGenericInertia(std::string_view effectText);

// The main effect text: first "void main()" renamed to fxMainQel, every
// "i_uv" turned into "fxUV".
std::string MainEffectText(std::string_view effectText);

// The whole main fragment text (without the host header and parameter
// uniforms, which the host layer puts in front).
ComposedShaders ComposeMainSource(std::string_view effectText, const ComposeOptions& options);

}  // namespace qel
