// The motion field and the motion reveal mask.
#include "pipeline/motion.h"

#include <algorithm>
#include <cmath>

#include "embedded_text.h"
#include "framework/fx_base.h"
#include "pipeline/pass.h"

namespace qel {

float MotionDecay(float motionDecay, float frameDt) {
  const float d = std::clamp(motionDecay, 0.0f, 0.999f);
  return std::pow(d, 60.0f * frameDt);
}

void FXBase::MotionRevealPass(const FrameValues& f) {
  MotionState& m = motion;
  if (!m.revealProgram.Ready()) {
    if (m.revealCompileFailed) return;
    if (!m.revealProgram.Compile(embedded::quad_vs, WithFiniteHistory(embedded::reveal_fs))) {
      m.revealCompileFailed = true;  // not tried again until Cleanup
      return;
    }
  }
  if (!m.revealField.BothExist()) {
    m.revealField.Release();
    if (!m.revealField.targets[0].Allocate(mask.stabW, mask.stabH, GL_RGBA8) ||
        !m.revealField.targets[1].Allocate(mask.stabW, mask.stabH, GL_RGBA8)) {
      m.revealField.Release();  // tried again next frame
      return;
    }
    // The trail reads the last mask from the first pass on: start it empty.
    ClearTarget(m.revealField.targets[0]);
    ClearTarget(m.revealField.targets[1]);
    m.revealWarm = 2;
  }

  const float sens = Params().ValueOr("Motion_Sens", 0.6f);
  const float decay = MotionDecay(Params().ValueOr("Motion_Decay", 0.92f), frameDt);
  const bool warm = m.revealWarm < 1 && mask.stabWarm < 1;
  // Only the part that stabilisation drew: the picture and a texel beyond.
  const int drawW = PictureSpan(mask.stabW, f.maxUV[0]);
  const int drawH = PictureSpan(mask.stabH, f.maxUV[1]);
  DrawPass(f, m.revealField.Next(), m.revealProgram, FullScreenQuad(),
           {{"curTex", mask.stabInput.Current().texture},
            {"prevTex", mask.stabInput.Next().texture},
            {"histTex", m.revealField.Current().texture}},
           [&] {
             m.revealProgram.SetFloat("thr", RevealThreshold(sens));
             m.revealProgram.SetFloat("decay", decay);
             m.revealProgram.SetFloat("warm", warm ? 1.0f : 0.0f);
             glViewport(0, 0, drawW, drawH);
           });
  m.revealField.Flip();
  if (m.revealWarm > 0) --m.revealWarm;
}

void FXBase::MotionFieldPass(const FrameValues& f) {
  MotionState& m = motion;
  if (!m.motionField.BothExist()) return;
  const float sens = Params().ValueOr("Motion_Sens", 0.6f);
  const float decay = MotionDecay(Params().ValueOr("Motion_Decay", 0.92f), frameDt);
  DrawPass(f, m.motionField.Next(), m.motionProgram, FullScreenQuad(),
           {{"inputTexture", f.inputTex}, {"prevTex", m.motionField.Current().texture}}, [&] {
             m.motionProgram.SetVec2("maxUV", f.maxUV[0], f.maxUV[1]);
             m.motionProgram.SetVec2("fieldTexel", 1.0f / 480.0f,
                                     1.0f / static_cast<float>(f.fieldH));
             m.motionProgram.SetFloat("sens", sens);
             m.motionProgram.SetFloat("decay", decay);
             m.motionProgram.SetFloat("warm", m.motionWarm < 1 ? 1.0f : 0.0f);
           });
  m.motionField.Flip();
  if (m.motionWarm > 0) --m.motionWarm;
}

void MotionState::Release() {
  motionProgram.Release();
  motionField.Release();
  revealProgram.Release();
  revealField.Release();
  revealActive = false;
  revealCompileFailed = false;
}

}  // namespace qel
