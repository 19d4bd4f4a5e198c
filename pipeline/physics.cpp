// The physics field (body velocity and the inertial spring) and the inertia
// low-pass for big outputs.
#include "pipeline/physics.h"

#include <algorithm>

#include "framework/fx_base.h"
#include "pipeline/pass.h"

namespace qel {

void FXBase::PhysicsPasses(const FrameValues& f, float inertia) {
  PhysicsState& p = phys;
  if (!p.physField.BothExist() || !p.physVelField.BothExist()) return;
  // One program and one set of inputs, drawn into two targets: stage 0 the
  // spring velocity and this frame's signal, stage 1 the body velocity and
  // the displacement.
  ScopedProgram bound(p.physProgram.Handle());
  ScopedTextures inputs(p.physProgram, {{"fieldTex", mask.maskField.Current().texture},
                                        {"physTex", p.physField.Current().texture},
                                        {"physVTex", p.physVelField.Current().texture}});
  p.physProgram.SetVec2("fieldTexel", 1.0f / 480.0f, 1.0f / static_cast<float>(f.fieldH));
  p.physProgram.SetFloat("dt", frameDt);
  p.physProgram.SetFloat("warm", p.physWarm < 1 ? 1.0f : 0.0f);
  p.physProgram.SetFloat("inertia", inertia);
  const RenderTarget* outputs[2] = {&p.physVelField.Next(), &p.physField.Next()};
  for (int stage = 0; stage < 2; ++stage) {
    ScopedFramebuffer fb(outputs[stage]->framebuffer, f.hostDrawFbo, f.hostReadFbo);
    glViewport(0, 0, outputs[stage]->width, outputs[stage]->height);
    p.physProgram.SetFloat("stage", static_cast<float>(stage));
    FullScreenQuad().Draw();
  }
  p.physField.Flip();
  p.physVelField.Flip();
  if (p.physWarm > 0) --p.physWarm;
}

void FXBase::InertiaLowPass(const FrameValues& f) {
  PhysicsState& p = phys;
  const float aspYX =
      static_cast<float>(f.hostViewport[3]) / static_cast<float>(std::max(1, f.hostViewport[2]));
  DrawPass(f, p.inertiaField, p.inertiaProgram, FullScreenQuad(),
           {{"physTex", p.physField.Current().texture}},
           [&] { p.inertiaProgram.SetFloat("aspYX", aspYX); });
}

void PhysicsState::Release() {
  physProgram.Release();
  physField.Release();
  physVelField.Release();
  inertiaField.Release();
  inertiaProgram.Release();
}

}  // namespace qel
