// The physics field (body velocity and the inertial spring) and the inertia
// low-pass for big outputs.
#include "pipeline/physics.h"

#include <algorithm>

#include "framework/fx_base.h"
#include "draw/pass.h"

namespace qel {

void FXBase::PhysicsPasses(const FrameValues& f, float inertia) {
  PhysicsState& p = phys;
  if (!p.physField.BothExist() || !p.physVelField.BothExist() || !p.solve.Exists() ||
      !p.grad.Exists())
    return;
  const float warm = p.physWarm < 1 ? 1.0f : 0.0f;
  DrawPass(f, p.grad, p.gradProgram, FullScreenQuad(),
           {{"fieldTex", mask.maskField.Current().texture},
            {"physVTex", p.physVelField.Current().texture}},
           [&] { p.gradProgram.SetInt("gradMargin", PhysicsState::kGradMargin); });
  // The flow, the spread and the spring are solved once, at float precision,
  // into `solve`; two cheap draws then write the kept fields from it: stage 0
  // the spring velocity and this frame's signal, stage 1 the body velocity
  // and the displacement. The kept values are those a full solve per target
  // would give, at half the cost.
  DrawPass(
      f, p.solve, p.physProgram, FullScreenQuad(),
      {{"fieldTex", mask.maskField.Current().texture},
       {"physTex", p.physField.Current().texture},
       {"physVTex", p.physVelField.Current().texture},
       {"gradTex", p.grad.texture}},
      [&] {
        // field uv to the margined target's uv
        const float gw = static_cast<float>(p.grad.width), gh = static_cast<float>(p.grad.height);
        const float m = static_cast<float>(PhysicsState::kGradMargin);
        p.physProgram.SetVec2("gradScale", (gw - 2 * m) / gw, (gh - 2 * m) / gh);
        p.physProgram.SetVec2("gradOffset", m / gw, m / gh);
        p.physProgram.SetVec2("fieldTexel", 1.0f / 480.0f, 1.0f / static_cast<float>(f.fieldH));
        p.physProgram.SetFloat("dt", frameDt);
        p.physProgram.SetFloat("warm", warm);
        p.physProgram.SetFloat("inertia", inertia);
      });
  ScopedProgram bound(p.storeProgram.Handle());
  ScopedTextures inputs(p.storeProgram, {{"solveTex", p.solve.texture},
                                         {"fieldTex", mask.maskField.Current().texture},
                                         {"physTex", p.physField.Current().texture}});
  p.storeProgram.SetFloat("dt", frameDt);
  p.storeProgram.SetFloat("warm", warm);
  const RenderTarget* outputs[2] = {&p.physVelField.Next(), &p.physField.Next()};
  for (int stage = 0; stage < 2; ++stage) {
    ScopedFramebuffer fb(outputs[stage]->framebuffer, f.hostDrawFbo, f.hostReadFbo);
    glViewport(0, 0, outputs[stage]->width, outputs[stage]->height);
    p.storeProgram.SetFloat("stage", static_cast<float>(stage));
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
  gradProgram.Release();
  physProgram.Release();
  storeProgram.Release();
  grad.Release();
  solve.Release();
  physField.Release();
  physVelField.Release();
  inertiaField.Release();
  inertiaProgram.Release();
}

}  // namespace qel
