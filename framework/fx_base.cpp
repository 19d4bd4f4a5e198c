#include "framework/fx_base.h"

#include "embedded_text.h"

namespace qel {

FXBase::FXBase() {
  minInputs_ = 1;
  maxInputs_ = 1;
}

FXBase::~FXBase() = default;

bool FXBase::Setup() {
  const std::string_view vs = embedded::quad_vs;
  if (!maskFieldProgram.Compile(vs, embedded::mask_field_fs)) return false;
  if (!blurProgram.Compile(vs, embedded::field_blur_fs)) return false;
  // The motion field, state, pre, echo, physics and inertia programs join
  // here as their passes are built; no effect of this library uses the
  // state, pre or echo passes.
  if (!stabProgram.Compile(vs, embedded::stab_fs)) return false;
  if (!fieldStabProgram.Compile(vs, embedded::field_stab_fs)) return false;
  return true;
}

void FXBase::Cleanup() {
  maskFieldProgram.Release();
  blurProgram.Release();
  maskFieldRaw.Release();
  maskFieldTemp.Release();

  motionProgram.Release();
  motionField.Release();

  physProgram.Release();
  debrisUpdateProgram.Release();
  stabProgram.Release();
  fieldStabProgram.Release();
  revealProgram.Release();
  stabInput.Release();
  maskField.Release();
  revealField.Release();
  stabW = stabH = 0;

  debrisDrawProgram.Release();
  ReleaseShared(debrisCanvas);

  blitProgram.Release();
  ReleaseShared(scaledTarget);
  scaledW = scaledH = 0;

  if (perfLog.queriesMade) {
    glDeleteQueries(8, perfLog.queries);
    for (GLuint& q : perfLog.queries) q = 0;
    perfLog.queriesMade = false;
  }
  for (bool& p : perfLog.pending) p = false;

  stabActive = false;
  revealActive = false;

  stateProgram.Release();
  echoCaptureProgram.Release();
  for (RenderTarget& t : echoTargets) t.Release();
  echoW = echoH = echoWriteIndex = 0;
  lastEchoPush = -1.0;

  stateTargets.Release();
  lastStateTime = -1.0;
  stateW = stateH = 0;

  preProgram.Release();
  preTarget.Release();
  preW = preH = 0;

  debrisAtlasProgram.Release();
  for (TargetPair* p : {&debrisState0, &debrisState1, &debrisState2, &debrisState3, &debrisAtlas})
    p->Release();
  debrisW = debrisH = 0;

  physField.Release();
  physVelField.Release();
  inertiaField.Release();
  inertiaProgram.Release();

  blitCompileFailed = false;
  fieldW = fieldH = 0;
  debrisCompileFailed = false;
  revealCompileFailed = false;
}

}  // namespace qel
