// The main pass (the effect's composed shader with every framework input)
// and the upscaling blit.
#include <algorithm>
#include <cmath>
#include <optional>

#include "embedded_text.h"
#include "draw_text.h"
#include "framework/fx_base.h"
#include "framework/shader_assembly.h"
#include "draw/pass.h"

namespace qel {

bool FXBase::EnsureBlitProgram() {
  if (output.blitProgram.Ready()) return true;
  if (output.blitCompileFailed) return false;
  if (!output.blitProgram.Compile(embedded::quad_vs, embedded::copy_fs))
    output.blitCompileFailed = true;
  return output.blitProgram.Ready();
}

FXBase::MainTarget FXBase::ChooseMainTarget(const FrameValues& f) {
  const float debrisAmount = Params().ValueOr("Debris", 0.0f);
  const int material = static_cast<int>(std::lround(Params().ValueOr("Material", 0.0f)));
  if (material != 0 && debrisAmount > 0.001f && DebrisInit(f.renderW, f.renderH) &&
      debris.debrisCanvas) {
    return MainTarget::DebrisCanvas;
  }
  if (f.renderScale < 0.999f) {
    if (EnsureBlitProgram() && AcquireShared(output.scaledTarget, f.renderW, f.renderH)) {
      output.scaledW = f.renderW;
      output.scaledH = f.renderH;
      return MainTarget::Scaled;
    }
    output.scaledW = output.scaledH = 0;
  }
  return MainTarget::Host;
}

// The main program for this frame's feature state: its specialised program
// once linked (started without waiting on the first frame that needs it),
// else the general program, which is always correct.
Program& FXBase::ChooseMainProgram(const FrameValues& f) {
  if (!output.specialise) return MainProgram();
  const ParamList& p = Params();
  FeatureState s;
  s.inertia = genericInertia && p.ValueOr("Inertia", 1.0f) > 0.0f;
  s.inertiaPre = s.inertia && f.bigOutput;
  s.studio3D = p.ValueOr("Studio_3D", 0.0f) > 0.001f;
  s.reveal = motionReveal && p.ValueOr("Motion_Mode", 0.0f) > 0.5f &&
             p.ValueOr("Motion", 1.0f) > 0.001f && motion.revealField.Current().Exists();
  s.volume3D = p.ValueOr("Volume_3D", 0.0f) > 0.001f;
  if (p.ValueOr("Scope", 0.0f) >= 0.5f) {
    s.maskMode = static_cast<int>(p.ValueOr("Mask_Source", 0.0f) + 0.5f) == 1 ? 2 : 1;
  } else {
    s.maskMode = 0;
  }
  if (output.volumeSwitch < 0) {
    output.volumeSwitch =
        p.Find("Volume_3D") != nullptr && VolumeFollowsParameter(mainSource) ? 1 : 0;
  }
  const int key = s.Key();
  MainVariant* variant = nullptr;
  for (auto& v : output.variants) {
    if (v->key == key) variant = v.get();
  }
  if (!variant) {
    output.variants.push_back(std::make_unique<MainVariant>());
    variant = output.variants.back().get();
    variant->key = key;
    variant->program.CompileAsync(
        EffectVertexShader(),
        ComposeEffectFragment(SpecialisedMainSource(mainSource, s, output.volumeSwitch == 1)));
  }
  if (variant->program.Pending()) variant->program.Poll();
  return variant->program.Ready() ? variant->program : MainProgram();
}

void FXBase::MainPass(const FrameValues& f, MainTarget target) {
  const RenderTarget* intermediate = nullptr;
  if (target == MainTarget::Scaled) intermediate = &output.scaledTarget->target;
  if (target == MainTarget::DebrisCanvas) intermediate = &debris.debrisCanvas->target;

  std::optional<ScopedFramebuffer> fb;
  if (intermediate) {
    fb.emplace(intermediate->framebuffer, f.hostDrawFbo, f.hostReadFbo);
    glViewport(0, 0, f.renderW, f.renderH);
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT);
  }

  Program& program = ChooseMainProgram(f);
  ScopedProgram bound(program.Handle());
  if (&program != &MainProgram()) {
    UploadHostValues(program);
    UploadParamValues(program);
  }
  ScopedTexture input(0, f.inputTex);
  program.SetInt("inputTexture", 0);
  program.SetVec2("maxUV", f.maxUV[0], f.maxUV[1]);
  {
    // Where srcPM may read: half a texel of the bound input inside the
    // picture (the stabilised copy, when it stands in, may be smaller).
    const bool copy = f.inputTex != f.hostInputTex;
    const int inW = copy ? mask.stabInput.Current().width : f.inputHardwareW;
    const int inH = copy ? mask.stabInput.Current().height : f.inputHardwareH;
    const float lo[2] = {0.5f / static_cast<float>(std::max(1, inW)),
                         0.5f / static_cast<float>(std::max(1, inH))};
    program.SetVec4("fxInputBounds", lo[0], lo[1], std::max(f.maxUV[0] - lo[0], lo[0]),
                    std::max(f.maxUV[1] - lo[1], lo[1]));
  }
  program.SetVec2("fieldTexel", 1.0f / 480.0f, 1.0f / static_cast<float>(f.fieldH));
  if (intermediate) {
    program.SetVec2("resolution", static_cast<float>(f.renderW), static_cast<float>(f.renderH));
  }
  ScopedTexture maskTex(1, mask.maskField.Current().texture);
  program.SetInt("maskField", 1);
  program.SetFloat("beatClock", StepBarClock(barCount, lastPhase, Phase()));

  std::optional<ScopedTexture> motionTex, physTex, revealTex, inertiaTex;
  if (motionEnabled) {
    motionTex.emplace(3, motion.motionField.Current().texture);
    program.SetInt("motionField", 3);
  }
  physTex.emplace(5, phys.physField.Current().texture);
  program.SetInt("physField", 5);
  if (genericInertia) {
    if (f.bigOutput) {
      inertiaTex.emplace(15, phys.inertiaField.texture);
      program.SetInt("inertiaField", 15);
      program.SetFloat("fxInertiaPre", 1.0f);
    } else {
      program.SetFloat("fxInertiaPre", 0.0f);
    }
  }
  if (motionReveal) {
    // The sampler keeps its own unit whether or not a mask exists, so it
    // never reads the input on unit 0.
    program.SetInt("revealField", 6);
    if (motion.revealField.Current().Exists()) {
      revealTex.emplace(6, motion.revealField.Current().texture);
    } else if (motion.revealActive) {
      // Reveal wanted but no mask (its program failed or its targets could
      // not be allocated): show the effect as with "No Motion".
      program.SetFloat("Motion_Mode", 0.0f);
    }
  }

  EffectPassBindings passInputs;  // echo history, state and pre
  BindEffectPassInputs(program, f, passInputs);

  BeforeMainDraw();
  FullScreenQuad().Draw();
  AfterMainDraw();
}

void FXBase::Blit(const FrameValues& f) {
  glViewport(f.hostViewport[0], f.hostViewport[1], f.hostViewport[2], f.hostViewport[3]);
  ScopedProgram bound(output.blitProgram.Handle());
  ScopedTextures src(output.blitProgram, {{"src", output.scaledTarget->target.texture}});
  FullScreenQuad().Draw();
}

void OutputState::Release() {
  blitProgram.Release();
  ReleaseShared(scaledTarget);
  scaledW = scaledH = 0;
  blitCompileFailed = false;
  for (auto& v : variants) v->program.Release();
  variants.clear();
}

}  // namespace qel
