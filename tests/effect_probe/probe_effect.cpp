#include "probe_effect.h"

#include "probe_text.h"

namespace qel {

ProbeEffect::ProbeEffect(const ProbeConfig& c) {
  // "Delay" sets the echo interval; declaring "Motion_Sens" keeps the motion
  // passes out of the way.
  params_.AddRange("Delay", c.echoInterval, 0.0f, 1.0f);
  params_.AddRange("Motion_Sens", 0.6f, 0.0f, 1.0f);
  if (c.echoFrames > 0) EnableHistory(c.echoFrames, c.echoScale, c.echoInterval);
  if (c.pre) EnablePre(c.preScale, c.preMaxPixels, c.preFixedW, c.preFixedH);
  if (c.state) EnableState(c.stateScale, c.stateIterations);
  SetEffectShader(embedded::probe, /*make3D=*/0, /*autoMaterial=*/0, /*maskDefault=*/2);
}

ProbeEffect::~ProbeEffect() = default;

}  // namespace qel
