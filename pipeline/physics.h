// State of the physics field (body velocity and the inertial spring) and the
// inertia low-pass (passes in physics.cpp).
#pragma once
#include "host/program.h"
#include "draw/render_target.h"

namespace qel {

struct PhysicsState {
  // Texels of margin around the field in `grad`: the flow window reaches
  // three texels beyond the field's edge.
  static constexpr int kGradMargin = 4;

  Program gradProgram;      // per-texel terms of the flow window into `grad`
  Program physProgram;      // solves once per frame into `solve`
  Program storeProgram;     // writes the two kept fields from `solve`
  RenderTarget grad;        // RGBA32F, field size plus the margin: signal differences and change
  RenderTarget solve;       // RGBA32F: rg body velocity, ba spring velocity
  TargetPair physField;     // rg body velocity (uv/s), ba spring displacement (uv)
  TargetPair physVelField;  // spring velocity; flips together with physField
  int physWarm = 0;
  RenderTarget inertiaField;  // low-passed displacement for big outputs
  Program inertiaProgram;

  void Release();
};

}  // namespace qel
