// The block of framework parameters every effect shows after its own, and
// the composition of the effect's shader texts.
#include <algorithm>

#include "framework/fx_base.h"
#include "framework/shader_assembly.h"

namespace qel {

void FXBase::SetEffectShader(std::string_view shaderSource, int make3D, int autoMaterialRow,
                             int maskDefault) {
  // Rows outside 0..9 are clamped, so 12 becomes 9.
  autoMaterial = std::clamp(autoMaterialRow, 0, 9);

  // The motion block is added only when the effect has not declared Motion_Sens itself; then the
  // main shader also gets motion reveal.
  motionReveal = params_.Find("Motion_Sens") == nullptr;
  if (motionReveal) {
    params_.AddOption("Motion_Mode", 0, {"No Motion", "Motion"});
    params_.AddRange("Motion", 1.0f, 0.0f, 1.0f);
    params_.AddRange("Motion_Sens", 0.6f, 0.0f, 1.0f);
    params_.AddRange("Motion_Decay", 0.92f, 0.0f, 0.99f);
    motionEnabled = true;
  }

  // Set here and again from ComposeMainSource below, by the same rule.
  genericInertia = WantsGenericInertia(shaderSource);

  if (make3D != 0) params_.AddRange("Studio_3D", 0.0f, 0.0f, 1.0f);

  params_.AddRange("Debris", 0.35f, 0.0f, 1.0f);
  params_.AddRange("Collide", 1.0f, 0.0f, 1.0f);
  params_.AddRange("Ground", 1.0f, 0.0f, 1.0f);
  params_.AddOption("Material", 0,
                    {"None", "Auto", "Fragment", "Solid", "Leaf Paper", "Water", "Viscous",
                     "Gas Fire", "Light", "Sparks", "Sand Dust", "Digital"});
  params_.AddRange("Edge_Smooth", 0.8f, 0.0f, 1.0f);
  params_.AddRange("Inertia", 1.0f, 0.0f, 2.0f);
  // Scope starts at Full Frame only for maskDefault 2, else Person; Mask_Source starts at Luma Key
  // only for 1.
  params_.AddOption("Scope", maskDefault == 2 ? 0 : 1, {"Full Frame", "Person"});
  params_.AddOption("Mask_Source", maskDefault == 1 ? 1 : 0, {"Alpha (Mattix)", "Luma Key"});
  params_.AddRange("Luma_Key", 0.12f, 0.0f, 1.0f);
  params_.AddOption("Render_Scale", 0, {"Auto", "Full", "75%", "50%"});

  // Runs once all parameters, the effect's and these, are declared.
  params_.SetDisplayNamesFromNames();

  ComposeOptions options;
  options.make3D = make3D != 0;
  options.motionReveal = motionReveal;
  ComposedShaders composed = ComposeMainSource(shaderSource, options);
  genericInertia = composed.genericInertia;
  mainSource = std::move(composed.mainSource);
  SetMainFragmentText(mainSource);
  // Composes pre and state texts only for passes the constructor enabled before this call.
  ComposeEffectPassSources(shaderSource);
}

}  // namespace qel
