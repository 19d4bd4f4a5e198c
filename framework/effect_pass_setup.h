// Fragment texts of the pre and state programs: the effect's own text with
// FX_PRE or FX_STATE defined, the library, and a main() that writes fxPre or
// fxState of the target's own uv.
#pragma once
#include <string>
#include <string_view>

namespace qel {

enum class EffectPassKind { Pre, State };

// The whole fragment text (without the host header and parameter uniforms,
// which the host layer puts in front). The effect's main() stays in the text
// as fxUnusedMainQel; its coordinate is not redirected.
std::string ComposeEffectPassSource(std::string_view effectText, EffectPassKind kind);

}  // namespace qel
