// The main pass (the effect's composed shader with every framework input)
// and the upscaling blit.
#include <cmath>
#include <optional>

#include "embedded_text.h"
#include "framework/fx_base.h"
#include "pipeline/pass.h"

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

  Program& program = MainProgram();
  ScopedProgram bound(program.Handle());
  ScopedTexture input(0, f.inputTex);
  program.SetInt("inputTexture", 0);
  program.SetVec2("maxUV", f.maxUV[0], f.maxUV[1]);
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
}

}  // namespace qel
