// State of the physics field (body velocity and the inertial spring) and the
// inertia low-pass (passes in physics.cpp).
#pragma once
#include "host/program.h"
#include "pipeline/render_target.h"

namespace qel {

struct PhysicsState {
  Program physProgram;      // solves once per frame into `solve`
  Program storeProgram;     // writes the two kept fields from `solve`
  RenderTarget solve;       // RGBA32F: rg body velocity, ba spring velocity
  TargetPair physField;     // rg body velocity (uv/s), ba spring displacement (uv)
  TargetPair physVelField;  // spring velocity; flips together with physField
  int physWarm = 0;
  RenderTarget inertiaField;  // low-passed displacement for big outputs
  Program inertiaProgram;

  void Release();
};

}  // namespace qel
