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

// Which optional blocks of the main program a frame needs. The fully general
// program decides each of them per pixel from its uniforms; a specialised
// program is composed from the same text with the blocks that are off left
// out (FX_ defines), so a software rasteriser, which runs every branch, and a
// GPU, which pays registers for them, only carry what is in use.
struct FeatureState {
  bool inertia = true;      // generic inertia block (Inertia > 0)
  bool inertiaPre = false;  // ... reading the once-per-frame low-passed field
  bool studio3D = true;     // studio 3D look (Studio_3D > 0.001)
  bool reveal = true;       // motion reveal (Motion_Mode > 0.5 and Motion > 0.001)
  bool volume3D = true;     // vol3D shading (Volume_3D > 0.001)
  int maskMode = 0;         // maskAt: 0 "Full Frame", 1 alpha, 2 luma key

  int Key() const {
    return (inertia ? 1 : 0) | (inertiaPre ? 2 : 0) | (studio3D ? 4 : 0) | (reveal ? 8 : 0) |
           (volume3D ? 16 : 0) | (maskMode << 5);
  }
};

// True when every call of vol3D and vol3DPM in the effect text passes the
// parameter Volume_3D as its amount (and there is at least one), so that
// vol3D can be compiled out while that parameter is 0.
bool VolumeFollowsParameter(std::string_view effectText);

// The main fragment text for one feature state, made from the composed
// `mainSource`: the switches of the blocks that are off set to 0 and the
// specialising defines put in front. `volumeSwitch`: whether the volume
// shading may be compiled out (VolumeFollowsParameter).
std::string SpecialisedMainSource(std::string_view mainSource, const FeatureState& state,
                                  bool volumeSwitch);

}  // namespace qel
