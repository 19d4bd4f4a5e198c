// The motion field and the motion reveal mask.
#include "pipeline/motion.h"

#include "framework/fx_base.h"
#include "pipeline/pass.h"

namespace qel {

void FXBase::MotionRevealPass(const FrameValues&) {}

void FXBase::MotionFieldPass(const FrameValues&) {}

void MotionState::Release() {
  motionProgram.Release();
  motionField.Release();
  revealProgram.Release();
  revealField.Release();
  revealActive = false;
  revealCompileFailed = false;
}

}  // namespace qel
