// The motion field and the motion reveal mask.
#include "pipeline/motion.h"

#include <algorithm>
#include <cmath>

#include "embedded_text.h"
#include "draw_text.h"
#include "framework/fx_base.h"
#include "draw/pass.h"

namespace qel {

float MotionDecay(float motionDecay, float frameDt) {
  const float d = std::clamp(motionDecay, 0.0f, 0.999f);
  return std::pow(d, 60.0f * frameDt);
}

void FXBase::MotionRevealPass(const FrameValues& f) {
  MotionState& m = motion;
  if (!m.revealProgram.Ready() || !m.revealRawProgram.Ready()) {
    if (m.revealCompileFailed) return;
    if (!m.revealRawProgram.Compile(embedded::quad_vs, embedded::reveal_raw_fs) ||
        !m.revealProgram.Compile(embedded::quad_vs, WithFiniteHistory(embedded::reveal_fs))) {
      m.revealCompileFailed = true;  // not tried again until Cleanup
      return;
    }
  }
  if (!m.revealField.BothExist() || !m.revealRaw.Exists()) {
    m.revealField.Release();
    m.revealRaw.Release();
    if (!m.revealField.targets[0].Allocate(mask.stabW, mask.stabH, GL_RGBA8) ||
        !m.revealField.targets[1].Allocate(mask.stabW, mask.stabH, GL_RGBA8) ||
        !m.revealRaw.Allocate(mask.stabW, mask.stabH, GL_R8)) {
      m.revealField.Release();  // tried again next frame
      m.revealRaw.Release();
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
  // The change of each pixel once, then the counts over its neighbourhood;
  // the counts read one texel beyond the drawn part, so the change covers it.
  DrawPass(
      f, m.revealRaw, m.revealRawProgram, FullScreenQuad(),
      {{"curTex", mask.stabInput.Current().texture}, {"prevTex", mask.stabInput.Next().texture}},
      [&] {
        m.revealRawProgram.SetFloat("thr", RevealThreshold(sens));
        glViewport(0, 0, std::min(drawW + 1, mask.stabW), std::min(drawH + 1, mask.stabH));
      });
  DrawPass(f, m.revealField.Next(), m.revealProgram, FullScreenQuad(),
           {{"rawTex", m.revealRaw.texture}, {"histTex", m.revealField.Current().texture}}, [&] {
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
  revealRawProgram.Release();
  revealProgram.Release();
  revealRaw.Release();
  revealField.Release();
  revealActive = false;
  revealCompileFailed = false;
}

}  // namespace qel
