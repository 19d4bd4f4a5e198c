// The optional effect passes: echo history, pre pass and state pass.
#include "pipeline/effect_passes.h"

#include "framework/fx_base.h"
#include "pipeline/pass.h"

namespace qel {

void FXBase::EchoCapture(const FrameValues&) {}

void FXBase::PrePass(const FrameValues&) {}

void FXBase::StatePass(const FrameValues&) {}

void EchoState::Release() {
  echoCaptureProgram.Release();
  for (RenderTarget& t : echoTargets) t.Release();
  echoW = echoH = echoWriteIndex = 0;
  lastEchoPush = -1.0;
}

void PrePassState::Release() {
  preProgram.Release();
  preTarget.Release();
  preW = preH = 0;
}

void StatePassState::Release() {
  stateProgram.Release();
  stateTargets.Release();
  lastStateTime = -1.0;
  stateW = stateH = 0;
}

}  // namespace qel
