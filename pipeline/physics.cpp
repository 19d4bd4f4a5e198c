// The physics field (body velocity and the inertial spring) and the inertia
// low-pass for big outputs.
#include "pipeline/physics.h"

#include "framework/fx_base.h"
#include "pipeline/pass.h"

namespace qel {

void FXBase::PhysicsPasses(const FrameValues&, float /*inertia*/) {}

void FXBase::InertiaLowPass(const FrameValues&) {}

void PhysicsState::Release() {
  physProgram.Release();
  physField.Release();
  physVelField.Release();
  inertiaField.Release();
  inertiaProgram.Release();
}

}  // namespace qel
