// The main pass (the effect's composed shader with every framework input)
// and the upscaling blit.
#include <cmath>
#include <optional>

#include "embedded_text.h"
#include "framework/fx_base.h"
#include "pipeline/pass.h"

namespace qel {

bool FXBase::EnsureBlitProgram() {
  if (blitProgram.Ready()) return true;
  if (blitCompileFailed) return false;
  if (!blitProgram.Compile(embedded::quad_vs, embedded::copy_fs)) blitCompileFailed = true;
  return blitProgram.Ready();
}

FXBase::MainTarget FXBase::ChooseMainTarget(const FrameValues& f) {
  const float debris = Params().ValueOr("Debris", 0.0f);
  const int material = static_cast<int>(std::lround(Params().ValueOr("Material", 0.0f)));
  if (material != 0 && debris > 0.001f && DebrisInit(f.renderW, f.renderH) && debrisCanvas) {
    return MainTarget::DebrisCanvas;
  }
  if (f.renderScale < 0.999f) {
    if (EnsureBlitProgram() && AcquireShared(scaledTarget, f.renderW, f.renderH)) {
      scaledW = f.renderW;
      scaledH = f.renderH;
      return MainTarget::Scaled;
    }
    scaledW = scaledH = 0;
  }
  return MainTarget::Host;
}

void FXBase::MainPass(const FrameValues& f, MainTarget target) {
  const RenderTarget* intermediate = nullptr;
  if (target == MainTarget::Scaled) intermediate = &scaledTarget->target;
  if (target == MainTarget::DebrisCanvas) intermediate = &debrisCanvas->target;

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
  ScopedTexture mask(1, maskField.Current().texture);
  program.SetInt("maskField", 1);
  program.SetFloat("beatClock", StepBarClock(barCount, lastPhase, Phase()));

  std::optional<ScopedTexture> motion, phys, reveal, inertiaTex;
  if (motionEnabled) {
    motion.emplace(3, motionField.Current().texture);
    program.SetInt("motionField", 3);
  }
  phys.emplace(5, physField.Current().texture);
  program.SetInt("physField", 5);
  if (genericInertia) {
    if (f.bigOutput) {
      inertiaTex.emplace(15, inertiaField.texture);
      program.SetInt("inertiaField", 15);
      program.SetFloat("fxInertiaPre", 1.0f);
    } else {
      program.SetFloat("fxInertiaPre", 0.0f);
    }
  }
  if (motionReveal && revealField.Current().Exists()) {
    reveal.emplace(6, revealField.Current().texture);
    program.SetInt("revealField", 6);
  }

  BeforeMainDraw();
  FullScreenQuad().Draw();
  AfterMainDraw();
}

void FXBase::Blit(const FrameValues& f) {
  glViewport(f.hostViewport[0], f.hostViewport[1], f.hostViewport[2], f.hostViewport[3]);
  ScopedProgram bound(blitProgram.Handle());
  ScopedTextures src(blitProgram, {{"src", scaledTarget->target.texture}});
  FullScreenQuad().Draw();
}

}  // namespace qel
